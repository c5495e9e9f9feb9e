// SPDX-License-Identifier: GPL-3.0-or-later
// An entry moves only once it has rested as long as its evidence says, and it
// is looked at again as soon as its rest ends; "move at once" sweeps a folder
// when something arrived in it.
#include "mover/SweepController.h"
#include "mover/SweepScheduler.h"
#include "tests/core/FileSystemTesting.h"
#include "platform/posix/Completion.h"
#include "platform/posix/FolderWatcher.h"
#include "tests/core/SweepTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

enum class Change { Write, RenameIn, Permission, OldTimesRestored, DeepInFolder };

const timespec oldTimes[2] = {{978307200, 0}, {978307200, 0}}; // 2001-01-01, as an archiver restores

WallTime changeOf(const std::string& path, bool tree)
{
    if (tree)
        return fstest::newestChangeInTree(AT_FDCWD, path.c_str()).value_or(WallTime {});
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? wallTime(st.st_ctim) : WallTime {};
}

// A folder made under root; empty when it could not be made.
std::string madeFolder(const QTemporaryDir& root, const char* name)
{
    const QString path = root.filePath(QString::fromLatin1(name));
    return QDir().mkpath(path) ? path.toStdString() : std::string();
}

// inotify descriptors this process holds.
int inotifyDescriptors()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        char target[256] = {};
        const ssize_t size = readlink(fds.filePath(name).toLocal8Bit().constData(), target, sizeof target - 1);
        if (size > 0 && std::string_view(target, size_t(size)) == "anon_inode:inotify")
            ++count;
    }
    return count;
}

// The system's file system, with a gate that holds every search of one folder until opened.
class GatedFileSystem final : public fstest::OnePatternFileSystem {
public:
    explicit GatedFileSystem(std::string gated)
        : m_gated(std::move(gated))
    {
    }
    std::unique_ptr<DirectorySearch> findFirst(const std::string& pattern) override
    {
        if (pattern.starts_with(m_gated + "/")) {
            std::unique_lock lock(m_mutex);
            m_waiting = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return fstest::findFirst(FileSystem::system(), pattern);
    }
    bool waiting()
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::string m_gated;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(WallTime)

class TestSweepRest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rest's own tests: the system clock unless a case fixes it, and nothing learnt of earlier files.
    void init()
    {
        RestClock::fix(std::nullopt);
        CompletionEvidence::shared().clear();
    }
    void cleanup() { RestClock::fix(std::nullopt); }
    void restThroughTheSweep_data();
    void restThroughTheSweep();
    void restEndBringsASweepAndNoTimerAfter();
    void moveAtOnce_data();
    void moveAtOnce();
    void noticeDuringAJobIsNotLost();
    void markersHoldWhatTheyName_data();
    void markersHoldWhatTheyName();
    void markerGoneBetweenListings_data();
    void markerGoneBetweenListings();
    void burstIsOneSweep();
    void noWatcherWhileOff();
    void refusedNoticesSaidOnce();

private:
    // Sweeps as the program does when a rest ends or a notice's entry has rested.
    static void answerDue(SweepController& controller, const watchedDirectories& rules)
    {
        QObject::connect(&controller, &SweepController::sweepDue, &controller,
                         [&controller, &rules](const std::vector<std::string>& folders, bool all) {
                             if (all)
                                 controller.sweepOnce(rules, false, false);
                             else
                                 controller.sweepFolders(rules, folders, false, false);
                         });
    }
};

// What changes an entry, at the clock seam's times just inside and just past
// its rest: left alone in silence (no line, no popup, no known failure) with
// its rest end reported, then moved. Only times set back after the last write
// tell the listing alone that a file is whole: the rest is short then, the
// quiet time otherwise; a folder's tree waits the quiet time whatever its times.
void TestSweepRest::restThroughTheSweep_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<WallTime>("period");
    QTest::newRow("written") << Change::Write << WallTime(quietPeriod);
    QTest::newRow("renamed in a moment after its write, no notice") << Change::RenameIn << WallTime(quietPeriod);
    QTest::newRow("permission changed") << Change::Permission << WallTime(quietPeriod);
    QTest::newRow("written, old times restored") << Change::OldTimesRestored << WallTime(restPeriod);
    QTest::newRow("a file deep in a folder unpacked, old times restored") << Change::DeepInFolder
                                                                         << WallTime(quietPeriod);
}

