// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/InstanceLock.h"
#include "tests/core/Unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QCryptographicHash>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Has to differ from the user the tests run as, or the files given away would still be the user's
// own.
constexpr uid_t otherUser = 65534; // nobody

// Where the lock lives without a runtime folder, for the home folder given.
QString privateFolder(const QString& home)
{
    // The lock file lies directly in this folder, so a test builds its full path by adding a slash
    // and the lock name.
    return home + QStringLiteral("/.cache/tavrel");
}

// Whether a socket is bound to the abstract name the lock falls back to, seen
// from outside in the kernel's table (a name shows there with a leading '@').
bool abstractNameBound(const std::string& lockName)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    // A table that cannot be opened counts as no such name.
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // For uid 1000 and the name Tavrel_1_1-token the line has to end in "
    // @tavrel-1000-Tavrel_1_1-token". The leading blank is the column separator, so a longer name
    // with the same ending does not match.
    const QByteArray wanted = QByteArray(" @tavrel-") + QByteArray::number(getuid()) + '-' + lockName.c_str();
    for (const QByteArray& line : table.readAll().split('\n'))
        if (line.endsWith(wanted))
            return true;
    return false;
}

// Whether a lock file is held by someone (not by the asker).
bool heldAt(const QString& path)
{
    // A new open gets a lock state of its own, so flock conflicts even with a lock this same
    // process holds through another descriptor. The tests that hold the lock in-process depend on
    // that. A missing file counts as not held.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB makes the question return at once, and only EWOULDBLOCK means that somebody else
    // holds the lock; other errors count as not held. If the call succeeds, the asker itself owns
    // the lock for a moment and has to give it back.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held)
        flock(fd, LOCK_UN);
    close(fd);
    return held;
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and System bring in dot files, sockets and broken links, so leftovers of these kinds
    // show up as well. The fixed order by name lets callers compare whole lists, and a missing
    // folder gives an empty one.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A process of another user that takes every shared place a lock of the user
// `victim` could be looked for in: /tmp/tavrel-<uid> (where nobody has made it
// yet) and the abstract socket names. Killed with the object, its folder removed.
class Squatter final {
public:
    // Forks a child that changes to the other user, takes the places and then reports through a
    // pipe. The constructor returns only once that report has come or the child has ended, so
    // ready() is final from then on.
    Squatter(uid_t squatter, uid_t victim, const std::string& lockName)
        : m_folder("/tmp/tavrel-" + std::to_string(victim))
    {
        int ready[2];
        // Without a pipe there is no child: m_pid stays -1 and ready() stays false.
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            // The group goes first, because after setuid the process no longer has the right to
            // change it. _exit leaves without running the exit handlers the child inherited from
            // the test program.
            if (setgid(squatter) != 0 || setuid(squatter) != 0)
                _exit(1);
            // Tells the parent whether the folder is the child's own work ('m') or could not be
            // made ('r'), for instance because it was there before. Only the former may be removed
            // at the end.
            const char made = mkdir(m_folder.c_str(), 0755) == 0 ? 'm' : 'r';
            const std::string uid = std::to_string(victim);
            // The first form is the one abstractNameBound looks for; the other two are the name
            // without its lock part and the bare lock name.
            for (const std::string& name : {"tavrel-" + uid + "-" + lockName, "tavrel-" + uid, lockName}) {
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un where {};
                where.sun_family = AF_UNIX;
                // The copy starts at the second byte: the zero left in the first is what makes the
                // name abstract, so no file appears for it.
                std::memcpy(where.sun_path + 1, name.data(), name.size());
                // The length has to be exact, since in an abstract name trailing zeros would count
                // as part of it. For the 11 characters of "tavrel-1000" it is 2 + 1 + 11 = 14.
                if (bind(fd, reinterpret_cast<sockaddr*>(&where), socklen_t(sizeof(sa_family_t) + 1 + name.size()))
                        != 0
                    || listen(fd, 8) != 0)
                    _exit(1);
            }
            // Written only after all three names are bound and listening, so the arrival of the
            // byte means that every socket is in place.
            [[maybe_unused]] const ssize_t written = write(ready[1], &made, 1);
            // The descriptors are never closed, so the names stay taken for as long as the child
            // lives. The loop is there because pause returns after a handled signal.
            for (;;)
                pause();
        }
        // The parent has to drop its own writing end, or the read below would wait forever for a
        // child that ended without reporting.
        close(ready[1]);
        char byte = 0;
        // A child that gave up closes the pipe by ending; the read then returns 0 and ready()
        // stays false.
        m_ready = read(ready[0], &byte, 1) == 1;
        m_made = byte == 'm';
        close(ready[0]);
    }
    ~Squatter()
    {
        // The check matters: with -1 as the pid, kill would signal every process the caller has
        // the right to signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Besides collecting the child, this waits until it is really gone, and with it the
            // sockets it held.
            waitpid(m_pid, nullptr, 0);
        }
        if (m_made)
            rmdir(m_folder.c_str());
    }
    bool ready() const { return m_ready; }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    bool m_ready = false;
    // True only if the child created the folder itself; one that was there before is left alone.
    bool m_made = false;
};

} // namespace

