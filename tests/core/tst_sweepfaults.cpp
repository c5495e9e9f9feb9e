// SPDX-License-Identifier: GPL-3.0-or-later
// The real sweep on real folders while things go wrong around it: watched
// folders and target folders that vanish or change kind between or during
// sweeps, and file names that only a byte-exact path survives.
#include "mover/Sweep.h"
#include "tests/core/FileSystemTesting.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QTemporaryDir>
#include "tests/core/SweepTestSupport.h"
#include "tests/core/Unprivileged.h"

#include <QTest>
#include <algorithm>
#include <dirent.h>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Files by raw path: names here need not be valid UTF-8, so no QString on the way.
void writeFile(const std::string& file, const std::string& bytes)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, file.c_str());
    QCOMPARE(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
}

std::optional<std::string> readFile(const std::string& file)
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(n));
    close(fd);
    return bytes;
}

// Qt cannot name what is not valid UTF-8, so its temporary folders leave such entries behind.
void removeTree(const std::string& folder)
{
    nftw(
        folder.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// The system's file system with a fault let loose at a chosen moment of a sweep.
class FaultyFileSystem final : public fstest::OnePatternFileSystem {
public:
    std::function<void(const std::string& pattern)> beforeSearch;
    std::function<void()> afterMove;

    std::unique_ptr<DirectorySearch> findFirst(const std::string& pattern) override
    {
        if (beforeSearch)
            beforeSearch(pattern);
        std::unique_ptr<DirectorySearch> search = fstest::findFirst(FileSystem::system(), pattern);
        if (!search)
            return search;
        return std::make_unique<Search>(std::move(search), afterMove);
    }

private:
    class Search final : public DirectorySearch {
    public:
        Search(std::unique_ptr<DirectorySearch> inner, const std::function<void()>& afterMove)
            : m_inner(std::move(inner))
            , m_afterMove(afterMove)
        {
        }
        bool next() override { return m_inner->next(); }
        std::string_view name() const override { return m_inner->name(); }
        MoveOutcome moveTo(const std::string& targetFolder, bool knownFailure, StopFlag stop, OnClash onClash) override
        {
            const MoveOutcome moved = m_inner->moveTo(targetFolder, knownFailure, stop, onClash);
            if (m_afterMove)
                m_afterMove();
            return moved;
        }

    private:
        std::unique_ptr<DirectorySearch> m_inner;
        const std::function<void()>& m_afterMove;
    };
};

} // namespace

class TestSweepFaults final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void watchedDirectoryFaults_data();
    void watchedDirectoryFaults();
    void targetFolderVanishes_data();
    void targetFolderVanishes();
    void oddNames_data();
    void oddNames();
    void errorReasons_data();
    void errorReasons();
    void treeOverOpenFileLimit_data();
    void treeOverOpenFileLimit();
    void keepBothLongNameAcross_data();
    void keepBothLongNameAcross();
    void certainFailureFirst_data();
    void certainFailureFirst();
};

void TestSweepFaults::watchedDirectoryFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("removed") << "removed";
    QTest::newRow("replaced by a file") << "file";
    QTest::newRow("replaced by a FIFO") << "fifo";
    QTest::newRow("replaced by a dangling link") << "link";
    QTest::newRow("unreadable") << "unreadable";
}

