// SPDX-License-Identifier: GPL-3.0-or-later
// A move across file systems killed at any moment leaves the file whole at the
// source or the target, never partial under its final name, and the next run
// moves it on and never takes a partial copy left behind for a file.
#include "mover/Sweep.h"
#include "tests/core/FileSystemTesting.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include "tests/core/SweepTestSupport.h"

#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qsizetype fileSize = 16 * 1024 * 1024;

bool isPartialCopy(const std::string& name)
{
    return std::string_view(name).substr(0, partialCopyPrefix.size()) == partialCopyPrefix;
}

std::vector<std::string> partialCopies(const std::string& folder)
{
    std::vector<std::string> found = entries(folder);
    std::erase_if(found, [](const std::string& name) { return !isPartialCopy(name); });
    return found;
}

// Waits until a move makes its set-aside folder in the watched folder: the copy begins next.
bool waitForMoveStart(int inotify, int milliseconds)
{
    const std::string wanted = std::string(partialCopyPrefix) + "aside-";
    QElapsedTimer clock;
    clock.start();
    alignas(inotify_event) char buffer[4096];
    while (clock.elapsed() < milliseconds) {
        pollfd ready{inotify, POLLIN, 0};
        if (poll(&ready, 1, int(milliseconds - clock.elapsed())) <= 0)
            continue;
        const ssize_t got = read(inotify, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string_view(event->name).substr(0, wanted.size()) == wanted)
                return true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

void drain(int inotify)
{
    char buffer[4096];
    while (read(inotify, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

class TestMoveKill final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void killedMove();
    void killedProgram();

private:
    void startState();
    bool isWhole(const std::string& file) const;
    void checkAfterKill(int trial, bool& atSource, bool& atTarget);
    useconds_t randomKillDelay() const
    {
        return useconds_t(QRandomGenerator::global()->bounded(m_moveMicroseconds * 5 / 4 + 1));
    }

    std::unique_ptr<QTemporaryDir> m_here;  // beside the build, the source side
    std::unique_ptr<QTemporaryDir> m_there; // on the tmpfs, the target side
    std::string m_master, m_source, m_target, m_targetFile, m_done;
    QByteArray m_content;
    int m_moveMicroseconds = 0;
    int m_setAside = 0; // kills that fell while the source was set aside
};

void TestMoveKill::initTestCase()
{
    m_here = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath() + "/movekill-XXXXXX");
    QVERIFY(m_here->isValid());
    if (!QFileInfo(QStringLiteral("/dev/shm")).isDir())
        QSKIP("/dev/shm is missing: no second file system to move across");
    m_there = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tst_movekill-XXXXXX"));
    struct stat here {}, there {};
    if (!m_there->isValid() || stat(m_here->path().toLocal8Bit().constData(), &here) != 0
        || stat(m_there->path().toLocal8Bit().constData(), &there) != 0)
        QSKIP("/dev/shm cannot be used: no second file system to move across");
    if (here.st_dev == there.st_dev)
        QSKIP("/dev/shm is on the file system of the build folder: nothing to move across");

    const std::string hereRoot = m_here->path().toStdString(), thereRoot = m_there->path().toStdString();
    m_master = hereRoot + "/master.bin";
    m_source = hereRoot + "/watched/big.bin";
    m_target = thereRoot + "/target";
    m_targetFile = m_target + "/big.bin";
    m_done = thereRoot + "/done";
    QCOMPARE(mkdir((hereRoot + "/watched").c_str(), 0755), 0);
    QCOMPARE(mkdir(m_target.c_str(), 0755), 0);
    QCOMPARE(mkdir(m_done.c_str(), 0755), 0);

    m_content.resize(fileSize);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(m_content.data()), fileSize / sizeof(quint32));
    QFile master(QString::fromStdString(m_master));
    QVERIFY(master.open(QIODevice::WriteOnly));
    QCOMPARE(master.write(m_content), fileSize);
    master.close();
    // A finished file, as one copied in with its times kept: the program moves it after the short rest.
    const timespec old[2] = {{978307200, 0}, {978307200, 0}};
    QCOMPARE(utimensat(AT_FDCWD, m_master.c_str(), old, 0), 0);

    // How long one move takes here: the kills fall within it (and a little after).
    PosixFileSystem fs;
    for (int i = 0; i < 3; ++i) {
        startState();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fstest::renameFile(fs, m_source, m_targetFile, nullptr).result, MoveResult::Moved);
        m_moveMicroseconds = std::max(m_moveMicroseconds, int(clock.nsecsElapsed() / 1000));
    }
    startState();
    qInfo("a move of %d MiB across file systems takes up to %d us", int(fileSize >> 20), m_moveMicroseconds);
}

// Each trial starts with the file at the source alone: a link to the master,
// so that no trial writes the source's file system. Partial copies stay.
void TestMoveKill::startState()
{
    unlink(m_targetFile.c_str());
    unlink((m_done + "/big.bin").c_str());
    if (!exists(m_source))
        QCOMPARE(link(m_master.c_str(), m_source.c_str()), 0);
}

// The file holds the content, byte for byte. Mapped, not read: after a fork
// every page written in this process would fault once more.
bool TestMoveKill::isWhole(const std::string& file) const
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool whole = false;
    if (fstat(fd, &st) == 0 && st.st_size == fileSize) {
        void* map = mmap(nullptr, size_t(fileSize), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map != MAP_FAILED) {
            whole = memcmp(map, m_content.constData(), size_t(fileSize)) == 0;
            munmap(map, size_t(fileSize));
        }
    }
    close(fd);
    return whole;
}

