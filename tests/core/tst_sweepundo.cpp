// SPDX-License-Identifier: GPL-3.0-or-later
// Taking back the last sweep on real folders: every move goes back with the
// same safe move, newest first; what changed since the sweep stays where it is.
#include "mover/Sweep.h"
#include "tests/core/FileSystemTesting.h"
#include "mover/SweepController.h"
#include "mover/SweepRecord.h"
#include "mover/SweepUndo.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixFileSystem.h"

#include <QDir>
#include <QTemporaryDir>
#include "tests/core/SweepTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <thread>

namespace {

std::string path(const QTemporaryDir& dir, const std::string& name = {})
{
    return dir.path().toStdString() + (name.empty() ? "" : "/" + name);
}

// The sweep's move lines turned round, newest first: what an undo of them logs.
std::vector<std::string> takenBack(const std::vector<std::string>& sweepLog, const std::string& except = {})
{
    std::vector<std::string> lines;
    for (auto line = sweepLog.rbegin(); line != sweepLog.rend(); ++line) {
        const size_t arrow = line->find("  >>>  ");
        const std::string source = line->substr(0, arrow), target = line->substr(arrow + 7);
        if (target != except)
            lines.push_back(moveLine(target, source));
    }
    return lines;
}

bool sameFileSystem(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

} // namespace

class TestSweepUndo final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void outcomeTellsWhatArrived_data();
    void outcomeTellsWhatArrived();
    void changesSinceTheSweep_data();
    void changesSinceTheSweep();
    void acrossFileSystems();
    void onlyMovesAreTakenBack();
    void recordOfTheLastSweepThatMoved();
    void keptBothGoesBack_data();
    void keptBothGoesBack();
    void manyMovesStopBetweenFilesThenAllGoBack();
    void somethingPutUnderTheNameMeanwhileStays_data();
    void somethingPutUnderTheNameMeanwhileStays();
    void exchangesDuringTheUndo();
    void recordKeepsWhatItWasGiven();
    void controllerLinesAndUndoFromOneRecord();

private:
    std::unique_ptr<Recorder> m_report;
    std::unique_ptr<Sweep> m_sweep;
    std::unique_ptr<SweepUndo> m_undo;
};

void TestSweepUndo::init()
{
    m_report = std::make_unique<Recorder>();
    m_sweep = std::make_unique<Sweep>(FileSystem::system(), *m_report);
    m_undo = std::make_unique<SweepUndo>();
    m_sweep->setUndoRecord(m_undo.get());
}

void TestSweepUndo::outcomeTellsWhatArrived_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("file renamed") << "rename";
    QTest::newRow("file linked, then unlinked") << "link";
    QTest::newRow("folder renamed") << "folder";
    QTest::newRow("link renamed") << "symlink";
    QTest::newRow("file copied to another file system") << "across";
}

// Every way of moving tells what it put at the target, so the record needs
// no look of its own; a move back is again such a move.
void TestSweepUndo::outcomeTellsWhatArrived()
{
    QFETCH(QString, way);
    const QString here = QDir::currentPath() + QStringLiteral("/tst_sweepundo-XXXXXX");
    QTemporaryDir watched(here);
    QTemporaryDir target(way == "across" ? QStringLiteral("/dev/shm/tst_sweepundo-XXXXXX") : here);
    if (way == "across" && (!target.isValid() || sameFileSystem(path(watched), path(target))))
        QSKIP("no second file system");
    const std::string source = path(watched, "entry"), moved = path(target, "entry");
    if (way == "folder")
        QVERIFY(QDir(watched.path()).mkpath(QStringLiteral("entry")));
    else if (way == "symlink")
        QCOMPARE(symlink("nowhere", source.c_str()), 0);
    else
        writeBytes(source, "content");
    PosixFileSystem fs;
    fs.setLinkInsteadOfRename(way == "link");
    const EntryIdentity before = fs.identify(source);

    for (const auto& [from, to] : {std::pair(source, moved), std::pair(moved, source)}) {
        const MoveOutcome outcome = fstest::renameFile(fs, from, to, nullptr);
        QCOMPARE(outcome.result, MoveResult::Moved);
        const EntryIdentity arrived = outcome.arrived, there = fs.identify(to);
        QVERIFY(arrived.known && there.known);
        QCOMPARE(arrived.folder, way == "folder");
        QCOMPARE(arrived.device, there.device);
        QCOMPARE(arrived.inode, there.inode);
        QCOMPARE(arrived.size, there.size);
        QCOMPARE(arrived.modifiedSeconds, there.modifiedSeconds);
        QCOMPARE(arrived.modifiedNanoseconds, there.modifiedNanoseconds);
        QCOMPARE(arrived.size, before.size);
        QCOMPARE(arrived.device == before.device, way != "across" || to == source);
        if (way != "across")
            QCOMPARE(arrived.inode, before.inode);
    }
}