// Between two sweeps a watched directory goes wrong: the sweep writes nothing
// for it, hangs on nothing, and still sweeps the other directory; once the
// directory is back, its files move again.
void TestSweepFaults::watchedDirectoryFaults()
{
    QFETCH(QString, fault);
    TAVREL_RUN_UNPRIVILEGED_IF(fault == u"unreadable"); // chmod 000 does not keep root out of a folder
    QTemporaryDir root;
    const std::string broken = root.path().toStdString() + "/broken", other = root.path().toStdString() + "/other",
                      target = root.path().toStdString() + "/target";
    for (const std::string& folder : {broken, other, target})
        QCOMPARE(mkdir(folder.c_str(), 0755), 0);
    writeFile(broken + "/a.txt", "a");
    writeFile(other + "/b.txt", "b");
    const watchedDirectories rules{{{{"*", target}}, broken}, {{{"*", target}}, other}};
    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(report.log.size(), size_t(2));

    writeFile(broken + "/stays.txt", "stays");
    if (fault == u"unreadable") {
        QCOMPARE(chmod(broken.c_str(), 0), 0);
    } else {
        QVERIFY(QDir(QString::fromStdString(broken)).removeRecursively());
        if (fault == u"file")
            writeFile(broken, "not a folder");
        else if (fault == u"fifo")
            QCOMPARE(mkfifo(broken.c_str(), 0644), 0);
        else if (fault == u"link")
            QCOMPARE(symlink("nowhere", broken.c_str()), 0);
    }
    writeFile(other + "/c.txt", "c");
    report.clear();
    sweep.TimerCheck_Timer(rules, true, true);
    sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(report.log, std::vector<std::string>{moveLine(other + "/c.txt", target + "/c.txt")});
    QCOMPARE(report.errors, std::vector<std::string>{});
    QCOMPARE(entries(target), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    if (fault == u"unreadable") {
        QCOMPARE(chmod(broken.c_str(), 0755), 0);
    } else {
        QCOMPARE(unlink(broken.c_str()), fault == u"removed" ? -1 : 0);
        QCOMPARE(mkdir(broken.c_str(), 0755), 0);
        writeFile(broken + "/stays.txt", "stays");
    }
    report.clear();
    sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(report.log, std::vector<std::string>{moveLine(broken + "/stays.txt", target + "/stays.txt")});
    QCOMPARE(readFile(target + "/stays.txt"), std::optional<std::string>("stays"));
}

void TestSweepFaults::targetFolderVanishes_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("across");
    for (const bool across : {false, true}) {
        const char* where = across ? ", across file systems" : "";
        QTest::addRow("between sweeps%s", where) << "sweeps" << across;
        QTest::addRow("between two rules%s", where) << "rules" << across;
        QTest::addRow("between two files of a rule%s", where) << "files" << across;
    }
}

// The target folder goes away (renamed, or deleted with what it held) after a
// first file was moved into it: the next file's move fails, one error line
// says so, the file stays whole at its source and moves once the folder is back.
void TestSweepFaults::targetFolderVanishes()
{
    QFETCH(QString, moment);
    QFETCH(bool, across);
    QTemporaryDir root;
    const auto there = targetRoot(across);
    if (!there)
        QSKIP("no second file system");
    const std::string first = root.path().toStdString() + "/first", second = root.path().toStdString() + "/second",
                      target = there->path().toStdString() + "/target", gone = there->path().toStdString() + "/gone";
    for (const std::string& folder : {first, second, target})
        QCOMPARE(mkdir(folder.c_str(), 0755), 0);
    const watchedDirectories rules{{{{"*", target}}, first}, {{{"*", target}}, second}};
    FaultyFileSystem fs;
    Recorder report;
    Sweep sweep(fs, report);
    const auto vanish = [&] { QCOMPARE(rename(target.c_str(), gone.c_str()), 0); };

    writeFile(first + "/one", "one");
    if (moment == u"sweeps") {
        sweep.TimerCheck_Timer(rules, true, true);
        vanish();
        writeFile(second + "/two", "two");
        sweep.TimerCheck_Timer(rules, true, true);
    } else if (moment == u"rules") {
        writeFile(second + "/two", "two");
        fs.beforeSearch = [&](const std::string& pattern) {
            if (pattern.starts_with(second) && exists(target))
                vanish();
        };
        sweep.TimerCheck_Timer(rules, true, true);
    } else {
        // Both files in one rule, whose search keeps the target folder open: deleted, it takes no more.
        writeFile(first + "/two", "two");
        fs.afterMove = [&] {
            if (exists(target))
                QVERIFY(QDir(QString::fromStdString(target)).removeRecursively());
        };
        sweep.TimerCheck_Timer(rules, true, true);
    }
    fs.beforeSearch = {};
    fs.afterMove = {};
    QCOMPARE(report.log.size(), size_t(1));
    QCOMPARE(report.errors.size(), size_t(1));
    QVERIFY(sweep.lastWasError());
    // Which file came first is the listing's choice when both are in one folder.
    std::string stayedName = "two";
    if (moment == u"files" && exists(first + "/one"))
        stayedName = "one";
    const std::string stayed = (moment == u"files" ? first : second) + "/" + stayedName;
    QCOMPARE(report.errors.front(), errorLine(stayed, target + "/" + stayedName, "the folder is missing"));
    QCOMPARE(readFile(stayed), std::optional<std::string>(stayedName));
    if (moment != u"files")
        QCOMPARE(readFile(gone + "/one"), std::optional<std::string>("one"));
    // Deleted, the folder took the first file with it; renamed, it still holds it.
    std::vector<std::string> left{"gone"};
    if (moment == u"files")
        left.clear();
    QCOMPARE(entries(there->path().toStdString()), left);

    report.clear();
    sweep.TimerCheck_Timer(rules, true, true);
    QVERIFY(report.log.empty() && report.errors.empty());
    QCOMPARE(mkdir(target.c_str(), 0755), 0);
    sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(report.log, std::vector<std::string>{moveLine(stayed, target + "/" + stayedName)});
    QVERIFY(report.errors.empty());
    QCOMPARE(entries(target), std::vector<std::string>{stayedName});
    QCOMPARE(readFile(target + "/" + stayedName), std::optional<std::string>(stayedName));
}

