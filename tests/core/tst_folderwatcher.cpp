// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/FolderWatcher.h"

#include "platform/posix/Completion.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// The kernel's calls, with a few a row can make refuse or disturb.
struct Kernel {
    // Looked up by the exact string given to addWatch, so a key must be spelled as the path in
    // setFolders.
    std::map<std::string, int> refused; // path -> errno of inotify_add_watch
    int initError = 0;
    // Used up by the first read that brings events.
    bool overflowNext = false;
    // Counts the refused attempts and the one for the fence as well.
    int adds = 0;
    std::map<std::string, uint32_t> masks; // the last mask asked for each path

    // The returned calls hold a pointer to this object, so it must stay in place and outlive the
    // watcher that uses them. Calls not replaced here remain the system's.
    InotifyCalls calls()
    {
        InotifyCalls real = InotifyCalls::system();
        InotifyCalls calls = real;
        calls.init = [this, real](int flags) {
            if (initError != 0) {
                // Keeps the convention of the real call: -1 with the reason in errno.
                errno = initError;
                return -1;
            }
            return real.init(flags);
        };
        calls.addWatch = [this, real](int fd, const char* path, uint32_t mask) {
            // Counted and noted before the refusal is looked up, so a row can also see attempts
            // that failed.
            ++adds;
            masks[path] = mask;
            if (const auto found = refused.find(path); found != refused.end()) {
                errno = found->second;
                return -1;
            }
            return real.addWatch(fd, path, mask);
        };
        // What the kernel says when its queue was full: the events read are
        // replaced by one IN_Q_OVERFLOW.
        calls.read = [this, real](int fd, void* buffer, size_t size) {
            const ssize_t got = real.read(fd, buffer, size);
            // An empty or failed read passes through and leaves the overflow pending; otherwise it
            // would be spent without any event being lost.
            if (!overflowNext || got <= 0)
                return got;
            overflowNext = false;
            // Zeroed, so len is 0 and no name follows the event. The watch descriptor is -1
            // because an overflow belongs to no single watch. The buffer has room: a read that
            // returned something held at least one whole event.
            inotify_event event {};
            event.wd = -1;
            event.mask = IN_Q_OVERFLOW;
            std::memcpy(buffer, &event, sizeof event);
            return ssize_t(sizeof event);
        };
        return calls;
    }
};

// A name outside the table makes at() throw, so a misspelt script stops instead of comparing with
// a wrong number. A row that uses another errno needs an entry here.
int errnoNamed(const QString& name)
{
    static const std::map<QString, int> names {
        {"ENOSPC", ENOSPC}, {"EMFILE", EMFILE}, {"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"EACCES", EACCES}};
    return names.at(name);
}

} // namespace

class TestFolderWatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void watchSetLife_data();
    void watchSetLife();
};