void TestSweepUndo::changesSinceTheSweep_data()
{
    QTest::addColumn<QString>("entry"); // the one entry changed between sweep and undo
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("goesBack");
    QTest::addColumn<QString>("reason"); // on its error line
    QTest::newRow("nothing changed") << "a.zip" << "none" << true << "";
    QTest::newRow("old name taken meanwhile") << "a.zip" << "old name taken" << false << "the name is taken";
    QTest::newRow("renamed in its target") << "a.zip" << "renamed" << false << "changed since it was moved";
    QTest::newRow("removed from its target") << "a.zip" << "removed" << false << "changed since it was moved";
    QTest::newRow("replaced by a new version of the same size") << "a.zip" << "replaced" << false << "changed since it was moved";
    QTest::newRow("written to in its target") << "a.zip" << "written" << false << "changed since it was moved";
    QTest::newRow("its time changed in its target") << "a.zip" << "touched" << false << "changed since it was moved";
    QTest::newRow("held open for writing in its target") << "a.zip" << "held open" << false << "in use by a program";
    QTest::newRow("folder moved by *") << "photos" << "none" << true << "";
    QTest::newRow("folder, a file added inside") << "photos" << "written" << true << "";
    QTest::newRow("folder, old name taken meanwhile") << "photos" << "old name taken" << false << "the name is taken";
    QTest::newRow("folder replaced by a new one") << "photos" << "replaced" << false << "changed since it was moved";
}