void TestSweepFaults::oddNames_data()
{
    QTest::addColumn<bool>("across");
    QTest::newRow("same file system") << false;
    QTest::newRow("across file systems") << true;
}

// Under a rule "*" every name moves byte for byte, in folders with odd names too,
// and the log line holds the paths exactly.
void TestSweepFaults::oddNames()
{
    QFETCH(bool, across);
    QTemporaryDir root;
    const auto there = targetRoot(across);
    if (!there)
        QSKIP("no second file system");
    const std::vector<std::string> names{
        "with space.txt", " leading space", "trailing space ", "'single quotes'", "\"double quotes\"",
        "line\nbreak", "carriage\rreturn", "tab\there", "-rf", "--", "-", "--help=x",
        "\xff\xfe not UTF-8", "latin-1 caf\xe9", "caf\xc3\xa9 UTF-8", "back\\slash", "star*", "question?",
        "[brackets]", "$HOME", "`ticks`", "semi;colon", "a|pipe", "%s%n", ".tavrel-part", "...",
        std::string(255, 'x')};
    const std::string watched = root.path().toStdString() + "/watched *?[x] 'q' \"dq\"\n -x \xff",
                      target = there->path().toStdString() + "/-- target \xfe\nend";
    QCOMPARE(mkdir(watched.c_str(), 0755), 0);
    QCOMPARE(mkdir(target.c_str(), 0755), 0);
    const struct Cleanup {
        std::string a, b;
        ~Cleanup()
        {
            removeTree(a);
            removeTree(b);
        }
    } cleanup{watched, target};
    for (const std::string& name : names)
        writeFile(watched + "/" + name, "content of " + name);

    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    sweep.TimerCheck_Timer({{{{"*", target}}, watched}}, true, true);
    QCOMPARE(report.errors, std::vector<std::string>{});
    std::vector<std::string> expectedLog;
    for (const std::string& name : names)
        expectedLog.push_back(moveLine(watched + "/" + name, target + "/" + name));
    std::sort(expectedLog.begin(), expectedLog.end());
    std::sort(report.log.begin(), report.log.end());
    QCOMPARE(report.log, expectedLog);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(entries(target), sorted);
    QCOMPARE(entries(watched), std::vector<std::string>{});
    for (const std::string& name : names)
        QVERIFY2(readFile(target + "/" + name) == "content of " + name, name.c_str());
}

void TestSweepFaults::errorReasons_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("name taken") << "taken" << "the name is taken";
    QTest::newRow("target folder missing") << "missing" << "the folder is missing";
    QTest::newRow("drive full") << "full" << "no room on the drive";
    QTest::newRow("target folder not writable") << "read-only" << "no permission";
    QTest::newRow("another user's file across file systems") << "foreign" << "in use by a program that cannot be checked";
    QTest::newRow("the rule's target is the watched folder itself") << "own folder" << "already there";
    QTest::newRow("the rule's target is the watched folder itself, keep both") << "own folder, keep both"
                                                                              << "already there";
    QTest::newRow("FIFO across file systems") << "fifo" << "not a movable kind of entry";
    QTest::newRow("link across file systems") << "link" << "not a movable kind of entry";
    QTest::newRow("folder across file systems") << "folder" << "not a movable kind of entry";
}

