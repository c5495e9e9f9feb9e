// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Main.h"
#include "app/Windows.h"
#include "mover/History.h"
#include "logs/HistoryWindow.h"
#include "logs/Log.h"
#include "logs/PreviewWindow.h"
#include "mover/SweepController.h"
#include "platform/desktop/Shell.h"
#include "platform/desktop/TrayIcon.h"
#include "platform/posix/RestRule.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <memory>

namespace {

// A file that cannot be opened reads as empty, so a check that something is absent from the text
// passes for a missing file too.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held; true only if the whole text was accepted.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Hidden files are listed as well, so a leftover dot file would break the comparisons; subfolders
// are not listed, and a missing folder gives an empty list.
QStringList names(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

/** The history window and "keep a &history" as the program wires them. */
class TestHistoryWindow final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void putBackPickedMovesOfTwoSweeps();
    void keepHistoryOffWritesNothing();
    void keptInMemoryPastThousandsOfMoves();
    void previewFromTheTrayWithAFilter();

private:
    // Finds a tray menu entry by its object name, so the tests trigger the same action as the user
    // does. It needs the windows made in init().
    static QAction* item(const char* name)
    {
        auto* tray = FormMain->findChild<TrayIcon*>(QStringLiteral("TrayIconMain"));
        return tray->contextMenu()->findChild<QAction*>(QLatin1String(name));
    }
    static SweepController* sweeper() { return FormMain->sweepController(); }
    bool sweep()
    {
        // wait() counts only signals that arrive while it runs, so this relies on the sweep ending
        // after trigger() has returned. False means no end within ten seconds.
        QSignalSpy finished(sweeper(), &SweepController::sweepFinished);
        item("PopupMenuTraySweepNow")->trigger();
        return finished.wait(10000);
    }
    QTreeWidget* list() const { return FormHistory->findChild<QTreeWidget*>(QStringLiteral("ListMoves")); }
    // The window's lines as "name | from | to | note".
    QStringList shownLines() const
    {
        QStringList lines;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = list()->topLevelItem(i);
            // Column 0 is left out, so the expected lines do not depend on it.
            lines << QStringList {row->text(1), row->text(2), row->text(3), row->text(4)}.join(QStringLiteral(" | "));
        }
        return lines;
    }

    QTemporaryDir m_dir;
    // New for each test, so no test sees the history of the one before, while m_dir and the
    // settings path last for the whole run.
    std::unique_ptr<QTemporaryDir> m_state;
    QString m_settings, m_watched, m_target;
    QStringList m_opened;
    Windows m_windows;
};

void TestHistoryWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Files made a moment before have rested by this clock.
    RestClock::fix(RestClock::now() + std::chrono::hours(1));
    // The tests work the same on a desktop without a tray.
    TrayIcon::setAvailabilityHandler([] { return true; });
    // Records the folder that would be opened instead of starting a file manager.
    Shell::setHandler([this](const QUrl& url) { m_opened << url.toLocalFile(); });
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    m_settings = m_dir.filePath(QStringLiteral("tavrel.ini"));
}

void TestHistoryWindow::init()
{
    // The assignment deletes the previous test's folder; cleanup() has destroyed the windows that
    // used it by then.
    m_state = std::make_unique<QTemporaryDir>();
    // Set before the windows are created, so that the program's state goes to this test's folder
    // from the start.
    qputenv("XDG_STATE_HOME", m_state->path().toLocal8Bit());
    m_watched = m_state->filePath(QStringLiteral("downloads"));
    m_target = m_state->filePath(QStringLiteral("archives"));
    QVERIFY(QDir().mkpath(m_watched) && QDir().mkpath(m_target));
    // Written anew each time, because the tests share this path and one before may have saved a
    // change in it, such as history=0.
    QVERIFY(writeFile(m_settings, "[settings]\ninterval=300\nshowmessage=0\nshowerrormessage=0\n[" + m_watched.toUtf8()
                                      + "]\nzip=" + m_target.toUtf8() + "\n"));
    m_windows.create(m_settings.toStdString());
    m_opened.clear();
}

void TestHistoryWindow::cleanup()
{
    m_windows.destroy(Windows::All);
}