// A rule * moves two files and a folder; then one of them changes. The undo
// takes back, newest first, what is still as the sweep left it; the changed
// one stays as it is now, with one error line. Counts and hint stay, and a
// second undo does nothing.
void TestSweepUndo::changesSinceTheSweep()
{
    QFETCH(QString, entry);
    QFETCH(QString, change);
    QFETCH(bool, goesBack);
    QFETCH(QString, reason);
    const std::string name = entry.toStdString();
    QTemporaryDir watched, target;
    writeBytes(path(watched, "a.zip"), "a");
    writeBytes(path(watched, "b.zip"), "b");
    QVERIFY(QDir(watched.path()).mkpath(QStringLiteral("photos")));
    writeBytes(path(watched, "photos/p.jpg"), "p");
    const watchedDirectories rules{{{{"*", path(target)}}, path(watched)}};

    QVERIFY(!m_undo->canUndo());
    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(entries(path(target)), (std::vector<std::string>{"a.zip", "b.zip", "photos"}));
    QVERIFY(m_undo->canUndo());
    const std::vector<std::string> sweepLog = m_report->log;
    const std::string moved = path(target, name), old = path(watched, name);

    std::unique_ptr<Writer> writer;
    if (change == "old name taken") {
        if (name == "photos")
            QVERIFY(QDir(watched.path()).mkpath(QStringLiteral("photos")));
        else
            writeBytes(old, "new");
    } else if (change == "renamed") {
        QCOMPARE(rename(moved.c_str(), path(target, "c.zip").c_str()), 0);
    } else if (change == "removed") {
        QCOMPARE(unlink(moved.c_str()), 0);
    } else if (change == "replaced") {
        // Saved by rename, as editors save, so the old inode cannot come back.
        if (name == "photos")
            QVERIFY(QDir(target.path()).mkpath(QStringLiteral("new")));
        else
            writeBytes(path(target, "new"), "A");
        QCOMPARE(rename(moved.c_str(), path(target, "was").c_str()), 0);
        QCOMPARE(rename(path(target, "new").c_str(), moved.c_str()), 0);
    } else if (change == "written") {
        writeBytes(name == "photos" ? moved + "/q.jpg" : moved, name == "photos" ? "q" : "aa");
    } else if (change == "touched") {
        const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        QCOMPARE(utimensat(AT_FDCWD, moved.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    } else if (change == "held open") {
        writer = std::make_unique<Writer>(moved);
        QVERIFY(writer->isOpen());
    }
    const std::vector<std::string> targetBefore = entries(path(target));
    const QByteArray movedBytes = name == "photos" ? QByteArray() : readBytes(moved);

    m_report->clear();
    m_undo->undo(FileSystem::system(), *m_report);
    QVERIFY(!m_undo->canUndo());
    QCOMPARE(m_report->log, takenBack(sweepLog, goesBack ? std::string() : moved));
    QCOMPARE(m_report->errors, goesBack ? std::vector<std::string>{} : std::vector<std::string>{errorLine(moved, old, reason.toStdString())});
    QVERIFY(m_report->hints.empty());
    QCOMPARE(m_report->popups, 0);
    QCOMPARE(m_sweep->movedCount(), 3);

    // The others are back whole; the changed one is as the change left it.
    for (const std::string other : {"a.zip", "b.zip"}) {
        if (other == name && !goesBack)
            continue;
        QCOMPARE(readBytes(path(watched, other)), QByteArray(other.substr(0, 1).c_str()));
        QVERIFY(!exists(path(target, other)));
    }
    if (name != "photos" || goesBack)
        QCOMPARE(readBytes(path(watched, "photos/p.jpg")), QByteArray("p"));
    if (goesBack) {
        QVERIFY(!exists(moved));
        if (change == "written")
            QCOMPARE(entries(old), (std::vector<std::string>{"p.jpg", "q.jpg"}));
    } else {
        std::vector<std::string> stayed = targetBefore;
        stayed.erase(std::remove_if(stayed.begin(), stayed.end(),
                                    [&](const std::string& n) { return n != name && n != "c.zip" && n != "was"; }),
                     stayed.end());
        QCOMPARE(entries(path(target)), stayed);
        if (name != "photos" && exists(moved))
            QCOMPARE(readBytes(moved), movedBytes);
        if (change == "old name taken" && name != "photos")
            QCOMPARE(readBytes(old), QByteArray("new"));
    }

    // Undone once: a second undo finds nothing to take back.
    writer.reset();
    const std::vector<std::string> watchedAfter = entries(path(watched)), targetAfter = entries(path(target));
    m_report->clear();
    m_undo->undo(FileSystem::system(), *m_report);
    QVERIFY(m_report->log.empty() && m_report->errors.empty());
    QCOMPARE(entries(path(watched)), watchedAfter);
    QCOMPARE(entries(path(target)), targetAfter);
}

// A file the sweep copied to another file system goes back the same way: a
// whole copy, nothing left behind. A stop during that copy (the program
// ends) ends the undo quietly and keeps the move recorded.
void TestSweepUndo::acrossFileSystems()
{
    QTemporaryDir watched(QDir::currentPath() + QStringLiteral("/tst_sweepundo-XXXXXX"));
    QTemporaryDir target(QStringLiteral("/dev/shm/tst_sweepundo-XXXXXX"));
    if (!watched.isValid() || !target.isValid() || sameFileSystem(path(watched), path(target)))
        QSKIP("no second file system");
    QByteArray content(2 * 1024 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 3);
    writeBytes(path(watched, "data.bin"), content);
    writeBytes(path(watched, "small.bin"), "s");
    const watchedDirectories rules{{{{"bin", path(target)}}, path(watched)}};
    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(entries(path(target)), (std::vector<std::string>{"data.bin", "small.bin"}));
    const std::vector<std::string> sweepLog = m_report->log;

    PosixFileSystem stopping;
    std::atomic<bool> stop = true;
    m_report->clear();
    m_undo->undo(stopping, *m_report, &stop);
    QVERIFY(m_report->log.empty() && m_report->errors.empty());
    QVERIFY(m_undo->canUndo());
    QCOMPARE(entries(path(watched)), std::vector<std::string>{});

    stop = false;
    m_undo->undo(stopping, *m_report, &stop);
    QVERIFY(m_report->errors.empty());
    QCOMPARE(m_report->log, takenBack(sweepLog));
    QVERIFY(!m_undo->canUndo());
    QVERIFY(readBytes(path(watched, "data.bin")) == content);
    QCOMPARE(readBytes(path(watched, "small.bin")), QByteArray("s"));
    QCOMPARE(entries(path(watched)), (std::vector<std::string>{"data.bin", "small.bin"}));
    QCOMPARE(entries(path(target)), std::vector<std::string>{});
}

// Only what the sweep moved goes back: a failure (its name taken in the
// target) and a file still being written stay as they are.
void TestSweepUndo::onlyMovesAreTakenBack()
{
    QTemporaryDir watched, target;
    writeBytes(path(watched, "a.zip"), "a");
    writeBytes(path(watched, "b.zip"), "b");
    writeBytes(path(watched, "c.zip"), "c");
    writeBytes(path(watched, "d.zip"), "d");
    writeBytes(path(target, "b.zip"), "old");
    auto writer = std::make_unique<Writer>(path(watched, "c.zip"));
    QVERIFY(writer->isOpen());
    const watchedDirectories rules{{{{"zip", path(target)}}, path(watched)}};
    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(m_report->errors, std::vector<std::string>{errorLine(path(watched, "b.zip"), path(target, "b.zip"), "the name is taken")});
    QCOMPARE(m_report->log.size(), size_t(2));
    const std::vector<std::string> sweepLog = m_report->log;
    writer.reset();

    m_report->clear();
    m_undo->undo(FileSystem::system(), *m_report);
    QVERIFY(m_report->errors.empty());
    QCOMPARE(m_report->log, takenBack(sweepLog));
    QCOMPARE(entries(path(watched)), (std::vector<std::string>{"a.zip", "b.zip", "c.zip", "d.zip"}));
    QCOMPARE(entries(path(target)), std::vector<std::string>{"b.zip"});
    QCOMPARE(readBytes(path(target, "b.zip")), QByteArray("old"));
    QCOMPARE(readBytes(path(watched, "b.zip")), QByteArray("b"));
    QCOMPARE(m_sweep->movedCount(), 2);
}

// Sweeps that move nothing keep the record; the next sweep that moves
// something replaces it; an undone record is gone until a sweep moves again.
void TestSweepUndo::recordOfTheLastSweepThatMoved()
{
    QTemporaryDir watched, target;
    const watchedDirectories rules{{{{"zip", path(target)}}, path(watched)}};
    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(!m_undo->canUndo());

    writeBytes(path(watched, "a.zip"), "a");
    m_sweep->TimerCheck_Timer(rules, true, true);
    // Nothing to move, then only a failure: the record stays.
    m_sweep->TimerCheck_Timer(rules, true, true);
    writeBytes(path(watched, "x.zip"), "x");
    writeBytes(path(target, "x.zip"), "taken");
    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(m_report->errors.size(), size_t(1));
    QVERIFY(m_undo->canUndo());
    m_report->clear();
    m_undo->undo(FileSystem::system(), *m_report);
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(path(target, "a.zip"), path(watched, "a.zip"))});
    QVERIFY(!m_undo->canUndo());

    // Moved again, then a later sweep moves another file: only that one goes back.
    m_sweep->TimerCheck_Timer(rules, true, true);
    writeBytes(path(watched, "b.zip"), "b");
    m_sweep->TimerCheck_Timer(rules, true, true);
    m_report->clear();
    m_undo->undo(FileSystem::system(), *m_report);
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(path(target, "b.zip"), path(watched, "b.zip"))});
    QVERIFY(m_report->errors.empty());
    QCOMPARE(entries(path(target)), (std::vector<std::string>{"a.zip", "x.zip"}));
    QCOMPARE(entries(path(watched)), (std::vector<std::string>{"b.zip", "x.zip"}));
    QCOMPARE(m_sweep->movedCount(), 3);
}

