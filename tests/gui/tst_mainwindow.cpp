// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Main.h"
#include "app/Windows.h"
#include "app/UpDown.h"
#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "editing/NewExtension.h"
#include "mover/Message.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Shell.h"
#include "platform/desktop/TrayIcon.h"
#include "platform/Version.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <stdexcept>

namespace {

// Opening for writing truncates the file, so each call replaces the whole content. A failed open
// or a short write ends the entire run through qFatal, because no test below means anything
// without its settings file. The bytes are flushed when the local QFile is destroyed on return, so
// a form built afterwards reads them complete.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file");
}

// A missing or unreadable file gives an empty array, the same as an empty file. The callers
// compare with non-empty content, so either case fails there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Checks the main window against real settings files, with the tray and the error box replaced by
// handlers that use this object's members. Tests of the window alone build a TFormMain on the
// stack; those about closing go through Windows and the global form pointers, since a close also
// removes other forms. What a test sets up before the form is constructed, above all the settings
// file and the tray flag, decides how the window starts.
class TestMainWindow final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_ini;
    // Texts caught by the handler set in init(), in order of arrival; an empty list means no error
    // was reported during the test.
    QStringList m_boxes;
    bool m_trayThere = true;

    // Finds a control by object name and type. A wrong type gives null just as a wrong name does,
    // and both end the run, so callers use the result unchecked.
    template <typename T>
    static T* child(TFormMain& form, const char* name)
    {
        T* widget = form.findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function, and for data-driven tests before each row.
    void init()
    {
        // Offscreen there is no tray; the tests stand for a desktop that has one unless they say otherwise.
        m_trayThere = true;
        // The member is read at each call, so a test can let a tray appear while its window is
        // already open.
        TrayIcon::setAvailabilityHandler([this] { return m_trayThere; });
        m_ini = m_dir.filePath(QStringLiteral("tavrel.ini"));
        // The directory lives as long as the test object, so a file left by an earlier test or row
        // would still be there and a first run could not be tested.
        QFile::remove(m_ini);
        m_boxes.clear();
        // Collects the text instead of opening a modal box, which would block the test until
        // someone answered it.
        setErrorBoxHandler([this](const QString& text) { m_boxes << text; });
    }
    // Runs after a failed test too. Both handlers capture this object, so neither may stay
    // installed beyond the test.
    void cleanup()
    {
        setErrorBoxHandler({});
        TrayIcon::setAvailabilityHandler({});
    }

    void withoutATrayTheWindowStaysReachable()
    {
        writeFile(m_ini, "[settings]\n");
        m_trayThere = false;
        TFormMain form(m_ini.toStdString());
        // Shown at start although a settings file exists, centred, with a task-bar entry.
        QVERIFY(form.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
        // Allows one pixel in one direction for integer rounding of the centres: an offset of (1,
        // 0) passes, (1, 1) adds up to 2 and fails. It polls because the window may be placed only
        // after some events.
        QTRY_VERIFY((form.frameGeometry().center() - centre).manhattanLength() <= 1);
        QVERIFY(form.property("tavrelTaskbarEntry").toBool());
        // Minimizing leaves it minimized, not hidden where nobody can reach it.
        form.setWindowState(Qt::WindowMinimized);
        // Lets the event loop run, so that a hide triggered by the state change would have
        // happened before the check.
        QTest::qWait(50);
        QVERIFY(form.isVisible());

        // A tray comes: the entry goes, and minimizing hides into the tray again.
        m_trayThere = true;
        form.findChild<TrayIcon*>(QStringLiteral("TrayIconMain"))->checkTray();
        QVERIFY(!form.property("tavrelTaskbarEntry").toBool());
        // The window must be restored first: setting the minimized state on a window that already
        // has it would change nothing, and the hide below would not be exercised.
        form.findChild<TrayIcon*>(QStringLiteral("TrayIconMain"))->doubleClicked();
        QVERIFY(!form.isMinimized());
        form.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!form.isVisible());
    }

    void dragStartsOnlyWhenThePointerMoves_data()
    {
        // Where the left button goes down, how far the pointer then moves, and the outcome.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QPoint>("moveBy");
        QTest::addColumn<bool>("moves");
        QTest::addColumn<int>("linksOpened");
        QTest::newRow("press and release on a box") << "GroupBoxSettings" << QPoint(0, 0) << false << 0;
        QTest::newRow("drag on a box") << "GroupBoxSettings" << QPoint(40, 30) << true << 0;
        QTest::newRow("drag on a plain label") << "LabelAbout" << QPoint(-35, 20) << true << 0;
        QTest::newRow("click on a link") << "LabelMail" << QPoint(0, 0) << false << 1;
        QTest::newRow("drag from a link") << "LabelCopyright" << QPoint(40, 30) << false << 0;
    }

    void dragStartsOnlyWhenThePointerMoves()
    {
        QFETCH(QString, control);
        QFETCH(QPoint, moveBy);
        QFETCH(bool, moves);
        QFETCH(int, linksOpened);
        writeFile(m_ini, "[settings]\n");
        int opened = 0;
        Shell::setHandler([&opened](const QUrl&) { ++opened; });
        TFormMain form(m_ini.toStdString());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint start = form.pos();
        QWidget* widget = child<QWidget>(form, control.toLatin1().constData());
        const QPoint at(3, 3);
        QTest::mousePress(widget, Qt::LeftButton, {}, at);
        QCOMPARE(form.pos(), start); // a press alone never moves it
        // Positions are relative to the widget. For a move of (40, 30) the pointer goes from (3,
        // 3) to (43, 33), and the window must end at start + (40, 30). The comparison comes after
        // the release, so a release that shifted the window again would fail as well.
        QTest::mouseMove(widget, at + moveBy);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at + moveBy);
        QCOMPARE(form.pos(), moves ? start + moveBy : start);
        QCOMPARE(opened, linksOpened);
        Shell::setHandler({});
    }

    void firstRunShowsDefaults()
    {
        TFormMain form(m_ini.toStdString());
        QVERIFY(form.isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral(TAVREL_PROGRAM_TITLE));
        QCOMPARE(child<QLineEdit>(form, "EditInterval")->text(), QStringLiteral("60"));
        QVERIFY(child<QCheckBox>(form, "CheckBoxShowMessage")->isChecked());
        QVERIFY(child<QCheckBox>(form, "CheckBoxShowErrorMessage")->isChecked());
        QVERIFY(form.options.showMessage && form.options.showErrorMessage);
        // The name is passed on as the failure message, which tells which of the three buttons was
        // enabled.
        for (const char* name : {"ButtonRemoveDirectory", "ButtonNewExtension", "ButtonRemoveExtension"})
            QVERIFY2(!child<QPushButton>(form, name)->isEnabled(), name);
        QVERIFY(!child<QTableWidget>(form, "ListViewExtensions")->isEnabled());
        QVERIFY(child<QPushButton>(form, "ButtonNewDirectory")->isEnabled());
        QVERIFY(form.TimerCheck->isActive());
        QCOMPARE(form.TimerCheck->interval(), 60000);
        QVERIFY(!QFile::exists(m_ini)); // nothing is written before the close
    }

    void settingsFileStartsHidden_data()
    {
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<int>("expected");
        QTest::newRow("inside") << QByteArray("30") << 30;
        QTest::newRow("zero to the lower bound") << QByteArray("0") << 1;
        QTest::newRow("negative to the lower bound") << QByteArray("-40") << 1;
        QTest::newRow("above to the upper bound") << QByteArray("100000") << 300;
        QTest::newRow("hex") << QByteArray("0x1E") << 30;
    }
    // One number from the file must reach the options, the timer, the up-down and the edit alike,
    // limited to 1 to 300 seconds. So 100000 becomes 300 and a timer of 300000 ms, and 0x1E is
    // read as 16 + 14 = 30.
    void settingsFileStartsHidden()
    {
        QFETCH(QByteArray, interval);
        QFETCH(int, expected);
        writeFile(m_ini, "[settings]\ninterval=" + interval + "\nshowmessage=0\nshowerrormessage=1\n[/w]\nzip=/t\n");
        TFormMain form(m_ini.toStdString());
        QVERIFY(!form.isVisible());
        QCOMPARE(form.options.interval, expected);
        QCOMPARE(form.TimerCheck->interval(), expected * 1000);
        QCOMPARE(child<UpDown>(form, "UpDownInterval")->position(), expected);
        QCOMPARE(child<QLineEdit>(form, "EditInterval")->text(), QString::number(expected));
        QVERIFY(!child<QCheckBox>(form, "CheckBoxShowMessage")->isChecked());
        QVERIFY(!form.options.showMessage);
        QVERIFY(form.options.showErrorMessage);
        QCOMPARE(form.directories.size(), size_t(1));
    }

    // Starting at 2, the first Down gives 1 and the second must change nothing. Likewise 299 goes
    // to 300 and stays there. The keys go to the edit, yet the up-down, the options and the timer
    // have to follow.
    void intervalStopsAtBothEnds()
    {
        writeFile(m_ini, "[settings]\ninterval=2\n");
        TFormMain form(m_ini.toStdString());
        auto* updown = child<UpDown>(form, "UpDownInterval");
        auto* edit = child<QLineEdit>(form, "EditInterval");
        QTest::keyClick(edit, Qt::Key_Down);
        QTest::keyClick(edit, Qt::Key_Down);
        QCOMPARE(updown->position(), 1);
        QCOMPARE(edit->text(), QStringLiteral("1"));
        QCOMPARE(form.TimerCheck->interval(), 1000);
        updown->setPosition(299);
        QTest::keyClick(edit, Qt::Key_Up);
        QTest::keyClick(edit, Qt::Key_Up);
        QCOMPARE(updown->position(), 300); // no wrap to 1
        QCOMPARE(form.options.interval, 300);
        QCOMPARE(form.TimerCheck->interval(), 300000);
    }

    // A new interval must neither start a stopped timer nor stop a running one: 20 steps up to 21
    // while stopped, then back to 20 while running.
    void intervalChangeKeepsTimerState()
    {
        writeFile(m_ini, "[settings]\ninterval=20\n");
        TFormMain form(m_ini.toStdString());
        auto* updown = child<UpDown>(form, "UpDownInterval");
        form.TimerCheck->stop(); // switched off from the tray
        updown->stepUp();
        QCOMPARE(form.TimerCheck->interval(), 21000);
        QVERIFY(!form.TimerCheck->isActive());
        form.TimerCheck->start();
        updown->stepDown();
        QVERIFY(form.TimerCheck->isActive());
        QCOMPARE(form.TimerCheck->interval(), 20000);
    }

    // Without a settings file both boxes start checked, so the first click on each switches its
    // option off.
    void messageSwitchesFollowTheBoxes()
    {
        TFormMain form(m_ini.toStdString());
        child<QCheckBox>(form, "CheckBoxShowMessage")->click();
        QVERIFY(!form.options.showMessage);
        child<QCheckBox>(form, "CheckBoxShowErrorMessage")->click();
        QVERIFY(!form.options.showErrorMessage);
        child<QCheckBox>(form, "CheckBoxShowErrorMessage")->click();
        QVERIFY(form.options.showErrorMessage);
    }

    // The expected text shows what a save does: 45 stepped once gives 46, the missing
    // showerrormessage is written with its default 1, the comment is gone, and the section without
    // entries is kept.
    void closingWritesTheFile()
    {
        writeFile(m_ini, "[settings]\ninterval=45\n; a comment that a save drops\n[/w]\n[/v]\npdf=/p\n");
        Windows windows;
        windows.create(m_ini.toStdString());
        TFormMain& form = *FormMain;
        child<UpDown>(form, "UpDownInterval")->stepUp();
        child<QCheckBox>(form, "CheckBoxShowMessage")->setChecked(false);
        form.show();
        QVERIFY(form.close());
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(!FormLog && !FormErrorLog && !FormNewExtension);
        QVERIFY(FormMain && FormMessage); // these two go with the end of the run
        QCOMPARE(readFile(m_ini),
                 QByteArray("[settings]\ninterval=46\nshowmessage=0\nshowerrormessage=1\n[/w]\n[/v]\npdf=/p\n"));
    }

    void failedSaveKeepsEverythingOpen()
    {
        // The folder "missing" is never created, so the file can neither be read at start nor
        // written at close.
        const QString ini = m_dir.filePath(QStringLiteral("missing/tavrel.ini"));
        Windows windows;
        windows.create(ini.toStdString());
        TFormMain& form = *FormMain;
        QVERIFY(form.isVisible());
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        // Compares the whole list, so the failure must be reported exactly once.
        QCOMPARE(m_boxes, QStringList{"Unable to write to " + ini});
        QVERIFY(FormLog && FormErrorLog && FormNewExtension);
        QVERIFY(form.TimerCheck->isActive());
    }

    void closeWhileADialogRuns_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("modal");
        QTest::newRow("folder dialog") << "folder" << "QFileDialog";
        QTest::newRow("message box") << "message" << "QMessageBox";
        QTest::newRow("error box") << "error" << "QMessageBox";
        QTest::newRow("the log's save dialog") << "save" << "QFileDialog";
    }

    // A close while any dialog of ours runs ends the dialog as a cancel and
    // closes once its loop has returned: saved, the logs gone, nothing destroyed
    // under the code that waited on the dialog. (The add-file-type dialog: tst_rules.)
    void closeWhileADialogRuns()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, modal);
        writeFile(m_ini, "[settings]\n[/w]\n");
        setErrorBoxHandler({}); // the real box this time
        Windows windows;
        windows.create(m_ini.toStdString());
        FormMain->show();

        QString openModal;
        // Starts as true so that the check below fails if the timer's code never ran.
        bool closedAtOnce = true;
        QObject context;
        // Queued before the dialog opens and run by the dialog's own event loop. The calls below
        // block until then, so this close is what lets them return.
        QTimer::singleShot(0, &context, [&] {
            if (QWidget* widget = QApplication::activeModalWidget())
                openModal = QString::fromLatin1(widget->metaObject()->className());
            closedAtOnce = FormMain->close();
        });
        if (dialog == QLatin1String("folder")) {
            FormMain->ButtonNewDirectoryClick();
        } else if (dialog == QLatin1String("message")) {
            showMessageBox(FormMain, QStringLiteral("a message"), QStringLiteral("error"));
        } else if (dialog == QLatin1String("error")) {
            showException(std::runtime_error("a failure"));
        } else {
            FormLog->show();
            FormLog->ButtonSave_Click();
        }

        QCOMPARE(openModal, modal);
        QVERIFY(!closedAtOnce);
        // The first close was refused while the dialog ran, so the real one comes later from the
        // event loop and has to be waited for.
        QTRY_VERIFY(FormLog == nullptr);
        QVERIFY(!FormErrorLog && !FormNewExtension);
        QVERIFY(!FormMain->isVisible());
        // The file had no settings values, so the defaults are written out: 60 seconds and both
        // messages on.
        QCOMPARE(readFile(m_ini), QByteArray("[settings]\ninterval=60\nshowmessage=1\nshowerrormessage=1\n[/w]\n"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
