#include "platform/InstanceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t otherUser = 65534; // nobody

QString privateFolder(const QString& root)
{
    return root + QStringLiteral("/tavrel-") + QString::number(getuid());
}

// Whether a socket is bound to the abstract name the lock falls back to, seen
// from outside in the kernel's table (a name shows there with a leading '@').
bool abstractNameBound(const std::string& lockName)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QByteArray(" @tavrel-") + QByteArray::number(getuid()) + '-' + lockName.c_str();
    for (const QByteArray& line : table.readAll().split('\n'))
        if (line.endsWith(wanted))
            return true;
    return false;
}

// A process of another user that holds the abstract name; killed with the object.
class Squatter final {
public:
    explicit Squatter(const std::string& name)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            if (setgid(otherUser) != 0 || setuid(otherUser) != 0)
                _exit(1);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un where {};
            where.sun_family = AF_UNIX;
            std::memcpy(where.sun_path + 1, name.data(), name.size());
            if (bind(fd, reinterpret_cast<sockaddr*>(&where), socklen_t(sizeof(sa_family_t) + 1 + name.size())) != 0
                || listen(fd, 8) != 0)
                _exit(1);
            [[maybe_unused]] const ssize_t written = write(ready[1], "r", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte = 0;
        m_ready = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Squatter()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

} // namespace

// The lock itself, in this process, under a folder of the test's own; then the
// real executable, each run in a private folder so its settings file is its own.
class TestInstance final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_exe;
    QString m_key;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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

    // The executable's lock, as it takes it: in /tmp, whatever the environment.
    bool lockHeld() const
    {
        const QString path = privateFolder(QStringLiteral("/tmp")) + QStringLiteral("/Tavrel_1_1-") + m_key;
        const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!held)
            flock(fd, LOCK_UN);
        close(fd);
        return held;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_key = QStringLiteral("tst_instance-%1").arg(QCoreApplication::applicationPid());
        m_exe = m_dir.filePath(QStringLiteral("tavrel"));
        QVERIFY(QFile::copy(QStringLiteral(TAVREL_EXECUTABLE), m_exe));
    }

    void lockAndSecondStart_data()
    {
        // The state the private folder is found in, and whether the abstract socket must take over.
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("abstract");
        QTest::newRow("nothing yet") << "none" << false;
        QTest::newRow("folder open to others is closed") << "open" << false;
        QTest::newRow("a link in place of the folder") << "link" << true;
        QTest::newRow("stale lock file of another user") << "stale" << false;
        QTest::newRow("folder of another user") << "foreign" << true;
    }

    void lockAndSecondStart()
    {
        QFETCH(QString, found);
        QFETCH(bool, abstract);
        if ((found == "stale" || found == "foreign") && geteuid() != 0)
            QSKIP("making files of another user needs root");
        QTemporaryDir root;
        const QString folder = privateFolder(root.path());
        qputenv("TAVREL_TEST_INSTANCE", QTest::currentDataTag());
        const std::string lockFile = InstanceLock::lockName("Tavrel_1_1");
        const QByteArray folderPath = QFile::encodeName(folder);
        if (found == "open") {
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
        }

        int requests = 0;
        {
            QObject context;
            InstanceLock first("Tavrel_1_1", root.path().toStdString());
            QCOMPARE(first.outcome(), InstanceLock::Outcome::Acquired);
            QCOMPARE(abstractNameBound(lockFile), abstract);
            first.onSecondStart(&context, [&requests] { ++requests; });
            if (!abstract) {
                struct stat info {};
                QVERIFY(lstat(folderPath.constData(), &info) == 0);
                QCOMPARE(info.st_mode & 0777, mode_t(0700));
                QCOMPARE(info.st_uid, getuid());
            }

            // A second start is refused and asks the first to come to the front, once.
            InstanceLock second("Tavrel_1_1", root.path().toStdString());
            QCOMPARE(second.outcome(), InstanceLock::Outcome::RunningCopy);
            QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 5000);
            QTest::qWait(100);
            QCOMPARE(requests, 1);
        }
        // Freed with its holder.
        InstanceLock third("Tavrel_1_1", root.path().toStdString());
        QCOMPARE(third.outcome(), InstanceLock::Outcome::Acquired);
        qunsetenv("TAVREL_TEST_INSTANCE");
    }

    void anotherUserHoldingBothWaysIsReported()
    {
        if (geteuid() != 0)
            QSKIP("a process of another user needs root");
        QTemporaryDir root;
        const QByteArray folder = QFile::encodeName(privateFolder(root.path()));
        QVERIFY(mkdir(folder.constData(), 0700) == 0);
        QVERIFY(chown(folder.constData(), otherUser, otherUser) == 0);
        qputenv("TAVREL_TEST_INSTANCE", "squatted");
        const Squatter squatter("tavrel-" + std::to_string(getuid()) + "-" + InstanceLock::lockName("Tavrel_1_1"));
        QVERIFY(squatter.ready());

        InstanceLock lock("Tavrel_1_1", root.path().toStdString());
        QCOMPARE(lock.outcome(), InstanceLock::Outcome::Failed);
        const QString why = QString::fromStdString(lock.failure());
        QVERIFY2(why.contains(QStringLiteral("belongs to another user")), qPrintable(why));
        QVERIFY2(why.contains(QStringLiteral("held by another user (uid 65534)")), qPrintable(why));
        qunsetenv("TAVREL_TEST_INSTANCE");
    }

    void secondCopyExitsAtOnce()
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        QProcess first;
        start(first, env);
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
            QCOMPARE(second.exitCode(), 1);
            QVERIFY(second.readAllStandardError().isEmpty()); // silently
        }

        // A lock left by a killed copy never blocks the next one.
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("tavrel.ini"))));
        QProcess third;
        start(third, env);
        QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 10000);

        // The session ending saves like a normal close and ends with 0.
        third.terminate();
        QVERIFY2(third.waitForFinished(10000), "SIGTERM did not end the program");
        QCOMPARE(third.exitStatus(), QProcess::NormalExit);
        QCOMPARE(third.exitCode(), 0);
        QFile ini(m_dir.filePath(QStringLiteral("tavrel.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), QByteArray("[settings]\ninterval=60\nshowmessage=1\nshowerrormessage=1\n"));
    }

    void sessionEndWithAFailedSaveStillEnds()
    {
        // A settings "file" that cannot be replaced; the main window brought up
        // by a second start, where a close would be refused.
        const QString ini = m_dir.filePath(QStringLiteral("tavrel.ini"));
        QFile::remove(ini);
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
        QCOMPARE(first.exitCode(), 1);
        const QByteArray why = first.readAllStandardError();
        QVERIFY2(why.contains("Unable to write to"), why.constData());
        QVERIFY(QFileInfo(ini + QStringLiteral("/kept")).isDir());
        QVERIFY(QDir(ini).removeRecursively());
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