void TestSweepUndo::keptBothGoesBack_data()
{
    QTest::addColumn<bool>("across");
    QTest::newRow("same file system") << false;
    QTest::newRow("across file systems") << true;
}

// An entry that arrived under a numbered name (its own was taken) goes back
// from there to its own name; the entry that held the name stays untouched.
void TestSweepUndo::keptBothGoesBack()
{
    QFETCH(bool, across);
    QTemporaryDir watched;
    const auto target = targetRoot(across);
    if (!target)
        QSKIP("no second file system");
    writeBytes(path(watched, "a.zip"), "new");
    writeBytes(path(*target, "a.zip"), "old");
    const watchedDirectories rules{{{{"zip", path(*target)}}, path(watched)}};
    m_sweep->setOnClash(OnClash::KeepBoth);
    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(path(watched, "a.zip"), path(*target, "a (1).zip"))});
    QVERIFY(m_report->errors.empty());

    m_report->clear();
    m_undo->undo(FileSystem::system(), *m_report);
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(path(*target, "a (1).zip"), path(watched, "a.zip"))});
    QVERIFY(m_report->errors.empty());
    QCOMPARE(readBytes(path(watched, "a.zip")), QByteArray("new"));
    QCOMPARE(entries(path(*target)), std::vector<std::string>{"a.zip"});
    QCOMPARE(readBytes(path(*target, "a.zip")), QByteArray("old"));
}