void TestSweepRest::restThroughTheSweep()
{
    QFETCH(Change, change);
    QFETCH(WallTime, period);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target"),
                      elsewhere = madeFolder(root, "elsewhere");
    QVERIFY(!watch.empty() && !target.empty() && !elsewhere.empty());
    const bool tree = change == Change::DeepInFolder;
    const std::string entry = watch + (tree ? "/unpacked" : "/movie.zip");
    switch (change) {
    case Change::Write:
        writeBytes(entry, "whole");
        break;
    case Change::RenameIn:
        writeBytes(elsewhere + "/movie.zip", "whole");
        QCOMPARE(rename((elsewhere + "/movie.zip").c_str(), entry.c_str()), 0);
        break;
    case Change::Permission:
        writeBytes(entry, "whole");
        QCOMPARE(chmod(entry.c_str(), 0600), 0);
        break;
    case Change::OldTimesRestored:
        writeBytes(entry, "whole");
        QCOMPARE(utimensat(AT_FDCWD, entry.c_str(), oldTimes, 0), 0);
        break;
    case Change::DeepInFolder:
        QVERIFY(QDir().mkpath(QString::fromStdString(entry + "/a/b")));
        writeBytes(entry + "/a/b/file", "whole");
        QCOMPARE(utimensat(AT_FDCWD, (entry + "/a/b/file").c_str(), oldTimes, 0), 0);
        QCOMPARE(utimensat(AT_FDCWD, (entry + "/a/b").c_str(), oldTimes, 0), 0);
        break;
    }
    const WallTime changed = changeOf(entry, tree);
    QVERIFY(changed != WallTime {});
    const watchedDirectories rules = {{{{tree ? "*" : "zip", target}}, watch}};
    Recorder report;
    Sweep sweep(FileSystem::system(), report);

    RestClock::fix(changed + period - 1ms);
    sweep.TimerCheck_Timer(rules, true, true);
    QVERIFY(exists(entry));
    QVERIFY(report.log.empty());
    QVERIFY(report.errors.empty());
    QCOMPARE(report.popups, 0);
    QVERIFY(sweep.failedSources().empty());
    QCOMPARE(sweep.restEnd(), std::optional<WallTime>(changed + period));
    QCOMPARE(sweep.restingDirectories(), std::vector<std::string> {watch});

    RestClock::fix(changed + period);
    sweep.TimerCheck_Timer(rules, true, true);
    const std::string arrived = target + (tree ? "/unpacked" : "/movie.zip");
    QVERIFY(!exists(entry));
    QCOMPARE(readBytes(tree ? arrived + "/a/b/file" : arrived), QByteArray("whole"));
    QCOMPARE(report.log, std::vector<std::string> {moveLine(entry, arrived)});
    QCOMPARE(report.popups, 1);
    QVERIFY(!sweep.restEnd());
    QVERIFY(sweep.restingDirectories().empty());
}

// A sweep that found an entry resting looks again as soon as the rest ends,
// without a tick; once nothing rests, no timer runs.
void TestSweepRest::restEndBringsASweepAndNoTimerAfter()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    QVERIFY(!watch.empty() && !target.empty());
    const watchedDirectories rules = {{{{"zip", target}}, watch}};
    SweepController controller(FileSystem::system(), nullptr);
    answerDue(controller, rules);
    QSignalSpy finished(&controller, &SweepController::sweepFinished);

    // Its times set back after the write: whole, the short rest.
    writeBytes(watch + "/movie.zip", "whole");
    QCOMPARE(utimensat(AT_FDCWD, (watch + "/movie.zip").c_str(), oldTimes, 0), 0);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(controller.sweepOnce(rules, false, false));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 8000);
    QVERIFY(exists(watch + "/movie.zip"));
    QVERIFY(controller.isSweepDue());
    QTRY_VERIFY_WITH_TIMEOUT(exists(target + "/movie.zip"), 8000);
    qInfo("moved %lld ms after it was written (promised: about 2 s)", clock.elapsed());
    QTRY_VERIFY_WITH_TIMEOUT(!controller.isBusy(), 8000);
    QVERIFY(!controller.isSweepDue());
}