void TestMoveKill::checkAfterKill(int trial, bool& atSource, bool& atTarget)
{
    // Killed while the source was set aside for its last check: the next
    // search of its folder puts it back, or finishes the move when the target
    // holds the whole copy.
    const std::string watched = m_source.substr(0, m_source.rfind('/'));
    if (!partialCopies(watched).empty()) {
        // (Or killed before, during the copy, or after the source went, when
        // the private folder is empty.)
        const bool setAside = !exists(m_source) && !exists(m_targetFile);
        m_setAside += int(setAside);
        QVERIFY(fstest::findFirst(FileSystem::system(), watched + "/*.*"));
        QVERIFY2(partialCopies(watched).empty(), "a folder set aside was not cleared");
        if (setAside)
            QVERIFY2(exists(m_source), "a source set aside was not put back");
    }
    atSource = exists(m_source);
    atTarget = exists(m_targetFile);
    const QByteArray where = QByteArray::number(trial);
    QVERIFY2(atSource || atTarget, "trial " + where + ": the file is gone");
    // Killed after the link: the search finished the move, so the file is not left in both places.
    QVERIFY2(!(atSource && atTarget), "trial " + where + ": the file is in both places after the next search");
    if (atSource)
        QVERIFY2(isWhole(m_source), "trial " + where + ": the source is torn");
    if (atTarget)
        QVERIFY2(isWhole(m_targetFile), "trial " + where + ": a partial file under its final name");
    for (const std::string& name : entries(m_target))
        QVERIFY2(name == "big.bin" || isPartialCopy(name), ("trial " + where + ": stray " + name.c_str()).constData());
}

// The real move code in a child process, killed at a random moment of the move.
void TestMoveKill::killedMove()
{
    int atSourceOnly = 0, atTargetOnly = 0, both = 0, finished = 0, left = 0, cleared = 0;
    for (int trial = 0; trial < faultTrials(); ++trial) {
        startState();
        int ready[2];
        QCOMPARE(pipe(ready), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            close(ready[0]);
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = write(ready[1], &byte, 1);
            // The parent never uses the system's file system: this is the first move of a new process.
            _exit(fstest::renameFile(FileSystem::system(), m_source, m_targetFile, nullptr).result == MoveResult::Moved ? 0 : 1);
        }
        close(ready[1]);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = read(ready[0], &byte, 1);
        close(ready[0]);
        usleep(randomKillDelay());
        kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            QCOMPARE(WEXITSTATUS(status), 0);
            ++finished;
        }

        bool atSource = false, atTarget = false;
        checkAfterKill(trial, atSource, atTarget);
        if (QTest::currentTestFailed())
            return;
        (atSource ? (atTarget ? both : atSourceOnly) : atTargetOnly)++;
        if (atSource && atTarget)
            QCOMPARE(unlink(m_source.c_str()), 0); // the user keeps the moved one
        const bool moveAcross = exists(m_source);

        // The next run: a new process's sweep moves the file on, and one that
        // watches the target folder finds no partial copy there to move.
        const std::vector<std::string> leftovers = partialCopies(m_target);
        left += int(leftovers.size());
        PosixFileSystem fs;
        Recorder report;
        Sweep sweep(fs, report);
        const std::string watched = m_source.substr(0, m_source.rfind('/'));
        const watchedDirectories rules{{{{"*", m_target}}, watched}, {{{"*", m_done}}, m_target}};
        sweep.TimerCheck_Timer(rules, false, false);
        QVERIFY2(report.errors.empty(), report.errors.empty() ? "" : report.errors.front().c_str());
        QCOMPARE(report.log.size(), size_t(moveAcross ? 2 : 1));
        QCOMPARE(sweep.movedCount(), int(report.log.size()));
        QCOMPARE(entries(m_done), std::vector<std::string>{"big.bin"});
        QVERIFY(isWhole(m_done + "/big.bin"));
        QVERIFY(!exists(m_source));
        const std::vector<std::string> still = partialCopies(m_target);
        QCOMPARE(entries(m_target), still);
        // A move across cleared the leftovers: their writers are dead.
        if (moveAcross)
            QCOMPARE(still, std::vector<std::string>{});
        cleared += int(leftovers.size() - std::min(leftovers.size(), still.size()));
    }
    qInfo("%d trials: %d at source, %d at target (%d finished before the kill), %d both (%d set aside); "
          "%d partial copies left, %d cleared by the next move",
          faultTrials(), atSourceOnly, atTargetOnly, finished, both, m_setAside, left, cleared);
}