// Each row is a script of steps on folders under a fresh temporary folder.
// A folder "fence" is always followed: a file written there is noticed after
// everything written before it, which shows that a folder got no notice.
void TestFolderWatcher::watchSetLife_data()
{
    QTest::addColumn<QStringList>("steps");
    // The adjacent literals of a long script are joined before the split, so a line that is
    // continued must end in ';' or two steps would run into one.
    const auto row = [](const char* name, const char* script) {
        QTest::newRow(name) << QString::fromLatin1(script).split(u';', Qt::SkipEmptyParts);
    };
    row("added", "mkdir a; set a; followed a; write a/x; changed a");
    row("a burst of files is one notice", "mkdir a; set a; burst a 50; once a");
    // The two adds are one for the fence and one for a; the repeated sets must contribute none.
    row("set again adds no watch", "mkdir a; set a; set a; set a; adds 2; write a/x; once a");
    row("removed",
        "mkdir a; mkdir b; set a b; set b; unfollowed a; followed b; write a/x; quiet a; write b/y; changed b");
    // Three attempts fail before the folder exists, yet the failure is said once. When the folder
    // is found at last, a change is reported without a write, since files may have come before the
    // watch did.
    row("missing at first",
        "set a; unfollowed a; failed a ENOENT; recheck; set a; failed a ENOENT; mkdir a; recheck;"
        "followed a; changed a; write a/x; changed a");
    row("not a folder", "write f; set f; unfollowed f; failed f ENOTDIR");
    row("deleted and re-created",
        "mkdir a; set a; rmtree a; unfollowed a; failed a ENOENT; mkdir a; recheck;"
        "followed a; changed a; write a/x; changed a");
    // Nothing between rmtree and mkdir waits for a notice, so the watcher learns of the loss when
    // the path already names a new folder.
    row("replaced before the notice is read",
        "mkdir a; set a; write a/x; rmtree a; mkdir a; changed a; followed a;"
        "write a/y; changed a");
    row("renamed away",
        "mkdir a; set a; rename a c; unfollowed a; failed a ENOENT; write c/x; quiet a; mkdir a;"
        "recheck; followed a; changed a; write a/y; changed a");
    // An inotify watch stays with the folder and not with its path, so the old one now sits on
    // q/a. A write there must not be told as a change of p/a.
    row("its parent renamed",
        "mkdir p; mkdir p/a; set p/a; rename p q; mkdir p; mkdir p/a; recheck; followed p/a;"
        "changed p/a; write q/a/x; quiet p/a; write p/a/y; changed p/a");
    // Both paths lead to one folder, for which inotify gives one watch descriptor. An event must
    // therefore be told for both, and dropping l must not take away the watch that a still needs.
    row("two paths to one folder",
        "mkdir a; link l a; set a l; write a/x; changed a; changed l; set a; followed a;"
        "unfollowed l; write a/y; changed a");
    row("notices refused",
        "mkdir a; mkdir b; refuse a ENOSPC; set a b; unfollowed a; followed b; failed a ENOSPC;"
        "recheck; set a b; recheck; failed a ENOSPC; write b/x; changed b;"
        "allow a; recheck; followed a; changed a; write a/y; changed a");
    // The fence fails here too. Its failure has to be named in the script, or the check at the end
    // of watchSetLife would reject it.
    row("no notice queue",
        "noinit EMFILE; mkdir a; mkdir b; set a b; unfollowed a; failed a EMFILE; failed b EMFILE;"
        "failed fence EMFILE; recheck; failed a EMFILE; init; recheck; followed a; followed b; write b/x; changed b");
    // The files are written before the folder is set, so the first notice can come from the
    // removals alone. Removing a/x stays quiet; removing the marker beside it does not.
    row("a download's marker goes away",
        "mkdir a; write a/x; write a/x.aria2; write a/y.part; set a; remove a/x; quiet a;"
        "remove a/x.aria2; changed a; rename a/y.part a/y; changed a");
    row("queue overflow", "mkdir a; set a; overflow; write a/x; all; followed a; write a/y; changed a");
    // Unlike the earlier row there is no recheck after mkdir: the watcher has to find the returned
    // folder by itself.
    row("deleted and re-created, followed at once",
        "mkdir a; set a; rmtree a; unfollowed a; failed a ENOENT; mkdir a; followed a; changed a;"
        "write a/x; changed a; rmtree a; failedagain a ENOENT; mkdir a; followed a; write a/y; changed a");
    row("renamed away and re-created, followed at once",
        "mkdir a; set a; rename a c; unfollowed a; failed a ENOENT; write c/x; quiet a; mkdir a; followed a;"
        "changed a; write a/y; changed a; rename a d; failedagain a ENOENT; rename c a; followed a; write a/z; changed a");
    // While a/y.part is there the watch also asks for departures, but the removal of the ordinary
    // a/x must still give no notice.
    row("departures watched only beside a marker",
        "mkdir a; write a/x; set a; departures a off; write a/y.part; changed a; departures a on; remove a/x; quiet a;"
        "remove a/y.part; changed a; departures a off");
    row("a marker there at first",
        "mkdir a; write a/.~lock.x.odt#; write a/x.odt; set a; departures a on; remove a/.~lock.x.odt#; changed a;"
        "whole a/x.odt; departures a off");
    // x is written outside the followed folder, so the rename is the first that a sees of it,
    // while a/y is written under its final name.
    row("renamed in is whole, written in place is not",
        "mkdir a; set a; write x; rename x a/x; changed a; whole a/x; write a/y; changed a; unwhole a/y");
    row("a browser's partial renamed to its name",
        "mkdir a; set a; write a/m.zip; write a/m.Ab1.zip.part; changed a; departures a on; rename a/m.Ab1.zip.part a/m.zip;"
        "changed a; whole a/m.zip");
    // The same kind of rename as in the row before, but the verdict is the opposite: here the file
    // was written inside a under a temporary name and given old times.
    row("a copy's temporary renamed in is not whole",
        "mkdir a; set a; write a/.y.Ab12Cd; oldtimes a/.y.Ab12Cd; changed a; departures a on; rename a/.y.Ab12Cd a/y;"
        "changed a; unwhole a/y");
    row("an aria2 download's control file removed",
        "mkdir a; write a/big.iso; write a/big.iso.aria2; set a; remove a/big.iso.aria2; changed a; whole a/big.iso");
    // Mounted before set, so the watch is on the tmpfs. After umount the path names the plain
    // folder beneath, which must be followed without a recheck.
    row("unmounted",
        "mkdir a; mount a; set a; write a/x; changed a; umount a; changed a; followed a; write a/y;"
        "changed a");
}