// With the option on and no tick at all: a file renamed in moves, and one held
// open for writing stays while open and moves once closed, its times set back
// as wget and curl -R do after the last write.
void TestSweepRest::moveAtOnce_data()
{
    QTest::addColumn<bool>("heldOpen");
    QTest::newRow("renamed in") << false;
    QTest::newRow("held open for writing, then closed") << true;
}

void TestSweepRest::moveAtOnce()
{
    QFETCH(bool, heldOpen);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    QVERIFY(!watch.empty() && !target.empty());
    const watchedDirectories rules = {{{{"zip", target}}, watch}};
    SweepController controller(FileSystem::system(), nullptr);
    answerDue(controller, rules);
    controller.setWatchedFolders({watch});
    controller.setMoveAtOnce(true);
    QVERIFY(controller.moveAtOnce());

    QSignalSpy finished(&controller, &SweepController::sweepFinished);
    QElapsedTimer clock;
    if (heldOpen) {
        const int fd = open((watch + "/movie.zip").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(write(fd, "half", 4), ssize_t(4));
        // The creation's notice brought a sweep; the writer still holds the file.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1 && !controller.isBusy(), 8000);
        QVERIFY(exists(watch + "/movie.zip"));
        QCOMPARE(write(fd, "whole", 5), ssize_t(5));
        const timespec serverTime[2] = {{0, UTIME_OMIT}, {978307200, 0}};
        QCOMPARE(futimens(fd, serverTime), 0);
        clock.start();
        close(fd);
    } else {
        writeBytes(root.filePath("movie.zip").toStdString(), "halfwhole");
        clock.start();
        QCOMPARE(rename(root.filePath("movie.zip").toLocal8Bit().constData(), (watch + "/movie.zip").c_str()), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(exists(target + "/movie.zip"), 8000);
    qInfo("arrived %lld ms after it was complete (promised: within 4 s)", clock.elapsed());
    QCOMPARE(readBytes(target + "/movie.zip"), QByteArray("halfwhole"));
}

// A notice that comes while a sweep runs is swept once the job ends.
void TestSweepRest::noticeDuringAJobIsNotLost()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::string slow = madeFolder(root, "slow"), watch = madeFolder(root, "watch"),
                      target = madeFolder(root, "target");
    QVERIFY(!slow.empty() && !watch.empty() && !target.empty());
    const watchedDirectories rules = {{{{"zip", target}}, slow}, {{{"zip", target}}, watch}};
    GatedFileSystem fileSystem(slow);
    SweepController controller(fileSystem, nullptr);
    answerDue(controller, rules);
    controller.setWatchedFolders({slow, watch});
    controller.setMoveAtOnce(true);

    QVERIFY(controller.sweepOnce(rules, false, false)); // holds at the slow folder, before the watched one
    QTRY_VERIFY_WITH_TIMEOUT(fileSystem.waiting(), 8000);
    writeBytes(root.filePath("movie.zip").toStdString(), "whole");
    QCOMPARE(rename(root.filePath("movie.zip").toLocal8Bit().constData(), (watch + "/movie.zip").c_str()), 0);
    // The notice arrives and falls due while the sweep still holds.
    QTest::qWait(int(std::chrono::milliseconds(restPeriod).count()) + 500);
    QVERIFY(controller.isBusy());
    fileSystem.open();
    QTRY_VERIFY_WITH_TIMEOUT(exists(target + "/movie.zip"), 8000);
}

// A marker never moves, and the file it names stays while it is there; once
// the marker goes, the file moves on the next sweep. Every entry has rested.
void TestSweepRest::markersHoldWhatTheyName_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("held"); // empty: the marker names no file
    QTest::newRow("an office lock") << ".~lock.report.odt#" << "report.odt";
    QTest::newRow("rsync's temporary") << ".big.iso.Xy12Ab" << "big.iso";
    QTest::newRow("aria2's control file") << "big.iso.aria2" << "big.iso";
    QTest::newRow("qBittorrent's incomplete file") << "linux.iso.!qB" << "";
    QTest::newRow("Transmission's incomplete file") << "linux.iso.part" << "";
    QTest::newRow("lftp's state") << "big.iso.lftp-pget-status" << "big.iso";
}

void TestSweepRest::markersHoldWhatTheyName()
{
    QFETCH(QString, marker);
    QFETCH(QString, held);
    RestClock::fix(RestClock::now() + std::chrono::hours(1));
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    QVERIFY(!watch.empty() && !target.empty());
    const std::string markerPath = watch + "/" + marker.toStdString();
    writeBytes(markerPath, "state");
    if (!held.isEmpty())
        writeBytes(watch + "/" + held.toStdString(), "held");
    writeBytes(watch + "/other.bin", "free");
    const watchedDirectories rules = {{{{"*", target}}, watch}};
    Recorder report;
    Sweep sweep(FileSystem::system(), report);

    sweep.TimerCheck_Timer(rules, false, false);
    QVERIFY(exists(target + "/other.bin"));
    QVERIFY(exists(markerPath));
    QVERIFY(!exists(target + "/" + marker.toStdString()));
    QVERIFY(report.errors.empty());
    if (held.isEmpty())
        return;
    QVERIFY(exists(watch + "/" + held.toStdString()));
    QCOMPARE(unlink(markerPath.c_str()), 0);
    sweep.TimerCheck_Timer(rules, false, false);
    QCOMPARE(readBytes(target + "/" + held.toStdString()), QByteArray("held"));
    QVERIFY(report.errors.empty());
}

// Without notices, one listing to the next tells that a download's marker
// went: renamed to the file's name (the same inode), or gone beside the file
// it held. The file is whole then and keeps the short rest; a copy's
// temporary renamed in, or a file that had no marker, waits the quiet time.
void TestSweepRest::markerGoneBetweenListings_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<bool>("renamed"); // else removed, beside the file it held
    QTest::addColumn<bool>("whole");
    QTest::newRow("Firefox's partial renamed") << "movie.zip.part" << true << true;
    QTest::newRow("Chromium's partial renamed") << "Unconfirmed 1.crdownload" << true << true;
    QTest::newRow("aria2's control file removed") << "movie.zip.aria2" << false << true;
    QTest::newRow("an office lock removed") << ".~lock.movie.zip#" << false << true;
    QTest::newRow("rsync's temporary renamed") << ".movie.zip.Ab12Cd" << true << false;
    QTest::newRow("no marker") << "" << false << false;
}