// Moves of two sweeps picked in the window go back where they came from; one
// whose old name was taken meanwhile stays, and the window says why.
void TestHistoryWindow::putBackPickedMovesOfTwoSweeps()
{
    // The first sweep moves alpha alone and the second the other three, so the picked moves below
    // belong to two sweeps.
    QVERIFY(writeFile(m_watched + "/alpha.zip", "a"));
    QVERIFY(sweep());
    QVERIFY(writeFile(m_watched + "/beta.zip", "b"));
    QVERIFY(writeFile(m_watched + "/gamma.zip", "g"));
    QVERIFY(writeFile(m_watched + "/delta.zip", "d"));
    QVERIFY(sweep());
    QCOMPARE(names(m_target), (QStringList {"alpha.zip", "beta.zip", "delta.zip", "gamma.zip"}));
    // Written after the sweep and not swept itself, this file takes the name that the moved
    // gamma.zip would need to go back.
    QVERIFY(writeFile(m_watched + "/gamma.zip", "a new gamma"));

    item("PopupMenuTrayHistory")->trigger();
    QVERIFY(FormHistory->isVisible());
    QCOMPARE(list()->topLevelItemCount(), 4);
    // The newest moves come first, so the only move of the first sweep is at the bottom, its note
    // still empty.
    QCOMPARE(shownLines().last(), "alpha.zip | " + m_watched + " | " + m_target + "/alpha.zip | ");
    // The search box narrows the list: any part of a name, once typing pauses.
    auto* search = FormHistory->findChild<QLineEdit*>(QStringLiteral("EditSearch"));
    // Of the four names only beta.zip and delta.zip contain "ta.z"; typing it in capitals shows
    // that letter case is ignored.
    QTest::keyClicks(search, QStringLiteral("TA.Z"));
    QTRY_COMPARE_WITH_TIMEOUT(list()->topLevelItemCount(), 2, 5000);
    QStringList found {list()->topLevelItem(0)->text(1), list()->topLevelItem(1)->text(1)};
    // Sorted, so the check does not depend on the order of moves within one sweep.
    found.sort();
    QCOMPARE(found, (QStringList {"beta.zip", "delta.zip"}));
    search->clear();
    QTRY_COMPARE_WITH_TIMEOUT(list()->topLevelItemCount(), 4, 5000);

    // Everything but delta: from both sweeps.
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
        list()->topLevelItem(i)->setSelected(list()->topLevelItem(i)->text(1) != QStringLiteral("delta.zip"));
    // Made before the click, so that it is listening when the undo ends.
    QSignalSpy finished(sweeper(), &SweepController::undoFinished);
    QTest::mouseClick(FormHistory->findChild<QPushButton*>(QStringLiteral("ButtonPutBack")), Qt::LeftButton);
    QVERIFY(finished.wait(10000));
    QCOMPARE(item("PopupMenuTrayDisableEnable")->text(), QStringLiteral("en&able")); // switched off, as undo does
    QCOMPARE(names(m_watched), (QStringList {"alpha.zip", "beta.zip", "gamma.zip"}));
    QCOMPARE(readFile(m_watched + "/gamma.zip"), QByteArray("a new gamma"));
    // The moved gamma.zip is still here and the new one is still in the watched folder: neither
    // has replaced the other.
    QCOMPARE(names(m_target), (QStringList {"delta.zip", "gamma.zip"}));
    // Four moves plus two new entries, for alpha and beta going back; gamma, which stayed, adds
    // none.
    QTRY_COMPARE_WITH_TIMEOUT(list()->topLevelItemCount(), 6, 5000);
    const QStringList lines = shownLines();
    QVERIFY2(lines.contains("gamma.zip | " + m_watched + " | " + m_target + "/gamma.zip | stays: the name is taken"),
             qPrintable(lines.join(u'\n')));
    QVERIFY(lines.contains("alpha.zip | " + m_watched + " | " + m_target + "/alpha.zip | put back"));
    // A move back is an entry of its own, with the two folders the other way round.
    QVERIFY(lines.contains("beta.zip | " + m_target + " | " + m_watched + "/beta.zip | move back"));
    QVERIFY(lines.contains("delta.zip | " + m_watched + " | " + m_target + "/delta.zip | "));
    // The reason stays for the next look too.
    FormHistory->hide();
    item("PopupMenuTrayHistory")->trigger();
    QCOMPARE(shownLines(), lines);

    // "open folder" shows where the picked entry is now.
    list()->clearSelection();
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
        if (list()->topLevelItem(i)->text(1) == QStringLiteral("delta.zip"))
            list()->topLevelItem(i)->setSelected(true);
    QTest::mouseClick(FormHistory->findChild<QPushButton*>(QStringLiteral("ButtonOpenFolder")), Qt::LeftButton);
    // delta.zip was not put back, so its place is still the target folder and not the one it came
    // from.
    QCOMPARE(m_opened, QStringList {m_target});
}

