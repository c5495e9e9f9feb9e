#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The real executable, each run in a private folder so its settings file and
// its lock are its own.
class TestInstance final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_runtime;
    QString m_exe;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        return env;
    }

    void start(QProcess& process) const
    {
        process.setProcessEnvironment(environment());
        process.start(m_exe, {});
        QVERIFY2(process.waitForStarted(5000), "the program did not start");
    }

    bool lockHeld() const
    {
        const int fd = open(QFile::encodeName(m_runtime + "/Tavrel_1_1").constData(), O_RDWR | O_CLOEXEC);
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
        m_runtime = m_dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkdir(m_runtime));
        QVERIFY(QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner));
        m_exe = m_dir.filePath(QStringLiteral("tavrel"));
        QVERIFY(QFile::copy(QStringLiteral(TAVREL_EXECUTABLE), m_exe));
    }

    void secondCopyExitsAtOnce()
    {
        QProcess first;
        start(first);
        QTRY_VERIFY_WITH_TIMEOUT(lockHeld(), 10000);

        QProcess second;
        start(second);
        QVERIFY2(second.waitForFinished(10000), "the second copy did not end");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().isEmpty()); // silently

        // A lock left by a killed copy never blocks the next one.
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("tavrel.ini"))));
        QProcess third;
        start(third);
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
};

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