void TestFolderWatcher::watchSetLife()
{
    QFETCH(QStringList, steps);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = dir.path().toStdString() + "/";
    QVERIFY(QDir(dir.path()).mkdir("fence"));

    // Declared before the watcher, which calls into it, and so destroyed after it.
    Kernel kernel;
    FolderWatcher watcher(kernel.calls());
    CompletionEvidence evidence;
    watcher.setEvidence(&evidence);
    std::vector<std::string> changed;
    std::vector<std::pair<std::string, std::string>> failed, expected;
    int all = 0;
    connect(&watcher, &FolderWatcher::folderChanged, [&](const std::string& folder) { changed.push_back(folder); });
    connect(&watcher, &FolderWatcher::allChanged, [&] { ++all; });
    connect(&watcher, &FolderWatcher::watchFailed,
            [&](const std::string& folder, const std::string& reason) { failed.emplace_back(folder, reason); });
    // Compares whole strings, so a signal must carry the folder exactly as it was set.
    const auto count = [&](const std::string& folder) { return std::count(changed.begin(), changed.end(), folder); };
    // Dropping the notices already seen makes a later "changed" wait for a new one.
    const auto forget = [&](const std::string& folder) {
        changed.erase(std::remove(changed.begin(), changed.end(), folder), changed.end());
    };
    std::vector<std::string> mounted;
    // Runs on a failed check or a skip too, and before dir is removed, so no mount is left inside
    // it. MNT_DETACH works even while the mount is busy.
    const auto unmountAll = qScopeGuard([&] {
        for (const std::string& at : mounted)
            umount2(at.c_str(), MNT_DETACH);
    });
    // Gives every fence file a new name: "1", "2" and so on.
    int fences = 0;
    // The file is closed on return, so one call creates, fills and closes it.
    const auto write = [](const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::WriteOnly) && file.write("data") == 4;
    };
    // Milliseconds, and an upper limit: the waiting macros return once their condition holds. They
    // also run the event loop, which steps that merely touch files do not, so several such steps
    // can pass before the watcher hears of the first.
    constexpr int deadline = 10000;

    for (const QString& step : steps) {
        // simplified() removes the blank left after ';', without which words[0] would be empty.
        const QStringList words = step.simplified().split(u' ');
        const QString& verb = words[0];
        // Built for every verb, also where the word is no path: for "adds 2" this is root + "2"
        // and goes unused.
        const std::string a = words.size() > 1 ? root + words[1].toStdString() : std::string();
        const std::string b = words.size() > 2 ? root + words[2].toStdString() : std::string();
        const QByteArray where = step.toUtf8();
        if (verb == "set") {
            std::vector<std::string> folders {root + "fence"};
            for (qsizetype i = 1; i < words.size(); ++i)
                folders.push_back(root + words[i].toStdString());
            watcher.setFolders(folders);
        } else if (verb == "mkdir") {
            QVERIFY2(QDir().mkdir(QString::fromStdString(a)), where);
        } else if (verb == "rmtree") {
            QVERIFY2(QDir(QString::fromStdString(a)).removeRecursively(), where);
        } else if (verb == "remove") {
            QVERIFY2(::unlink(a.c_str()) == 0, where);
        } else if (verb == "rename") {
            QVERIFY2(::rename(a.c_str(), b.c_str()) == 0, where);
        } else if (verb == "link") {
            // The new link comes first in the script but second in the call: "link l a" makes l
            // point to a.
            QVERIFY2(::symlink(b.c_str(), a.c_str()) == 0, where);
        } else if (verb == "write") {
            QVERIFY2(write(a), where);
        } else if (verb == "burst") {
            for (int i = 0; i < words[2].toInt(); ++i)
                QVERIFY2(write(a + "/" + std::to_string(i)), where);
        } else if (verb == "recheck") {
            watcher.recheck();
        } else if (verb == "changed") {
            QTRY_VERIFY2_WITH_TIMEOUT(count(a) > 0, where, deadline);
            forget(a);
        } else if (verb == "once" || verb == "quiet") {
            // Whatever was written before the fence has been read once the fence is.
            const std::string fence = root + "fence";
            // The kernel queues events in order, so anything written to a earlier has been read
            // when the fence is reported. That allows an exact count without a fixed wait: 1 for
            // "once", 0 for "quiet".
            QVERIFY2(write(fence + "/" + std::to_string(++fences)), where);
            QTRY_VERIFY2_WITH_TIMEOUT(count(fence) > 0, where, deadline);
            QCOMPARE(count(a), verb == "once" ? 1 : 0);
            forget(a);
            forget(fence);
        } else if (verb == "followed") {
            QTRY_VERIFY2_WITH_TIMEOUT(watcher.isFollowed(a), where, deadline);
        } else if (verb == "unfollowed") {
            QTRY_VERIFY2_WITH_TIMEOUT(!watcher.isFollowed(a), where, deadline);
        } else if (verb == "failed") {
            // Said once for the folder and reason, however often it was tried since.
            const std::pair<std::string, std::string> failure {a, FolderWatcher::reason(errnoNamed(words[2]))};
            // Waits for the first report, then demands that there is no second. The pair is kept
            // for the check after the loop.
            QTRY_VERIFY2_WITH_TIMEOUT(std::count(failed.begin(), failed.end(), failure) > 0, where, deadline);
            QCOMPARE(std::count(failed.begin(), failed.end(), failure), 1);
            expected.push_back(failure);
        } else if (verb == "failedagain") {
            // A folder lost, followed again and lost again is said once more.
            const std::pair<std::string, std::string> failure {a, FolderWatcher::reason(errnoNamed(words[2]))};
            // Needs an earlier "failed" step for the same folder and reason, which gave the first
            // of the two and listed the pair as expected.
            QTRY_VERIFY2_WITH_TIMEOUT(std::count(failed.begin(), failed.end(), failure) == 2, where, deadline);
        } else if (verb == "departures") {
            const bool on = words[2] == "on";
            // A path never asked for gets an entry of 0 here and so counts as "off".
            QTRY_VERIFY2_WITH_TIMEOUT(bool(kernel.masks[a] & FolderWatcher::departureMask) == on, where, deadline);
        } else if (verb == "oldtimes") {
            // Access time first, then modification time. The change time cannot be set this way;
            // the kernel moves it to the present.
            const timespec old[2] = {{978307200, 0}, {978307200, 0}};
            QVERIFY2(utimensat(AT_FDCWD, a.c_str(), old, 0) == 0, where);
        } else if (verb == "whole" || verb == "unwhole") {
            struct stat st {};
            QVERIFY2(lstat(a.c_str(), &st) == 0, where);
            // judge is given the file's status and the time, but no path. It is asked once,
            // without waiting, so the script must first wait for the notice with "changed".
            QCOMPARE(evidence.judge(st, RestClock::now()).whole, verb == "whole");
        } else if (verb == "adds") {
            QCOMPARE(kernel.adds, words[1].toInt());
        } else if (verb == "refuse") {
            kernel.refused[a] = errnoNamed(words[2]);
        } else if (verb == "allow") {
            kernel.refused.erase(a);
        } else if (verb == "noinit") {
            kernel.initError = errnoNamed(words[1]);
        } else if (verb == "init") {
            kernel.initError = 0;
        } else if (verb == "overflow") {
            kernel.overflowNext = true;
        } else if (verb == "all") {
            QTRY_VERIFY2_WITH_TIMEOUT(all > 0, where, deadline);
            all = 0;
        } else if (verb == "mount") {
            // A skip ends the whole row, so the steps after it are not run.
            if (geteuid() != 0)
                QSKIP("needs root, to mount a small tmpfs");
            if (mount("tmpfs", a.c_str(), "tmpfs", 0, "size=1m") != 0)
                QSKIP("cannot mount a tmpfs here");
            // Noted after the mount succeeded, so the guard has nothing to undo for a failed one.
            mounted.push_back(a);
        } else if (verb == "umount") {
            // Without MNT_DETACH this fails on a busy mount, so it also shows that the watch does
            // not hold the file system.
            QVERIFY2(umount2(a.c_str(), 0) == 0, where);
            mounted.erase(std::remove(mounted.begin(), mounted.end(), a), mounted.end());
        } else {
            // An unknown verb fails the row, so a misspelt step cannot pass unnoticed.
            QFAIL(where.constData());
        }
    }
    // No failure is said but those the row expects.
    for (const auto& failure : failed)
        QVERIFY2(std::count(expected.begin(), expected.end(), failure) > 0,
                 (failure.first + ": " + failure.second).c_str());
}

// Gives the case a QCoreApplication, whose event loop the waits need, and requires no display.
QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