void TestSweepRest::markerGoneBetweenListings()
{
    QFETCH(QString, marker);
    QFETCH(bool, renamed);
    QFETCH(bool, whole);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    QVERIFY(!watch.empty() && !target.empty());
    const std::string file = watch + "/movie.zip", markerPath = watch + "/" + marker.toStdString();
    if (!marker.isEmpty())
        writeBytes(renamed ? markerPath : file, "whole");
    if (!marker.isEmpty() && !renamed)
        writeBytes(markerPath, "state");
    if (marker.isEmpty())
        writeBytes(file, "whole");
    const watchedDirectories rules = {{{{"zip", target}}, watch}};
    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    sweep.TimerCheck_Timer(rules, false, false);
    QVERIFY(!exists(target + "/movie.zip"));

    if (!marker.isEmpty())
        QCOMPARE(renamed ? rename(markerPath.c_str(), file.c_str()) : unlink(markerPath.c_str()), 0);
    const WallTime changed = changeOf(file, false);
    RestClock::fix(changed + restPeriod + 1ms);
    sweep.TimerCheck_Timer(rules, false, false);
    QCOMPARE(exists(target + "/movie.zip"), whole);
    if (!whole)
        QCOMPARE(sweep.restEnd(), std::optional<WallTime>(changed + quietPeriod));
}