// Each cause made for real on real folders gives its one error line with its
// reason, and the entry stays where it was. (A target folder deleted while a
// rule holds it open: targetFolderVanishes.)
void TestSweepFaults::errorReasons()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    const bool across = fault == u"foreign" || fault == u"fifo" || fault == u"link" || fault == u"folder";
    const bool needsRoot = fault == u"full" || fault == u"foreign";
    if (needsRoot && geteuid() != 0)
        QSKIP("needs root, to mount a tmpfs or own a file of another user");
    QTemporaryDir root;
    const auto there = targetRoot(across);
    if (!there)
        QSKIP("no second file system");
    // Open to the unprivileged user that some rows run as.
    QCOMPARE(chmod(root.path().toLocal8Bit().constData(), 0777), 0);
    QCOMPARE(chmod(there->path().toLocal8Bit().constData(), 0777), 0);
    const std::string watched = root.path().toStdString() + "/watched";
    const std::string target = there->path().toStdString() + "/target";
    QCOMPARE(mkdir(watched.c_str(), 0777), 0);
    QCOMPARE(chmod(watched.c_str(), 0777), 0);
    std::string name = "f.txt";
    const struct Unmount {
        std::string at;
        ~Unmount()
        {
            if (!at.empty())
                umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{fault == u"full" ? target : std::string()};
    if (fault != u"missing") {
        QCOMPARE(mkdir(target.c_str(), 0777), 0);
        QCOMPARE(chmod(target.c_str(), fault == u"read-only" ? 0555 : 0777), 0);
    }
    if (fault == u"full" && mount("tmpfs", target.c_str(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("cannot mount a tmpfs here");
    if (fault == u"fifo") {
        QCOMPARE(mkfifo((watched + "/" + name).c_str(), 0644), 0);
    } else if (fault == u"link") {
        QCOMPARE(symlink("elsewhere", (watched + "/" + name).c_str()), 0);
    } else if (fault == u"folder") {
        name = "photos";
        QCOMPARE(mkdir((watched + "/" + name).c_str(), 0755), 0);
    } else {
        writeFile(watched + "/" + name, fault == u"full" ? std::string(256 * 1024, 'x') : std::string("new"));
        QCOMPARE(chmod((watched + "/" + name).c_str(), 0644), 0);
    }
    if (fault == u"taken")
        writeFile(target + "/" + name, "old");
    // As root the file stays root's; the sweep then runs as another user, who can read it but not lease it.
    TAVREL_RUN_UNPRIVILEGED_IF(fault == u"read-only" || fault == u"foreign");

    FaultyFileSystem fs;
    Recorder report;
    Sweep sweep(fs, report);
    if (fault == u"own folder, keep both")
        sweep.setOnClash(OnClash::KeepBoth);
    const std::string ruleTarget = fault.startsWith(u"own folder") ? watched : target;
    const watchedDirectories rules{{{{"*", ruleTarget}}, watched}};
    sweep.TimerCheck_Timer(rules, true, true);
    QVERIFY(report.log.empty());
    QCOMPARE(report.errors, std::vector<std::string>{errorLine(watched + "/" + name, ruleTarget + "/" + name,
                                                                reason.toStdString())});
    QVERIFY(exists(watched + "/" + name));
}

void TestSweepFaults::treeOverOpenFileLimit_data()
{
    QTest::addColumn<int>("hard"); // the hard open-file limit; the soft one is 1,024
    QTest::addColumn<bool>("moves");
    QTest::newRow("hard limit 4096: raised at start-up, the folder moves") << 4096 << true;
    QTest::newRow("hard limit 1024: the folder stays, one error line") << 1024 << false;
}

// A folder of 800 files under the usual soft limit of 1,024: with the soft
// limit raised to the hard one, as the program does at start-up, it moves;
// where even the hard limit is too low it stays, with one error line over
// many sweeps, which says why: too many files to check. The limits are set
// in a child, as lowering them is for good.
void TestSweepFaults::treeOverOpenFileLimit()
{
    QFETCH(int, hard);
    QFETCH(bool, moves);
    rlimit now {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &now), 0);
    if (geteuid() != 0 && now.rlim_max != RLIM_INFINITY && now.rlim_max < rlim_t(hard))
        QSKIP("the hard open-file limit is too low here, and only root may raise it");
    QTemporaryDir watched, target;
    const std::string tree = watched.path().toStdString() + "/Album";
    QCOMPARE(mkdir(tree.c_str(), 0755), 0);
    for (int i = 0; i < 800; ++i)
        writeFile(tree + "/track" + std::to_string(i) + ".flac", "x");
    const watchedDirectories rules{{{{"*", target.path().toStdString()}}, watched.path().toStdString()}};

    std::fflush(nullptr);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        rlimit limit{1024, rlim_t(hard)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(100);
        limit.rlim_cur = limit.rlim_max; // as at start-up
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(101);
        Recorder report;
        Sweep sweep(FileSystem::system(), report);
        for (int i = 0; i < 3; ++i)
            sweep.TimerCheck_Timer(rules, false, false);
        // 100 more when an error line gives another reason than the real one.
        const bool reasonRight = std::all_of(report.errors.begin(), report.errors.end(), [](const std::string& line) {
            return line.ends_with("(too many files to check)");
        });
        _exit(int(std::min<size_t>(report.errors.size(), 9) + 10 * std::min<size_t>(report.log.size(), 9))
              + (reasonRight ? 0 : 100));
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QVERIFY2(WEXITSTATUS(status) < 100, "the folder's error line does not say \"too many files to check\"");
    const int errors = WEXITSTATUS(status) % 10, moved = WEXITSTATUS(status) / 10 % 10;
    QCOMPARE(moved, moves ? 1 : 0);
    QCOMPARE(errors, moves ? 0 : 1);
    QCOMPARE(access((tree + "/track799.flac").c_str(), F_OK) == 0, !moves);
    QCOMPARE(access((target.path().toStdString() + "/Album/track799.flac").c_str(), F_OK) == 0, moves);
}

void TestSweepFaults::keepBothLongNameAcross_data()
{
    QTest::addColumn<bool>("everyNumberTaken");
    QTest::newRow("the name taken: it arrives under a shortened numbered name") << false;
    QTest::newRow("every numbered name taken: it stays, nothing copied") << true;
}

// Keep both across file systems with a 252-byte name, whose numbered names
// must be shortened to fit: over several sweeps at most one copy is made and
// at most one line is written, a move or an error.
void TestSweepFaults::keepBothLongNameAcross()
{
    QFETCH(bool, everyNumberTaken);
    QTemporaryDir watched;
    const auto there = targetRoot(true);
    if (!there)
        QSKIP("no second file system");
    const std::string name = std::string(248, 'x') + ".bin", target = there->path().toStdString();
    writeFile(watched.path().toStdString() + "/" + name, std::string(64 * 1024, 'n'));
    for (unsigned n = 0; n <= (everyNumberTaken ? keepBothTries : 0); ++n)
        writeFile(target + "/" + keepBothName(name, n), "");
    PosixFileSystem fs;
    int copies = 0;
    fs.setStageHook([&copies](PosixFileSystem::CopyStage reached) {
        copies += reached == PosixFileSystem::CopyStage::TemporaryCreated;
    });
    Recorder report;
    Sweep sweep(fs, report);
    sweep.setOnClash(OnClash::KeepBoth);
    const watchedDirectories rules{{{{"*", target}}, watched.path().toStdString()}};
    for (int i = 0; i < 3; ++i)
        sweep.TimerCheck_Timer(rules, true, true);
    const std::string source = watched.path().toStdString() + "/" + name;
    if (everyNumberTaken) {
        QCOMPARE(copies, 0);
        QVERIFY(report.log.empty());
        QCOMPARE(report.errors, std::vector<std::string>{errorLine(source, target + "/" + name, "the name is taken")});
        QVERIFY(exists(source));
    } else {
        const std::string arrived = target + "/" + std::string(247, 'x') + " (1).bin";
        QCOMPARE(copies, 1);
        QCOMPARE(report.log, std::vector<std::string>{moveLine(source, arrived)});
        QVERIFY(report.errors.empty());
        QCOMPARE(readFile(arrived), std::optional<std::string>(std::string(64 * 1024, 'n')));
        QVERIFY(!exists(source));
    }
}

void TestSweepFaults::certainFailureFirst_data()
{
    QTest::addColumn<QString>("entry"); // "foreign folder", "foreign file" (across), "own folder"
    QTest::addColumn<QString>("folder"); // the watched folder: "sticky" (root's, 1777), "read-only" (the user's, 0555)
    QTest::addColumn<bool>("moves");
    QTest::newRow("another user's folder in a sticky folder") << "foreign folder" << "sticky" << false;
    QTest::newRow("another user's file in a sticky folder, across") << "foreign file" << "sticky" << false;
    QTest::newRow("the user's own folder in a sticky folder") << "own folder" << "sticky" << true;
    QTest::newRow("a folder in a folder the user cannot write") << "own folder" << "read-only" << false;
}

// A move that cannot be is failed before any work: the tree of another
// user's folder in a sticky drop folder is not walked (the walk would stop
// at a file it cannot lease, with another reason), a file is not copied
// (without a lease it would not be tried, with another reason), and a
// folder in a folder the user cannot write is not tested for writers (a
// writer would leave it alone without an error line). Each gives the one
// error line "(no permission)"; the user's own entry still moves.
void TestSweepFaults::certainFailureFirst()
{
    QFETCH(QString, entry);
    QFETCH(QString, folder);
    QFETCH(bool, moves);
    if (geteuid() != 0 && entry.startsWith(u"foreign"))
        QSKIP("needs root, to own entries of another user");
    const passwd* user = Unprivileged::user();
    if (geteuid() == 0 && !user)
        QSKIP("no unprivileged user to sweep as");
    QTemporaryDir root;
    const auto there = targetRoot(entry == u"foreign file");
    if (!there)
        QSKIP("no second file system");
    QCOMPARE(chmod(root.path().toLocal8Bit().constData(), 0777), 0);
    QCOMPARE(chmod(there->path().toLocal8Bit().constData(), 0777), 0);
    const std::string watched = root.path().toStdString() + "/watched";
    const std::string target = there->path().toStdString() + "/target";
    QCOMPARE(mkdir(watched.c_str(), 0755), 0);
    QCOMPARE(mkdir(target.c_str(), 0777), 0);
    QCOMPARE(chmod(target.c_str(), 0777), 0);
    if (folder == u"sticky")
        QCOMPARE(chmod(watched.c_str(), 01777), 0);
    else if (geteuid() == 0)
        QCOMPARE(chown(watched.c_str(), user->pw_uid, user->pw_gid), 0);
    // Made here, before the drop: root's own.
    const std::string name = entry == u"foreign file" ? "planted.bin" : entry == u"foreign folder" ? "planted" : "mine";
    if (entry == u"foreign folder") {
        QCOMPARE(mkdir((watched + "/" + name).c_str(), 0755), 0);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(mkdir((watched + "/" + name + "/d" + std::to_string(i)).c_str(), 0755), 0);
        writeFile(watched + "/" + name + "/readme.txt", "planted");
    } else if (entry == u"foreign file") {
        writeFile(watched + "/" + name, "planted");
    }
    TAVREL_RUN_UNPRIVILEGED();
    std::unique_ptr<Writer> writer;
    if (entry == u"own folder") {
        QCOMPARE(mkdir((watched + "/" + name).c_str(), 0755), 0);
        writeFile(watched + "/" + name + "/notes.txt", "mine");
        if (folder == u"read-only") {
            writer = std::make_unique<Writer>(watched + "/" + name + "/notes.txt");
            QVERIFY(writer->isOpen());
            QCOMPARE(chmod(watched.c_str(), 0555), 0);
        }
    }
    const auto reopen = qScopeGuard([&] { chmod(watched.c_str(), 0755); });

    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    const watchedDirectories rules{{{{"*", target}}, watched}};
    for (int i = 0; i < 2; ++i)
        sweep.TimerCheck_Timer(rules, true, true);
    if (moves) {
        QCOMPARE(report.log, std::vector<std::string>{moveLine(watched + "/" + name, target + "/" + name)});
        QVERIFY(report.errors.empty());
    } else {
        QVERIFY(report.log.empty());
        QCOMPARE(report.errors, std::vector<std::string>{errorLine(watched + "/" + name, target + "/" + name,
                                                                    "no permission")});
        QVERIFY(exists(watched + "/" + name));
    }
}

QTEST_GUILESS_MAIN(TestSweepFaults)
#include "tst_sweepfaults.moc"