// The real program, killed at a random moment of its first move. Its first
// rule watches the target folder, so each run first sweeps the partial copies
// that the run before left there.
void TestMoveKill::killedProgram()
{
    const QString executable = QStringLiteral(TAVREL_EXECUTABLE);
    QVERIFY2(QFileInfo(executable).isExecutable(), qPrintable(executable));
    const QString home = m_here->filePath(QStringLiteral("program"));
    const QString copy = home + "/tavrel";
    const QString runtime = home + "/runtime";
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(QFile::copy(executable, copy));
    const std::string watched = m_source.substr(0, m_source.rfind('/'));
    QFile ini(home + "/tavrel.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray("[settings]\ninterval=1\nshowmessage=0\nshowerrormessage=0\n") + "[" + m_target.c_str()
              + "]\n*=" + m_done.c_str() + "\n[" + watched.c_str() + "]\n*=" + m_target.c_str() + "\n");
    ini.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    QVERIFY(inotify >= 0);
    const struct CloseFd {
        int fd;
        ~CloseFd() { close(fd); }
    } closeInotify{inotify};
    QVERIFY(inotify_add_watch(inotify, watched.c_str(), IN_CREATE) >= 0);

    const int runs = std::max(5, faultTrials() / 20);
    int atSourceOnly = 0, atTargetOnly = 0, both = 0, cleared = 0;
    for (int trial = 0; trial < runs; ++trial) {
        startState();
        const size_t leftovers = partialCopies(m_target).size();
        drain(inotify);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(home + "/stderr.log");
        program.start(copy, {});
        QVERIFY(program.waitForStarted());
        const pid_t pid = pid_t(program.processId());
        const bool began = waitForMoveStart(inotify, 15000);
        if (began)
            usleep(randomKillDelay());
        kill(pid, SIGKILL);
        program.waitForFinished();
        if (!began) {
            QFile errors(home + "/stderr.log");
            QVERIFY(errors.open(QIODevice::ReadOnly));
            QFAIL(qPrintable(QStringLiteral("trial %1: no move began; the program said: %2")
                                 .arg(trial)
                                 .arg(QString::fromLocal8Bit(errors.readAll()))));
        }

        bool atSource = false, atTarget = false;
        checkAfterKill(trial, atSource, atTarget);
        if (QTest::currentTestFailed())
            return;
        (atSource ? (atTarget ? both : atSourceOnly) : atTargetOnly)++;
        // A copy has no name until it is whole: nothing of it is left under a name of ours.
        QCOMPARE(partialCopies(m_target), std::vector<std::string>{});
        QCOMPARE(entries(m_done), std::vector<std::string>{});
        cleared += int(leftovers);
    }
    qInfo("%d trials: %d at source, %d at target, %d both; %d partial copies of earlier runs cleared", runs,
          atSourceOnly, atTargetOnly, both, cleared);

    // One more run, left alone: the file goes on to the target and then, on
    // the next sweep, to the last folder; nothing is left anywhere.
    startState();
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(home + "/stderr.log");
    program.start(copy, {});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(exists(m_done + "/big.bin"), 15000);
    program.terminate();
    QVERIFY(program.waitForFinished());
    QVERIFY(isWhole(m_done + "/big.bin"));
    QCOMPARE(entries(m_target), std::vector<std::string>{});
    QVERIFY(!exists(m_source));
}

QTEST_GUILESS_MAIN(TestMoveKill)
#include "tst_movekill.moc"