// A burst of files renamed in asks for one sweep once the last has rested,
// not one for the first and another for the rest; where notices never stop,
// the sweep comes at most half a second later than for the first alone.
void TestSweepRest::burstIsOneSweep()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::string watch = madeFolder(root, "watch");
    QVERIFY(!watch.empty());
    SweepScheduler scheduler([] { return false; }, nullptr);
    std::vector<qint64> due;
    QElapsedTimer clock;
    connect(&scheduler, &SweepScheduler::sweepDue, this, [&](const std::vector<std::string>& folders, bool) {
        QCOMPARE(folders, std::vector<std::string> {watch});
        due.push_back(clock.elapsed());
    });
    scheduler.setWatchedFolders({watch});
    scheduler.setMoveAtOnce(true);
    int made = 0;
    const auto arrive = [&] {
        const std::string name = "/file" + std::to_string(made++);
        writeBytes(root.path().toStdString() + name, "whole");
        QCOMPARE(rename((root.path().toStdString() + name).c_str(), (watch + name).c_str()), 0);
    };

    // Five files in 0.4 s: one sweep, a short rest after the last.
    clock.start();
    for (int i = 0; i < 5; ++i) {
        arrive();
        QTest::qWait(100);
    }
    const qint64 last = clock.elapsed() - 100;
    QTRY_COMPARE_WITH_TIMEOUT(due.size(), size_t(1), 8000);
    QVERIFY2(due[0] >= last + 1800, qPrintable(QStringLiteral("due at %1 ms, the last at %2 ms").arg(due[0]).arg(last)));
    QTest::qWait(300);
    QCOMPARE(due.size(), size_t(1));

    // A file every 100 ms for 3 s: the first sweep within half a second of the short rest.
    due.clear();
    clock.restart();
    for (int i = 0; i < 30; ++i) {
        arrive();
        QTest::qWait(100);
    }
    QVERIFY(!due.empty());
    QVERIFY2(due[0] <= 2500 + 1000, qPrintable(QStringLiteral("due at %1 ms").arg(due[0])));
}

// With the option off there is no watcher, not even an inotify descriptor.
void TestSweepRest::noWatcherWhileOff()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const int before = inotifyDescriptors();
    SweepController controller(FileSystem::system(), nullptr);
    controller.setWatchedFolders({root.path().toStdString()});
    QVERIFY(!controller.moveAtOnce());
    QCOMPARE(inotifyDescriptors(), before);
    controller.setMoveAtOnce(true);
    QCOMPARE(inotifyDescriptors(), before + 1);
    controller.setMoveAtOnce(false);
    QCOMPARE(inotifyDescriptors(), before);
}

// A folder the kernel will not watch is said once in the error log, however
// often the tick tries again; the interval alone sweeps it.
void TestSweepRest::refusedNoticesSaidOnce()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const std::string watch = root.path().toStdString();
    InotifyCalls calls = InotifyCalls::system();
    calls.addWatch = [](int, const char*, uint32_t) {
        errno = ENOSPC;
        return -1;
    };
    SweepController controller(FileSystem::system(), nullptr);
    QSignalSpy errors(&controller, &SweepController::errorLines);
    controller.setWatchedFolders({watch});
    controller.setMoveAtOnce(true, calls);
    for (int tick = 0; tick < 3; ++tick)
        controller.recheckWatches();
    QCOMPARE(errors.size(), 1);
    const auto lines = errors.at(0).at(0).value<std::vector<std::string>>();
    QCOMPARE(lines.size(), size_t(1));
    QVERIFY2(lines[0].starts_with("error: " + watch + "  gets no change notices (") && lines[0].ends_with(
                 "): moved at each interval until it gets them again"),
             lines[0].c_str());
}

QTEST_GUILESS_MAIN(TestSweepRest)
#include "tst_sweeprest.moc"
