// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/FolderDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The folder dialogs start in the user's home folder, wherever the program
// was started from.
class TestFolderDialog final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Points HOME at one temporary folder and the current directory at another, so the folder
    // shown tells which of the two the dialog used. Both are put back before the results are
    // checked, as a failed check returns at once.
    void startsInTheHomeFolder()
    {
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        QVERIFY(home.isValid() && elsewhere.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        const QString oldCurrent = QDir::currentPath();
        qputenv("HOME", home.path().toLocal8Bit());
        QVERIFY(QDir::setCurrent(elsewhere.path()));

        QString shown;
        bool seen = false;
        // Looked at once the dialog runs; a generous wait on a loaded machine.
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        // select() does not return until the dialog closes, so the dialog can only be looked at
        // from a timer that fires in its event loop.
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) {
                    shown = dialog->directory().absolutePath();
                    seen = true;
                }
            }
            // Cancelling makes select() return in either case; after 60 seconds without a dialog,
            // seen is still false and the test fails instead of hanging.
            if (seen || clock.elapsed() > 60000)
                FolderDialog::cancel();
        });
        poll.start(20);
        const FolderDialog::Answer answer = FolderDialog::select(nullptr, QStringLiteral("pick"));
        poll.stop();
        qputenv("HOME", oldHome);
        QDir::setCurrent(oldCurrent);

        QVERIFY(seen);
        QVERIFY(!answer);
        // The temporary folder may be reached through a symbolic link, so both paths are resolved
        // before they are compared.
        QCOMPARE(QDir(shown).canonicalPath(), QDir(home.path()).canonicalPath());
    }

    // A rule's target may be the trash, or date folders typed below the folder shown.
    void targetForms_data()
    {
        QTest::addColumn<QString>("typed"); // empty: the Trash button
        QTest::addColumn<QString>("answer"); // below the home: a relative path
        QTest::newRow("trash") << QString() << QStringLiteral("trash:");
        // No such folder exists below the home; the placeholders must come back as typed, neither
        // filled in nor refused.
        QTest::newRow("date folders below") << QStringLiteral("{year}/{month}") << QStringLiteral("{year}/{month}");
        QTest::newRow("a folder as ever") << QStringLiteral("sub") << QStringLiteral("sub");
    }

    void targetForms()
    {
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        QTemporaryDir home;
        // The plain "sub" row needs a folder that exists.
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("sub")));
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        bool acted = false;
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(window);
                if (!dialog || !dialog->isVisible() || acted)
                    continue;
                // Set before the dialog is used, because the timer goes on firing until the dialog
                // has closed and must not act twice.
                acted = true;
                if (typed.isEmpty()) {
                    if (auto* trash = dialog->findChild<QPushButton*>(QStringLiteral("ButtonTrash")))
                        trash->click();
                } else if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    edit->setText(typed);
                    // accept() is protected in QFileDialog, so it is called by name; queued, it
                    // runs after this timer handler has returned.
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                }
            }
            if (clock.elapsed() > 60000)
                FolderDialog::cancel();
        });
        poll.start(20);
        const FolderDialog::Answer got =
            FolderDialog::select(nullptr, QStringLiteral("pick"), FolderDialog::Offer::TrashAndDates);
        poll.stop();
        qputenv("HOME", oldHome);
        QVERIFY(acted);
        // Empty if the button or the edit was not found: the dialog then stays open until the 60
        // seconds are over and is cancelled.
        QVERIFY(got);
        // "trash:" is compared as it stands, while "sub" becomes the home path plus "/sub". The
        // paths are only tidied, not resolved, since the date folders do not exist.
        const QString expected = answer.contains(QLatin1Char(':')) ? answer : home.path() + QLatin1Char('/') + answer;
        QCOMPARE(QDir::cleanPath(QString::fromStdString(*got)), QDir::cleanPath(expected));
    }
};

QTEST_MAIN(TestFolderDialog)
#include "tst_folderdialog.moc"