// Off, neither the journal nor the history is written, the setting is kept as
// history=0, and undo still reaches back through this run's sweeps.
void TestHistoryWindow::keepHistoryOffWritesNothing()
{
    QAction* keep = FormMain->findChild<TrayIcon*>(QStringLiteral("TrayIconMain"))
                        ->contextMenu()
                        ->findChild<QAction*>(QStringLiteral("PopupMenuTrayKeepHistory"));
    QVERIFY(keep && keep->isChecked());
    keep->trigger();
    QVERIFY(!keep->isChecked());
    // The setting is in the file right after the click, without the window being closed.
    QVERIFY(readFile(m_settings).contains("\nhistory=0\n"));
    QVERIFY(writeFile(m_watched + "/one.zip", "1"));
    QVERIFY(sweep());
    QVERIFY(writeFile(m_watched + "/two.zip", "2"));
    QVERIFY(sweep());
    QCOMPARE(names(m_target), (QStringList {"one.zip", "two.zip"}));
    // The log window still shows both moves; only the files on disk are left out.
    QCOMPARE(FormLog->lineCount(), size_t(2));
    const QString state = m_state->filePath(QStringLiteral("tavrel"));
    // An empty list also covers the case that the folder was never made.
    QCOMPARE(QDir(state).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    item("PopupMenuTrayHistory")->trigger();
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY(FormHistory->findChild<QLabel*>(QStringLiteral("LabelNote"))->text().contains("off"));

    // One spy serves both undos, since wait() looks only for signals that come after it was
    // called.
    QSignalSpy undone(sweeper(), &SweepController::undoFinished);
    item("PopupMenuTrayUndo")->trigger();
    QVERIFY(undone.wait(10000));
    // The newest sweep goes back first: two.zip now, one.zip with the second undo.
    QCOMPARE(names(m_watched), QStringList {"two.zip"});
    // Still enabled, because the older sweep is left to undo.
    QVERIFY(item("PopupMenuTrayUndo")->isEnabled());
    item("PopupMenuTrayUndo")->trigger();
    QVERIFY(undone.wait(10000));
    QCOMPARE(names(m_watched), (QStringList {"one.zip", "two.zip"}));
    QCOMPARE(QDir(state).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());

    // On again: the key goes, and the next moves are kept.
    keep->trigger();
    QVERIFY(!readFile(m_settings).contains("history="));
    // Undo switches the program off, so it is switched on again before the next sweep.
    item("PopupMenuTrayDisableEnable")->trigger();
    QVERIFY(sweep());
    QVERIFY(QFile::exists(state + "/history.sqlite"));
    QVERIFY(QFile::exists(state + "/tavrel.log"));
}

// Off, a sweep of thousands of moves and the one after it are each taken back
// whole, by name and in the order they came, from what this run holds.
void TestHistoryWindow::keptInMemoryPastThousandsOfMoves()
{
    QAction* keep = item("PopupMenuTrayKeepHistory");
    keep->trigger();
    QVERIFY(!keep->isChecked());
    QStringList many;
    for (int i = 0; i < 5000; ++i) {
        // Padded to four digits, as in f0007.zip, so that sorting by name gives the order of
        // creation; "last.zip" sorts after them all.
        many << QStringLiteral("f%1.zip").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY(writeFile(m_watched + "/" + many.back(), QByteArray::number(i)));
    }
    QVERIFY(sweep());
    QVERIFY(writeFile(m_watched + "/last.zip", "l"));
    QVERIFY(sweep());
    QCOMPARE(names(m_target).size(), 5001);

    QSignalSpy undone(sweeper(), &SweepController::undoFinished);
    item("PopupMenuTrayUndo")->trigger();
    QVERIFY(undone.wait(10000));
    // The first undo takes back the small second sweep alone, though 5000 older moves are held as
    // well.
    QCOMPARE(names(m_watched), QStringList {"last.zip"});
    item("PopupMenuTrayUndo")->trigger();
    // A longer limit than elsewhere, for 5000 files to move.
    QVERIFY(undone.wait(30000));
    QStringList all = many;
    all << QStringLiteral("last.zip");
    QCOMPARE(names(m_watched), all);
    QCOMPARE(names(m_target), QStringList());
    QFile moved(m_watched + "/f4097.zip");
    QVERIFY(moved.open(QIODevice::ReadOnly));
    // Each file holds its own number, so this shows that the content went back under the right
    // name.
    QCOMPARE(moved.readAll(), QByteArray("4097"));
}

// "preview" shows each entry with what the next sweep would do, filters,
// moves nothing; a refresh after a change shows the change.
void TestHistoryWindow::previewFromTheTrayWithAFilter()
{
    QVERIFY(writeFile(m_watched + "/movie.zip", "m"));
    QVERIFY(writeFile(m_watched + "/notes.txt", "n"));
    // The same name waits in both folders, which gives the preview a move that cannot be made.
    QVERIFY(writeFile(m_target + "/taken.zip", "t"));
    QVERIFY(writeFile(m_watched + "/taken.zip", "w"));
    auto* entries = FormPreview->findChild<QTreeView*>(QStringLiteral("ListEntries"));
    item("PopupMenuTrayPreview")->trigger();
    QVERIFY(FormPreview->isVisible());
    // The entries arrive after the click, so the count is polled; 3 are those of the watched
    // folder, without the one in the target.
    QTRY_COMPARE_WITH_TIMEOUT(FormPreview->entryCount(), 3, 10000);
    QStringList lines;
    const QAbstractItemModel* model = entries->model();
    for (int i = 0; i < model->rowCount(); ++i)
        lines << model->index(i, 0).data().toString() + " | " + model->index(i, 1).data().toString();
    // Sorted, so the check does not depend on the order in which the entries were listed.
    lines.sort();
    QCOMPARE(lines, (QStringList {m_watched + "/movie.zip | would move " + m_watched + "/movie.zip  >>>  " + m_target
                                      + "/movie.zip",
                                  m_watched + "/notes.txt | stays: no rule",
                                  m_watched + "/taken.zip | stays: the name is taken"}));
    QCOMPARE(names(m_watched), (QStringList {"movie.zip", "notes.txt", "taken.zip"}));
    QCOMPARE(FormLog->lineCount(), size_t(0));
    QVERIFY(FormPreview->findChild<QLabel*>(QStringLiteral("LabelNote"))->text().contains("3 entries, 1 would move"));

    // "stays" is in none of the file names, so the filter must look at the outcome too: notes.txt
    // and taken.zip fit.
    QTest::keyClicks(FormPreview->findChild<QLineEdit*>(QStringLiteral("EditFilter")), QStringLiteral("stays"));
    QTRY_COMPARE_WITH_TIMEOUT(FormPreview->shownCount(), 2, 5000);

    // With the name free again, taken.zip would move, so it no longer fits the filter.
    QVERIFY(QFile::remove(m_target + "/taken.zip"));
    QSignalSpy ready(sweeper(), &SweepController::previewReady);
    QTest::mouseClick(FormPreview->findChild<QPushButton*>(QStringLiteral("ButtonRefresh")), Qt::LeftButton);
    // The count below is read without a retry, so the window must have taken in the new result by
    // the time wait() returns.
    QVERIFY(ready.wait(10000));
    QCOMPARE(FormPreview->shownCount(), 1); // the filter stays: only notes.txt stays now
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