// A long record goes back in full, and a stop ends the undo after the file
// under way: the rest stays recorded for a later undo.
void TestSweepUndo::manyMovesStopBetweenFilesThenAllGoBack()
{
    constexpr int count = 20000;
    // In memory where there is room: tens of thousands of files on a busy disk take minutes to write.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir watched(base + QStringLiteral("/tst_sweepundo-XXXXXX")), target(base + QStringLiteral("/tst_sweepundo-XXXXXX"));
    QVERIFY(watched.isValid() && target.isValid());
    for (int i = 0; i < count; ++i)
        writeBytes(path(watched, "f" + std::to_string(i)), QByteArray::number(i));
    m_sweep->TimerCheck_Timer({{{{"*", path(target)}}, path(watched)}}, false, false);
    QCOMPARE(m_sweep->movedCount(), count);

    std::atomic<bool> stop = false;
    int checked = 0;
    PosixFileSystem fileSystem;
    fileSystem.setStageHook([&](PosixFileSystem::CopyStage stage) {
        if (stage == PosixFileSystem::CopyStage::MoveBackChecked && ++checked == count / 2)
            stop = true;
    });
    m_report->clear();
    m_undo->undo(fileSystem, *m_report, &stop);
    QCOMPARE(checked, count / 2);
    QCOMPARE(m_report->log.size(), size_t(count / 2));
    QCOMPARE(entries(path(watched)).size(), size_t(count / 2));
    QVERIFY(m_undo->canUndo());

    stop = false;
    m_undo->undo(fileSystem, *m_report, &stop);
    QVERIFY(m_report->errors.empty());
    QCOMPARE(m_report->log.size(), size_t(count));
    QVERIFY(!m_undo->canUndo());
    QCOMPARE(entries(path(target)), std::vector<std::string>{}); // nothing of ours left behind
    const std::vector<std::string> back = entries(path(watched));
    QCOMPARE(back.size(), size_t(count));
    for (const int i : {0, 1, count / 2, count - 1})
        QCOMPARE(readBytes(path(watched, "f" + std::to_string(i))), QByteArray::number(i));
}

void TestSweepUndo::somethingPutUnderTheNameMeanwhileStays_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a new file") << "file";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a link to the source's name") << "symlink";
}

// Once the entry is checked, something put under its name (by a program or
// another user's exchange) is not what goes back: ours goes back, the
// newcomer stays untouched under its name.
void TestSweepUndo::somethingPutUnderTheNameMeanwhileStays()
{
    QFETCH(QString, what);
    QTemporaryDir watched, target;
    writeBytes(path(watched, "a.zip"), "ours");
    m_sweep->TimerCheck_Timer({{{{"zip", path(target)}}, path(watched)}}, false, false);
    const std::string moved = path(target, "a.zip");
    QVERIFY(exists(moved));

    PosixFileSystem fileSystem;
    fileSystem.setStageHook([&](PosixFileSystem::CopyStage stage) {
        if (stage != PosixFileSystem::CopyStage::MoveBackChecked)
            return;
        if (what == QLatin1String("file"))
            writeBytes(moved, "theirs");
        else if (what == QLatin1String("folder"))
            QCOMPARE(mkdir(moved.c_str(), 0700), 0);
        else
            QCOMPARE(symlink(path(watched, "a.zip").c_str(), moved.c_str()), 0);
    });
    m_report->clear();
    m_undo->undo(fileSystem, *m_report);
    QVERIFY(m_report->errors.empty());
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(moved, path(watched, "a.zip"))});
    QCOMPARE(readBytes(path(watched, "a.zip")), QByteArray("ours"));
    QCOMPARE(entries(path(watched)), std::vector<std::string>{"a.zip"});
    QCOMPARE(entries(path(target)), std::vector<std::string>{"a.zip"});
    struct stat st {};
    QCOMPARE(lstat(moved.c_str(), &st), 0);
    if (what == QLatin1String("file"))
        QCOMPARE(readBytes(moved), QByteArray("theirs"));
    else
        QVERIFY(what == QLatin1String("folder") ? S_ISDIR(st.st_mode) : S_ISLNK(st.st_mode));
}