// The lock itself, in this process, under a folder of the test's own; then the
// real executable, each run in a private folder so its settings file is its own.
class TestInstance final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The private copy of the program, beside which its tavrel.ini is written.
    QString m_exe;
    // Ends the lock name of every copy started here, so a Tavrel already running for the same user
    // does not get in the way.
    QString m_key;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program create its windows on a machine without a
        // display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TAVREL_TEST_INSTANCE"), m_key);
        return env;
    }

    void start(QProcess& process, const QProcessEnvironment& env) const
    {
        process.setProcessEnvironment(env);
        process.start(m_exe, {});
        QVERIFY2(process.waitForStarted(5000), "the program did not start");
    }

    // The executable's lock, as it takes it: in the user's runtime folder where
    // the system made one, else in the home folder's cache, whatever the environment.
    bool lockHeld() const
    {
        // Reads the folders from InstanceLock rather than from the environment, so the answer
        // stays the same when a test changes XDG_RUNTIME_DIR for the program it starts.
        const std::string runtime = InstanceLock::userRuntimeFolder();
        const QString folder = runtime.empty() ? privateFolder(QString::fromStdString(InstanceLock::userHomeFolder()))
                                               : QString::fromStdString(runtime) + QStringLiteral("/tavrel");
        return heldAt(folder + QStringLiteral("/Tavrel_1_1-") + m_key);
    }

    // As the unprivileged user, beside the squatter: both starts find the lock where it belongs.
    static void squatted(bool runtime)
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString runtimeRoot = root.filePath(QStringLiteral("run"));
        const QString home = root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(runtimeRoot) && QDir().mkpath(home));
        // The user's folder is named by uid below the root, such as run/1000.
        const QString own = runtimeRoot + QLatin1Char('/') + QString::number(getuid());
        if (runtime)
            QVERIFY(mkdir(QFile::encodeName(own).constData(), 0700) == 0);
        // Has to be the value that was set when the squatter got its names, or the two sides would
        // use different lock names and never meet.
        qputenv("TAVREL_TEST_INSTANCE", "squatted");
        const std::string full = InstanceLock::lockName("Tavrel_1_1");
        // Without this precondition the test would also pass with nobody in the way, and so prove
        // nothing.
        QVERIFY(abstractNameBound(full)); // the squatter is there

        int requests = 0;
        QObject context;
        InstanceLock first("Tavrel_1_1", home.toStdString(), runtimeRoot.toStdString());
        QVERIFY2(first.acquired(), first.failure().c_str());
        first.onSecondStart(&context, [&requests] { ++requests; });
        const QString folder = runtime ? own + QStringLiteral("/tavrel") : privateFolder(home);
        // Acquiring alone is not enough: the lock has to lie in the user's own folder.
        QVERIFY(heldAt(folder + QLatin1Char('/') + QString::fromStdString(full)));
        InstanceLock second("Tavrel_1_1", home.toStdString(), runtimeRoot.toStdString());
        QCOMPARE(second.outcome(), InstanceLock::Outcome::RunningCopy);
        // The macro keeps the event loop running while it waits, which the request needs in order
        // to be delivered.
        QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The process id keeps two test runs at the same time from sharing a lock.
        m_key = QStringLiteral("tst_instance-%1").arg(QCoreApplication::applicationPid());
        m_exe = m_dir.filePath(QStringLiteral("tavrel"));
        // Every test that starts m_exe needs this copy; if the check fails here, Qt Test does not
        // run the test functions.
        QVERIFY(QFile::copy(QStringLiteral(TAVREL_EXECUTABLE), m_exe));
    }

    // Without a runtime folder: the state the home folder's cache is found in.
    void lockAndSecondStart_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("refused"); // why the lock cannot be taken; empty: it is
        QTest::newRow("nothing yet") << "none" << "";
        QTest::newRow("cache there, no folder of ours") << "cache" << "";
        QTest::newRow("folder open to others is closed") << "open" << "";
        // The home adds 82 characters to the temporary root, "/.cache/tavrel" 14 and
        // "/Tavrel_1_1-" 12. That makes 108 before the root and the rest of the name are counted,
        // already the whole size of sun_path on Linux.
        QTest::newRow("a home path too long for a socket address") << "long" << "";
        QTest::newRow("a link in place of the folder") << "link" << "it is a link";
        QTest::newRow("stale lock file of another user") << "stale" << "";
        QTest::newRow("folder of another user") << "foreign" << "belongs to another user";
        QTest::newRow("cache of another user") << "foreign cache" << "is not a folder of this user";
    }

    void lockAndSecondStart()
    {
        QFETCH(QString, found);
        QFETCH(QString, refused);
        // Covers "foreign", "foreign cache" and "stale", the three rows that give files away with
        // chown.
        if (found.startsWith(QStringLiteral("foreign")) || found == "stale") {
            if (geteuid() != 0)
                QSKIP("making files of another user needs root");
        }
        QTemporaryDir root;
        const QString home = found == "long" ? root.filePath(QString(40, QLatin1Char('h')) + QLatin1Char('/')
                                                              + QString(40, QLatin1Char('o')))
                                             : root.path();
        QVERIFY(QDir().mkpath(home));
        const QString folder = privateFolder(home);
        // Never created, so the lock finds no runtime folder and has to turn to the home folder.
        const std::string noRuntime = root.filePath(QStringLiteral("run")).toStdString();
        // Each row gets a lock name of its own, taken from its tag.
        qputenv("TAVREL_TEST_INSTANCE", QTest::currentDataTag());
        // A failed check returns from the middle of the test, so the variable is cleared by a
        // guard and cannot leak into the next row.
        const auto unset = qScopeGuard([] { qunsetenv("TAVREL_TEST_INSTANCE"); });
        // Asked for only after the variable is set, because its value becomes part of the name.
        const std::string lockFile = InstanceLock::lockName("Tavrel_1_1");
        const QByteArray folderPath = QFile::encodeName(folder);
        const QByteArray cachePath = QFile::encodeName(home + QStringLiteral("/.cache"));
        if (found != "none")
            QVERIFY(mkdir(cachePath.constData(), 0755) == 0);
        if (found == "open") {
            // mkdir takes the umask off the mode, which with 022 would leave 0755; chmod sets the
            // full 0777.
            QVERIFY(mkdir(folderPath.constData(), 0777) == 0 && chmod(folderPath.constData(), 0777) == 0);
        } else if (found == "link") {
            QVERIFY(QDir(root.path()).mkdir(QStringLiteral("elsewhere")));
            QVERIFY(symlink(QFile::encodeName(root.filePath(QStringLiteral("elsewhere"))).constData(),
                            folderPath.constData())
                    == 0);
        } else if (found == "stale") {
            // What a run with the user's folder but another user's rights leaves behind.
            QVERIFY(mkdir(folderPath.constData(), 0700) == 0);
            const QByteArray file = folderPath + "/" + lockFile.c_str();
            const int fd = open(file.constData(), O_CREAT | O_WRONLY, 0600);
            QVERIFY(fd >= 0);
            close(fd);
            QVERIFY(chown(file.constData(), otherUser, otherUser) == 0);
        } else if (found == "foreign") {
            QVERIFY(mkdir(folderPath.constData(), 0700) == 0);
            QVERIFY(chown(folderPath.constData(), otherUser, otherUser) == 0);
        } else if (found == "foreign cache") {
            // Only the parent changes hands here; the tavrel folder inside it does not exist yet.
            QVERIFY(chown(cachePath.constData(), otherUser, otherUser) == 0);
        }

        if (!refused.isEmpty()) {
            const InstanceLock lock("Tavrel_1_1", home.toStdString(), noRuntime);
            QCOMPARE(lock.outcome(), InstanceLock::Outcome::Failed);
            const QString why = QString::fromStdString(lock.failure());
            QVERIFY2(why.contains(refused), qPrintable(why));
            // Failing has to be the end of it: falling back to the abstract name would bring back
            // a place that other users can take first.
            QVERIFY(!abstractNameBound(lockFile)); // and no shared place taken instead
            return;
        }

        int requests = 0;
        {
            // Declared before the locks and so destroyed after them: the receiver of the callback
            // outlives both. The block's end frees the lock for the checks that follow it.
            QObject context;
            InstanceLock first("Tavrel_1_1", home.toStdString(), noRuntime);
            QCOMPARE(first.outcome(), InstanceLock::Outcome::Acquired);
            QVERIFY(!abstractNameBound(lockFile));
            QVERIFY(heldAt(folder + QLatin1Char('/') + QString::fromStdString(lockFile)));
            first.onSecondStart(&context, [&requests] { ++requests; });
            struct stat info {};
            // lstat looks at the folder itself and would not follow a link put in its place.
            QVERIFY(lstat(folderPath.constData(), &info) == 0);
            // In the row "open" this shows the mode brought down from 0777 to 0700; in the rows
            // without a folder, that it was created private.
            QCOMPARE(info.st_mode & 0777, mode_t(0700));
            QCOMPARE(info.st_uid, getuid());

            // A second start is refused and asks the first to come to the front, once.
            InstanceLock second("Tavrel_1_1", home.toStdString(), noRuntime);
            QCOMPARE(second.outcome(), InstanceLock::Outcome::RunningCopy);
            QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 5000);
            // The wait above ends with the first request, so a little more time is given for an
            // unwanted second one to show itself.
            QTest::qWait(100);
            QCOMPARE(requests, 1);
        }
        // Freed with its holder, its socket gone.
        QCOMPARE(entriesOf(folder), QStringList{QString::fromStdString(lockFile)});
        // The lock file is still there from the first holder; an unlocked file must not stand in
        // the way of a new start.
        InstanceLock third("Tavrel_1_1", home.toStdString(), noRuntime);
        QCOMPARE(third.outcome(), InstanceLock::Outcome::Acquired);
    }

    // Another user taking every shared place first keeps no start from taking
    // the lock, with a runtime folder or without: the lock is never looked for there.
    void secondStartHandsOverItsToken_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("received");
        const QByteArray token = "gnome-shell/tavrel/2345-9-host_TIME123456";
        QTest::newRow("a launcher's token") << token << token;
        QTest::newRow("none") << QByteArray() << QByteArray();
        // The blank and the line feed rule the text out, but the request itself still has to
        // arrive, with nothing in it.
        QTest::newRow("not a plain line: not sent") << QByteArray("a b\nX=1") << QByteArray();
        // With the next row this fixes the limit from both sides: 1024 bytes pass whole, and 1025
        // are dropped entirely rather than cut.
        QTest::newRow("the longest sent") << QByteArray(1024, 'x') << QByteArray(1024, 'x');
        QTest::newRow("too long: not sent") << QByteArray(1025, 'x') << QByteArray();
    }

    void secondStartHandsOverItsToken()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, received);
        QTemporaryDir root;
        const std::string noRuntime = root.filePath(QStringLiteral("run")).toStdString();
        qputenv("TAVREL_TEST_INSTANCE", "token");
        const auto unset = qScopeGuard([] { qunsetenv("TAVREL_TEST_INSTANCE"); });
        QObject context;
        InstanceLock first("Tavrel_1_1", root.path().toStdString(), noRuntime);
        QCOMPARE(first.outcome(), InstanceLock::Outcome::Acquired);
        QList<QByteArray> requests;
        first.onSecondStart(&context,
                            [&requests](const std::string& got) { requests.append(QByteArray::fromStdString(got)); });
        // The fourth argument is the text handed to the running copy; the callback of the first
        // lock receives it.
        InstanceLock second("Tavrel_1_1", root.path().toStdString(), noRuntime, message.toStdString());
        QCOMPARE(second.outcome(), InstanceLock::Outcome::RunningCopy);
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 5000);
        // A null and an empty QByteArray compare equal, so the rows that expect nothing match an
        // empty string.
        QCOMPARE(requests.first(), received);
    }

    void anotherUserSquattingSharedPlaces_data()
    {
        QTest::addColumn<bool>("runtime");
        QTest::newRow("with a runtime folder") << true;
        QTest::newRow("without a runtime folder") << false;
    }
    void anotherUserSquattingSharedPlaces()
    {
        QFETCH(bool, runtime);
        // Run as tavrel-test, whose /tmp/tavrel-<uid> nobody has made yet; "nobody" squats.
        const passwd* user = Unprivileged::user();
        // Root is needed to become two different users, and the two must differ: as the same user,
        // the squatter's places would belong to the victim.
        if (geteuid() == 0 && user && user->pw_uid != otherUser) {
            qputenv("TAVREL_TEST_INSTANCE", "squatted");
            // Made while the test is still root, since the child could not change its user
            // otherwise.
            const Squatter squatter(otherUser, user->pw_uid, InstanceLock::lockName("Tavrel_1_1"));
            QVERIFY(squatter.ready());
            qunsetenv("TAVREL_TEST_INSTANCE");
            TAVREL_RUN_UNPRIVILEGED();
            squatted(runtime);
            return;
        }
        // Locally a missing setup only skips the test; in CI it fails, so that the case cannot
        // drop out unnoticed.
        if (!Unprivileged::inCi())
            QSKIP("a squatter of another user needs root and the user tavrel-test");
        QFAIL("a squatter of another user needs root and the user tavrel-test");
    }

    // The user's own runtime folder holds the lock whatever else is found; any
    // other state of it leaves the lock in the home folder.
    void runtimeFolderFirst_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("used");
        QTest::newRow("own folder") << "own" << true;
        QTest::newRow("no folder") << "none" << false;
        QTest::newRow("folder of another user") << "foreign" << false;
        QTest::newRow("own folder open to others") << "open" << false;
        QTest::newRow("a link to an own folder") << "link" << false;
    }
    void runtimeFolderFirst()
    {
        QFETCH(QString, found);
        QFETCH(bool, used);
        const passwd* other = Unprivileged::user();
        // Only this one row needs a second user; the others also run without root.
        if (found == "foreign" && (geteuid() != 0 || !other))
            QSKIP("files of another user need root and the user tavrel-test");
        QTemporaryDir root;
        const QString runtimeRoot = root.filePath(QStringLiteral("run"));
        const QString home = root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(runtimeRoot) && QDir().mkpath(home));
        const QString own = runtimeRoot + QLatin1Char('/') + QString::number(getuid());
        const QByteArray ownPath = QFile::encodeName(own);
        if (found == "own" || found == "foreign" || found == "open")
            QVERIFY(mkdir(ownPath.constData(), 0700) == 0);
        if (found == "foreign")
            QVERIFY(chown(ownPath.constData(), other->pw_uid, other->pw_gid) == 0);
        // The bits for others allow only passing through, not listing or writing, and even that
        // has to rule the folder out.
        if (found == "open")
            QVERIFY(chmod(ownPath.constData(), 0711) == 0);
        if (found == "link") {
            QVERIFY(QDir(root.path()).mkdir(QStringLiteral("mine")));
            // The target is given everything an accepted folder has, owner and mode alike, so the
            // link alone can be the reason for passing it over.
            QVERIFY(chmod(QFile::encodeName(root.filePath(QStringLiteral("mine"))).constData(), 0700) == 0);
            QVERIFY(symlink(QFile::encodeName(root.filePath(QStringLiteral("mine"))).constData(), ownPath.constData())
                    == 0);
        }
        qputenv("TAVREL_TEST_INSTANCE", "runtime");
        const auto unset = qScopeGuard([] { qunsetenv("TAVREL_TEST_INSTANCE"); });
        const std::string full = InstanceLock::lockName("Tavrel_1_1");

        InstanceLock lock("Tavrel_1_1", home.toStdString(), runtimeRoot.toStdString());
        // Acquired in every row: an unsuitable runtime folder changes the place of the lock, not
        // the outcome.
        QCOMPARE(lock.outcome(), InstanceLock::Outcome::Acquired);
        QVERIFY(!abstractNameBound(full));
        const QString inRuntime = own + QStringLiteral("/tavrel/") + QString::fromStdString(full);
        const QString inHome = privateFolder(home) + QLatin1Char('/') + QString::fromStdString(full);
        // Together with the next line this demands exactly one place: a lock held in both, or in
        // neither, fails one of the two.
        QCOMPARE(heldAt(inRuntime), used);
        QCOMPARE(heldAt(inHome), !used);
        if (found == "foreign" || found == "open" || found == "link") { // left as it was found
            struct stat info {};
            QVERIFY(lstat(ownPath.constData(), &info) == 0);
            QCOMPARE(info.st_uid, found == "foreign" ? other->pw_uid : getuid());
            // For the link, lstat reports the mode of the link itself, which on Linux is 0777; the
            // folder behind it is not looked at here.
            QCOMPARE(info.st_mode & 0777, found == "open" ? mode_t(0711) : found == "link" ? mode_t(0777) : mode_t(0700));
            // For a link this looks through to its target, so it also shows that nothing was
            // created behind it.
            QVERIFY(!QFile::exists(own + QStringLiteral("/tavrel")));
        }
        // A second start has to choose the same place from the same state, or both would run side
        // by side.
        InstanceLock second("Tavrel_1_1", home.toStdString(), runtimeRoot.toStdString());
        QCOMPARE(second.outcome(), InstanceLock::Outcome::RunningCopy);
    }

    void secondCopyExitsAtOnce()
    {
        QProcessEnvironment env = environment();
        // Points the variable at a folder that lockHeld does not look in; the lock showing up
        // there all the same proves that the variable does not move it.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        QProcess first;
        start(first, env);
        // A started process has not necessarily taken its lock yet; without this wait the second
        // copy could win the race.
        QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 10000);

        // The same user is one user with or without a runtime folder.
        for (const bool withRuntime : {true, false}) {
            QProcessEnvironment secondEnv = env;
            if (!withRuntime)
                secondEnv.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            QProcess second;
            start(second, secondEnv);
            QVERIFY2(second.waitForFinished(10000), "the second copy did not end");
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            // 1 is what a start that found a running copy ends with, unlike the 0 of a normal end
            // further down.
            QCOMPARE(second.exitCode(), 1);
            QVERIFY(second.readAllStandardError().isEmpty()); // silently
        }

        // A lock left by a killed copy never blocks the next one.
        first.kill();
        // kill sends SIGKILL, which leaves the program no chance to clean up; the kernel drops the
        // lock once the process is gone.
        QVERIFY(first.waitForFinished(5000));
        // Shows that nothing has been saved so far, so the file read at the end can only come from
        // the third copy.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("tavrel.ini"))));
        QProcess third;
        start(third, env);
        QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 10000);

        // The session ending saves like a normal close and ends with 0.
        third.terminate();
        // On Unix terminate sends SIGTERM, which the program has to turn into an orderly end.
        QVERIFY2(third.waitForFinished(10000), "SIGTERM did not end the program");
        QCOMPARE(third.exitStatus(), QProcess::NormalExit);
        QCOMPARE(third.exitCode(), 0);
        QFile ini(m_dir.filePath(QStringLiteral("tavrel.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // With no settings file to start from, these are the defaults, and with no watched
        // directory no further section follows.
        QCOMPARE(ini.readAll(), QByteArray("[settings]\ninterval=60\nshowmessage=1\nshowerrormessage=1\n"));
    }

    void sessionEndWithAFailedSaveStillEnds()
    {
        // A settings "file" that cannot be replaced; the main window brought up
        // by a second start, where a close would be refused.
        const QString ini = m_dir.filePath(QStringLiteral("tavrel.ini"));
        // An earlier test may have left a saved file here, which would keep mkpath from making a
        // folder of that name.
        QFile::remove(ini);
        // A folder with something in it can be neither opened for writing nor replaced by renaming
        // a file over it, so the save fails even for root.
        QVERIFY(QDir().mkpath(ini + QStringLiteral("/kept")));
        QProcess first;
        start(first, environment());
        QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 10000);
        QProcess second;
        start(second, environment());
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 1);

        first.terminate();
        QVERIFY2(first.waitForFinished(10000), "SIGTERM did not end the program");
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        // The failed save shows in the exit code and on standard error, but does not hold up the
        // end of the session.
        QCOMPARE(first.exitCode(), 1);
        const QByteArray why = first.readAllStandardError();
        QVERIFY2(why.contains("Unable to write to"), why.constData());
        QVERIFY(QFileInfo(ini + QStringLiteral("/kept")).isDir());
        // Clears the path again, so that a later program started from the same folder could save
        // there.
        QVERIFY(QDir(ini).removeRecursively());
    }

    // Ctrl+C in the terminal ends the program as the session's end does: the
    // settings saved, 0, and a copy to another file system under way leaves no
    // temporary file and the file whole at one of its two places.
    void interruptSavesAndEnds()
    {
        // This test brings its own rules and settings, so it uses a folder and a copy of the
        // program apart from m_exe.
        QTemporaryDir here;
        std::unique_ptr<QTemporaryDir> shm;
        struct stat shmInfo {}, hereInfo {};
        // Different device numbers mean different file systems, between which a file cannot simply
        // be renamed: it has to be copied and then removed, and that takes long enough to
        // interrupt.
        if (stat("/dev/shm", &shmInfo) == 0 && stat(QFile::encodeName(here.path()).constData(), &hereInfo) == 0
            && shmInfo.st_dev != hereInfo.st_dev)
            shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tavrel-int-XXXXXX"));
        const QString watched = (shm && shm->isValid() ? shm->path() : here.path()) + QStringLiteral("/in");
        const QString target = here.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(watched) && QDir().mkpath(target));
        const QString exe = here.filePath(QStringLiteral("tavrel"));
        QVERIFY(QFile::copy(QStringLiteral(TAVREL_EXECUTABLE), exe));

        // A file big enough that the copy is seen under way, most of the time.
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        // The product wraps as an unsigned number and the low byte after the shift is kept: 0 for
        // i = 0, and for i = 1 the shift gives 324027, whose low byte is 187. The varied bytes
        // make damage visible in the hash.
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 2654435761u) >> 13);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        {
            QFile big(watched + QStringLiteral("/big.zip"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            for (int i = 0; i < 256; ++i) {
                // Numbers the blocks from 0 to 255, just what one byte holds, so that a missing,
                // repeated or swapped block changes the hash. 256 blocks of 1 MiB make a file of
                // 256 MiB.
                chunk[0] = char(i);
                QCOMPARE(big.write(chunk), qint64(chunk.size()));
                hash.addData(chunk);
            }
        }
        const QByteArray sum = hash.result();
        const QString ini = here.filePath(QStringLiteral("tavrel.ini"));
        const QByteArray rules = "[" + QFile::encodeName(watched) + "]\nzip=" + QFile::encodeName(target) + "\n";
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The comment on top marks the file as not yet saved: if the text later starts with
            // [settings], the program has rewritten it.
            file.write("; dropped by a save\n[settings]\ninterval=1\nshowmessage=0\nshowerrormessage=0\n" + rules);
        }

        QProcess program;
        program.setProcessEnvironment(environment());
        program.start(exe, {});
        QVERIFY2(program.waitForStarted(5000), "the program did not start");
        QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 10000);
        // Under way or done: something at the target, or the source gone.
        QTRY_VERIFY_WITH_TIMEOUT(!entriesOf(target).isEmpty() || !QFile::exists(watched + QStringLiteral("/big.zip")),
                                 30000);
        // Sent directly, because QProcess itself offers only SIGTERM and SIGKILL.
        QCOMPARE(kill(pid_t(program.processId()), SIGINT), 0);
        QVERIFY2(program.waitForFinished(20000), "SIGINT did not end the program");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The start proves that a save took place, and the end that the rule came through it
        // unchanged.
        QVERIFY2(text.startsWith("[settings]\ninterval=1\n") && text.endsWith(rules), text.constData());
        QCOMPARE(entriesOf(here.path()), QStringList({"out", "tavrel", "tavrel.ini"}));
        const QStringList atTarget = entriesOf(target);
        const QStringList atSource = entriesOf(watched);
        // The joined list must hold big.zip exactly once. The file at both places, at neither, or
        // beside a half-written temporary file would each give a different list.
        QVERIFY2(atTarget + atSource == QStringList({"big.zip"}),
                 qPrintable(atTarget.join(' ') + " | " + atSource.join(' ')));
        QFile moved((atTarget.isEmpty() ? watched : target) + QStringLiteral("/big.zip"));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCryptographicHash check(QCryptographicHash::Sha256);
        // Reads the file to its end, and fails on a read error instead of giving the hash of a
        // part.
        QVERIFY(check.addData(&moved));
        QCOMPARE(check.result(), sum);
    }

    // Started under a low soft limit of open files, the program raises it to the hard limit at once.
    void openFileLimitRaised()
    {
        QProcess program;
        program.setProcessEnvironment(environment());
        // Runs in the child between fork and exec, so the limit of the test program itself stays
        // as it is.
        program.setChildProcessModifier([] {
            rlimit limit {};
            getrlimit(RLIMIT_NOFILE, &limit);
            // The soft limit must not exceed the hard one: a hard limit of 4096 gives 256, one of
            // 100 gives 100.
            limit.rlim_cur = std::min<rlim_t>(256, limit.rlim_max);
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        QTemporaryDir here;
        const QString exe = here.filePath(QStringLiteral("tavrel"));
        QVERIFY(QFile::copy(QStringLiteral(TAVREL_EXECUTABLE), exe));
        program.start(exe, {});
        QVERIFY2(program.waitForStarted(5000), "the program did not start");
        QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 10000);
        rlimit limit {};
        // With a null pointer for the new limit, prlimit changes nothing and only reads the values
        // of the running program.
        QCOMPARE(prlimit(pid_t(program.processId()), RLIMIT_NOFILE, nullptr, &limit), 0);
        QCOMPARE(limit.rlim_cur, limit.rlim_max);
        program.terminate();
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