// Another program exchanges the moved files with one of its own
// (RENAME_EXCHANGE) again and again while the undo runs: its file never goes
// back in place of ours, and nothing is lost.
void TestSweepUndo::exchangesDuringTheUndo()
{
    constexpr int count = 300;
    QTemporaryDir watched, target;
    for (int i = 0; i < count; ++i)
        writeBytes(path(watched, "f" + std::to_string(i)), QByteArray::number(i));
    m_sweep->TimerCheck_Timer({{{{"*", path(target)}}, path(watched)}}, false, false);
    QCOMPARE(m_sweep->movedCount(), count);
    writeBytes(path(target, "decoy"), "decoy");

    std::atomic<bool> done = false;
    std::atomic<int> exchanges = 0;
    std::thread swapper([&] {
        const int folder = open(path(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (unsigned i = 0; !done; ++i) {
            const std::string name = "f" + std::to_string((i * 7919u) % count);
            if (renameat2(folder, "decoy", folder, name.c_str(), RENAME_EXCHANGE) == 0) {
                ++exchanges;
                renameat2(folder, "decoy", folder, name.c_str(), RENAME_EXCHANGE); // and back, mostly
            }
        }
        close(folder);
    });
    m_report->clear();
    m_undo->undo(FileSystem::system(), *m_report);
    done = true;
    swapper.join();
    QVERIFY(exchanges > 0);
    QCOMPARE(m_report->log.size() + m_report->errors.size(), size_t(count));

    // Every file is whole, exactly once, and only ours came back.
    std::vector<int> seen(count + 1, 0);
    for (const auto& [folder, back] : {std::pair{path(watched), true}, std::pair{path(target), false}}) {
        for (const std::string& name : entries(folder)) {
            QVERIFY2(name.rfind(".tavrel-", 0) != 0, name.c_str());
            const QByteArray bytes = readBytes(folder + "/" + name);
            if (bytes == "decoy") {
                QVERIFY2(!back, name.c_str());
                ++seen[count];
                continue;
            }
            const int i = bytes.toInt();
            QVERIFY2(!back || name == "f" + std::to_string(i), name.c_str());
            ++seen[i];
        }
    }
    QCOMPARE(std::count(seen.begin(), seen.end(), 1), qsizetype(count + 1));
}

// The record keeps its own rules, every name whole (one longer than a chunk of
// names too), the number of a name kept both up to the last one tried, and
// every bit of the arrival; a span read across chunks gives the lines the
// record gives, as text and as names in frames.
void TestSweepUndo::recordKeepsWhatItWasGiven()
{
    SweepRecord record;
    std::vector<std::string> names;
    std::vector<EntryIdentity> identities;
    std::vector<unsigned> keptBoth;
    {
        const watchedDirectories rules{{{{"zip", "/t/zip"}, {"*", "/t/all"}}, "/w"}, {{{"*", "/u"}}, "/v/"}};
        for (int i = 0; i < 2500; ++i) {
            std::string name = "n" + std::to_string(i) + std::string(size_t(i % 300), 'x');
            if (i == 1700)
                name.assign(70000, 'L');
            EntryIdentity id;
            id.known = i % 7 != 0;
            id.folder = i % 5 == 0;
            id.device = 1ull << 40 | unsigned(i);
            id.inode = ~0ull - unsigned(i);
            id.size = std::int64_t(i) << 33;
            id.modifiedSeconds = -std::int64_t(i);
            id.modifiedNanoseconds = 999999999 - i;
            const unsigned number = i % 11 == 0 ? unsigned(i) * 4 % keepBothTries + 1 : 0;
            record.append(rules, size_t(i % 2), size_t(i % 2 ? 0 : i % 3 ? 1 : 0), name, id, number);
            names.push_back(name);
            keptBoth.push_back(number);
            identities.push_back(id);
        }
    } // the caller's rules are gone
    QCOMPARE(record.size(), size_t(2500));
    const SweepRecord::Span span = record.span(1000, 2100);
    QCOMPARE(span.size(), size_t(1100));
    const NamedLines named = span.namedLines();
    QCOMPARE(named.lines.size(), size_t(1100));
    QCOMPARE(named.frames.size(), size_t(3)); // one per rule that moved something
    std::string source, target, line, fromSpan;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string folder = i % 2 ? "/u" : i % 3 ? "/t/all" : "/t/zip";
        record.source(i, source);
        record.target(i, target);
        QCOMPARE(source, (i % 2 ? "/v//" : "/w/") + name);
        QCOMPARE(target, folder + "/" + keepBothName(name, keptBoth[i]));
        line.clear();
        record.appendMoveLine(i, line);
        QCOMPARE(line, moveLine(source, target));
        if (i >= 1000 && i < 2100) {
            fromSpan.clear();
            span.appendMoveLine(i - 1000, fromSpan);
            QCOMPARE(fromSpan, line);
            fromSpan.clear();
            named.appendText(i - 1000, fromSpan);
            QCOMPARE(fromSpan, line);
        }
        const EntryIdentity got = record.arrived(i), want = identities[i];
        QVERIFY(got.known == want.known && got.folder == want.folder && got.device == want.device
                && got.inode == want.inode && got.size == want.size && got.modifiedSeconds == want.modifiedSeconds
                && got.modifiedNanoseconds == want.modifiedNanoseconds);
    }
    for (size_t i = 0; i < 2500; ++i)
        record.popBack();
    QVERIFY(record.empty());
    QCOMPARE(record.span(0, 10).size(), size_t(0));
}

// Through the worker: thousands of moves handed over in several takes (one
// per 50 ms) come out as the lines a sweep on this thread makes, rule by rule
// in the folder's order; the undo then reads the same record, newest first.
void TestSweepUndo::controllerLinesAndUndoFromOneRecord()
{
    QTemporaryDir watched, archives, rest;
    std::vector<std::string> zips, others;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "file" + std::to_string(i) + (i % 3 ? ".txt" : ".zip");
        writeBytes(path(watched, name), "x");
    }
    // The order the folder gives, as the sweep's listing reads it.
    for (const std::string& name : [&] {
             std::vector<std::string> names;
             DIR* dir = opendir(path(watched).c_str());
             while (const dirent* entry = readdir(dir))
                 if (entry->d_name[0] != '.')
                     names.emplace_back(entry->d_name);
             closedir(dir);
             return names;
         }())
        (name.ends_with(".zip") ? zips : others).push_back(name);
    std::vector<std::string> expected;
    for (const std::string& name : zips)
        expected.push_back(moveLine(path(watched, name), path(archives, name)));
    for (const std::string& name : others)
        expected.push_back(moveLine(path(watched, name), path(rest, name)));

    SweepController controller(FileSystem::system(), nullptr);
    std::vector<std::string> lines;
    int takes = 0;
    connect(&controller, &SweepController::moveLines, this, [&](const NamedLines& more) {
        for (size_t k = 0; k < more.lines.size(); ++k)
            more.appendText(k, lines.emplace_back());
        ++takes;
    });
    connect(&controller, &SweepController::logLines, this, [&](const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
    });
    QSignalSpy finished(&controller, &SweepController::sweepFinished);
    QSignalSpy undone(&controller, &SweepController::undoFinished);
    QVERIFY(controller.sweepOnce({{{{"zip", path(archives)}, {"*", path(rest)}}, path(watched)}}, false, false));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(lines, expected);
    QVERIFY(takes >= 1);
    QVERIFY(entries(path(watched)).empty());

    lines.clear();
    QVERIFY(controller.canUndo());
    QVERIFY(controller.undoLastSweep());
    QTRY_COMPARE_WITH_TIMEOUT(undone.count(), 1, 60000);
    QCOMPARE(lines, takenBack(expected));
    QCOMPARE(entries(path(watched)).size(), size_t(3000));
    QVERIFY(!controller.canUndo());
}

QTEST_GUILESS_MAIN(TestSweepUndo)
#include "tst_sweepundo.moc"
