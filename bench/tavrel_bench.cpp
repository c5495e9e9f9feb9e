// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the program against the physical limit and against what a user
// would do by hand, and prints a markdown table with every figure beside its
// target. Each measurement runs in several interleaved rounds and reports the
// median and the spread; times are CPU time of the process (user + system,
// children included for the tools we start) beside wall time.
//
// Sweeps are started as the timer starts them, through the timeout of
// FormMain's TimerCheck, and the event loop runs until the work is seen done,
// so the figures stay right wherever the sweep runs.
#include "app/Main.h"
#include "app/Windows.h"
#include "logs/ErrorLog.h"
#include "mover/History.h"
#include "mover/HistoryMoves.h"
#include "logs/Log.h"
#include "logs/PreviewWindow.h"
#include "model/Settings.h"
#include "mover/Message.h"
#include "mover/Sweep.h"
#include "mover/SweepController.h"
#include "platform/posix/Completion.h"
#include "platform/posix/RestRule.h"
#include "platform/desktop/TrayIcon.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <grp.h>
#include <sys/wait.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Every thread this process starts passes here: the count tells whether a
// tick starts one, which a look at the live threads could not tell.
std::atomic<long> threadsCreated = 0;

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    threadsCreated.fetch_add(1, std::memory_order_relaxed);
    return real(thread, attr, start, arg);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Folders of scenes still alive: a failed run removes them, so that no
// gigabyte file stays behind in /dev/shm.
std::vector<QString>& liveFolders()
{
    static std::vector<QString> folders;
    return folders;
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    for (const QString& folder : liveFolders())
        QDir(folder).removeRecursively();
    std::exit(1);
}

void progress(const std::string& what)
{
    std::fprintf(stderr, "bench: %s\n", what.c_str());
}

double wallNow()
{
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

// This process's CPU time and that of its children that have ended.
double cpuNow()
{
    timespec self {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
    rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return double(self.tv_sec) + double(self.tv_nsec) / 1e9 + seconds(children.ru_utime) + seconds(children.ru_stime);
}

struct Cost {
    double wall = 0;
    double cpu = 0;
};

Cost measure(const std::function<void()>& work)
{
    const double wall = wallNow(), cpu = cpuNow();
    work();
    return {wallNow() - wall, cpuNow() - cpu};
}

void makeDir(const std::string& path)
{
    if (!QDir().mkpath(QString::fromStdString(path)))
        fail("cannot create " + path);
}

// When the bench last made files: a sweep leaves them alone until they have rested.
WallTime& lastMade()
{
    static WallTime instance {};
    return instance;
}

// A tick comes at least a second after files arrive; the figures are of the
// move, not of the rest, so a measured sweep starts once they have rested.
void waitOutRest()
{
    const WallTime until = lastMade() + restPeriod + std::chrono::milliseconds(20);
    while (RestClock::now() < until)
        QThread::msleep(10);
}

// A minute back, as a file copied in with its times kept: its status change
// after its last write tells the sweep it is whole, so it rests the short rest.
void setTimesBack(int fd, const std::string& path)
{
    const timespec back[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    if (futimens(fd, back) != 0)
        fail("cannot set the times of " + path);
}

void makeFiles(const std::string& dir, int count, const char* suffix)
{
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/file" + std::to_string(i) + suffix;
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            fail("cannot create " + path);
        setTimesBack(fd, path);
        close(fd);
    }
    lastMade() = RestClock::now();
}

// A file of the given size with data in every block, so that a copy reads and writes it all.
void makeBigFile(const std::string& path, qint64 bytes)
{
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot create " + path);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 7919 >> 5);
    for (qint64 left = bytes; left > 0;) {
        const ssize_t n = write(fd, block.data(), size_t(std::min<qint64>(left, qint64(block.size()))));
        if (n <= 0)
            fail("cannot write " + path);
        left -= n;
        block[0]++;
    }
    setTimesBack(fd, path);
    close(fd);
    lastMade() = RestClock::now();
}

bool exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

int countEntries(const std::string& dir)
{
    return int(QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
}

long statusKiB(pid_t pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

void syncAll()
{
    sync();
}

// A fresh pair of folders per run, so every run starts from the same state.
struct Scene {
    QTemporaryDir root;
    std::string watched;
    std::string target;
    explicit Scene(const QString& base, const QString& targetBase = QString())
        : root(base + QStringLiteral("/tavrel-bench-XXXXXX"))
    {
        if (!root.isValid())
            fail("cannot create a folder under " + base.toStdString());
        watched = root.filePath(QStringLiteral("in")).toStdString();
        makeDir(watched);
        if (targetBase.isEmpty()) {
            target = root.filePath(QStringLiteral("out")).toStdString();
        } else {
            m_other = std::make_unique<QTemporaryDir>(targetBase + QStringLiteral("/tavrel-bench-XXXXXX"));
            if (!m_other->isValid())
                fail("cannot create a folder under " + targetBase.toStdString());
            target = m_other->filePath(QStringLiteral("out")).toStdString();
        }
        makeDir(target);
        liveFolders().push_back(root.path());
        if (m_other)
            liveFolders().push_back(m_other->path());
    }
    ~Scene()
    {
        auto& folders = liveFolders();
        folders.erase(std::remove_if(folders.begin(), folders.end(),
                                     [this](const QString& folder) {
                                         return folder == root.path() || (m_other && folder == m_other->path());
                                     }),
                      folders.end());
    }

private:
    std::unique_ptr<QTemporaryDir> m_other;
};

// The program's own windows and sweep, as start-up makes them. A second
// watched folder, swept after the first, holds sentinel files: the line of a
// sentinel's move tells that a sweep that moves nothing else is over.
struct Program {
    Windows windows;
    TFormMain* main = nullptr;
    std::string sentinels;
    int sentinelCount = 0;
    Program(const Scene& scene, const std::string& rules, const std::string& settings = "interval=300\n")
    {
        sentinels = scene.root.filePath(QStringLiteral("sentinels")).toStdString();
        makeDir(sentinels);
        const std::string ini = scene.root.filePath(QStringLiteral("tavrel.ini")).toStdString();
        QFile file(QString::fromStdString(ini));
        if (!file.open(QIODevice::WriteOnly))
            fail("cannot write " + ini);
        // A long interval: only the bench starts sweeps.
        const std::string text = "[settings]\n" + settings + "showmessage=1\nshowerrormessage=1\n[" + scene.watched
            + "]\n" + rules + "[" + sentinels + "]\nsentinel=" + scene.target + "\n";
        file.write(text.data(), qint64(text.size()));
        file.close();
        // The windows and their wiring as start-up makes them.
        windows.create(ini);
        main = FormMain;
    }

    // Adds a sentinel; returns how many lines the log window holds once it has moved.
    size_t addSentinel()
    {
        const std::string path = sentinels + "/" + std::to_string(++sentinelCount) + ".sentinel";
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            fail("cannot create " + path);
        close(fd);
        lastMade() = RestClock::now();
        return FormLog->lineCount() + 1;
    }

    struct Run {
        Cost cost;
        double largestGap = 0; // seconds between two ticks of a 10 ms timer
    };

    // One tick of the program's check timer; the event loop runs until done() says so.
    Run sweep(const std::function<bool()>& done, double timeoutSeconds = 600)
    {
        auto* timerCheck = main->findChild<QTimer*>(QStringLiteral("TimerCheck"));
        if (!timerCheck)
            fail("FormMain has no TimerCheck");
        Run run;
        QEventLoop loop;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(10);
        QElapsedTimer sinceTick;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            run.largestGap = std::max(run.largestGap, double(sinceTick.nsecsElapsed()) / 1e9);
            sinceTick.start();
        });
        // Done when the work is seen done and the sweep has ended: a tick while
        // a sweep runs is dropped, so the next sweep must not come before.
        const auto* controller = main->findChild<SweepController*>(QStringLiteral("SweepController"));
        if (!controller)
            fail("FormMain has no SweepController");
        // Looked at when a sweep ends and every 20 ms besides: a check every
        // millisecond would wake the window thread 500 times in a sweep of
        // half a second and charge the sweep with it.
        QTimer checker;
        checker.setInterval(20);
        const auto check = [&] {
            if (done() && !controller->isBusy())
                loop.quit();
        };
        QObject::connect(&checker, &QTimer::timeout, check);
        const QMetaObject::Connection finished
            = QObject::connect(controller, &SweepController::sweepFinished, &checker, check, Qt::QueuedConnection);
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, [&] { fail("the sweep did not finish in time"); });
        QTimer::singleShot(0, timerCheck, [timerCheck] {
            if (!QMetaObject::invokeMethod(timerCheck, "timeout", Qt::DirectConnection))
                fail("cannot trigger TimerCheck");
        });
        waitOutRest();
        run.cost = measure([&] {
            sinceTick.start();
            ticker.start();
            checker.start();
            timeout.start(int(timeoutSeconds * 1000));
            loop.exec();
        });
        QObject::disconnect(finished);
        // The gap that ends at the finish counts too.
        run.largestGap = std::max(run.largestGap, double(sinceTick.nsecsElapsed()) / 1e9);
        return run;
    }

    // A sweep of n new .zip files in folder, not the run's first: that one
    // also looks once through every folder for what a killed run left there,
    // so it goes before the files are made, moving a sentinel.
    Run everydaySweep(const std::string& folder, int n)
    {
        const size_t before = addSentinel();
        sweep([before] { return FormLog->lineCount() == before; });
        makeFiles(folder, n, ".zip");
        syncAll();
        return sweep([before, n] { return FormLog->lineCount() == before + size_t(n); });
    }
};

// What the sweep cannot do without, and nothing more: read the folder, and
// per entry the in-use test (open, take a read lease) when asked, the fstat
// under the lease that the rest rule needs when asked, the rename that never
// replaces, and the close. The lease goes with the close, as the sweep's does.
double bareRenameLoop(const Scene& scene, bool inUseCheck, bool restCheck = false)
{
    DIR* dir = opendir(scene.watched.c_str());
    const int to = open(scene.target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!dir || to < 0)
        fail("cannot open the folders of the bare loop");
    const int from = dirfd(dir);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    for (const std::string& name : names) {
        const int fd = inUseCheck ? openat(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (fd >= 0)
            fcntl(fd, F_SETLEASE, F_RDLCK);
        struct stat status {};
        if (fd >= 0 && restCheck)
            fstat(fd, &status);
        renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE);
        if (fd >= 0)
            close(fd);
    }
    closedir(dir);
    close(to);
    return 0;
}

// One listing of a folder, as a tick at rest cannot do with less.
void listOnce(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        fail("cannot list " + folder);
    size_t count = 0;
    while (readdir(dir))
        ++count;
    closedir(dir);
    if (count == 0)
        fail("an empty listing of " + folder);
}

// fsync of one file, as the anchors across file systems flush what they wrote and nothing else.
void fsyncFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0)
        fail("cannot fsync " + path);
    close(fd);
}

void runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(program.toStdString() + " failed");
}

void findMv(const Scene& scene)
{
    runTool(QStringLiteral("find"),
            {QString::fromStdString(scene.watched), QStringLiteral("-maxdepth"), QStringLiteral("1"),
             QStringLiteral("-iname"), QStringLiteral("*.zip"), QStringLiteral("-exec"), QStringLiteral("mv"),
             QStringLiteral("-n"), QStringLiteral("-t"), QString::fromStdString(scene.target), QStringLiteral("{}"),
             QStringLiteral("+")});
}

// Median and spread of one figure over the rounds.
struct Figure {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    double median() const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n == 0 ? 0 : n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
};

struct Row {
    std::string what;
    Figure figure;
    std::string unit; // "ms", "s", "x", "MiB", "MB/s"
    std::string target;
    // Whether the median meets the target; unset when there is none.
    std::function<bool(double)> meets;
};

std::string format(double value, const std::string& unit)
{
    char text[64];
    if (unit == "x")
        std::snprintf(text, sizeof text, "%.2fx", value);
    else if (unit == "ms")
        std::snprintf(text, sizeof text, "%.1f ms", value * 1000);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, unit.c_str());
    return text;
}

// Start-up with 20,000 watched folders of one rule each: the five windows
// made as start-up makes them (settings read, the directory box filled) and
// the event loop once through what they queued. Wall time per round.
Figure startupWithManyFolders(const QString& base, int rounds, std::vector<std::string>& notes)
{
    const int folders = 20000;
    QTemporaryDir dir(base + QStringLiteral("/tavrel-bench-XXXXXX"));
    const QString ini = dir.filePath(QStringLiteral("tavrel.ini"));
    QByteArray text = "[settings]\ninterval=300\nshowmessage=1\nshowerrormessage=1\n";
    for (int d = 0; d < folders; ++d) {
        // In no order, so that the box has to sort them.
        const QByteArray n = QByteArray::number((qint64(d) * 7919) % folders);
        text += "[/home/user/Downloads/folder" + n + "]\nzip=/home/user/Archives/zip" + n + "\n";
    }
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        fail("cannot write " + ini.toStdString());
    file.close();
    Figure startup;
    for (int round = 0; round < rounds; ++round) {
        progress("start-up with 20,000 watched folders, round " + std::to_string(round + 1));
        Windows windows;
        const Cost cost = measure([&] {
            windows.create(ini.toStdString());
            QCoreApplication::processEvents();
        });
        const auto* combo = FormMain->findChild<QComboBox*>(QStringLiteral("ComboBoxDirectories"));
        if (!combo || combo->count() != folders)
            fail("the directory box does not hold every watched folder");
        windows.destroy(Windows::All);
        startup.add(cost.wall);
        if (round == 0 && cost.wall > 10) {
            notes.push_back("start-up with 20,000 watched folders: one round only (it took " + format(cost.wall, "s")
                            + ")");
            break;
        }
    }
    return startup;
}

std::string firstLine(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return "?";
    return process.readAllStandardOutput().trimmed().split('\n').first().toStdString();
}

// The file system as findmnt names it ("ext4"; stat -f says "ext2/ext3" for every ext).
std::string fileSystemName(const QString& folder)
{
    const std::string name = firstLine(QStringLiteral("findmnt"),
                                       {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("FSTYPE"),
                                        QStringLiteral("-T"), folder});
    if (!name.empty() && name != "?")
        return name;
    return firstLine(QStringLiteral("stat"), {QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("%T"), folder});
}

std::string cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name"))
                return line.mid(line.indexOf(':') + 1).trimmed().toStdString();
    return "?";
}

// "loglines": a fresh process adds 1,000,000 log lines to a hidden log window
// as sweeps add them (a thousand sweeps of a thousand moves), shows it and
// paints it. Prints the seconds that took (wall and CPU) and the peak
// resident memory it added (KiB); then, with the window shown, the longest a sweep's thousand
// lines kept the window thread (seconds).
int logLinesChild()
{
    FormLog = new TFormLog();
    QCoreApplication::processEvents();
    const long before = statusKiB(getpid(), "VmRSS:");
    // A sweep's lines come in one batch, as the sweep's worker hands them on.
    const auto addSweep = [](int sweep) {
        std::vector<std::string> lines;
        lines.reserve(1000);
        for (int i = sweep * 1000; i < (sweep + 1) * 1000; ++i)
            lines.push_back("/home/user/Downloads/file" + std::to_string(i) + ".zip  >>>  /home/user/Archives/file"
                            + std::to_string(i) + ".zip");
        FormLog->AddLines(lines);
    };
    const double start = wallNow(), startCpu = cpuNow();
    for (int sweep = 0; sweep < 1000; ++sweep)
        addSweep(sweep);
    FormLog->show();
    FormLog->repaint();
    QCoreApplication::processEvents();
    const double shown = wallNow() - start, shownCpu = cpuNow() - startCpu;
    const long peak = statusKiB(getpid(), "VmHWM:");
    if (FormLog->lineCount() != 1000000)
        fail("the log window lost lines");

    double longest = 0;
    for (int sweep = 1000; sweep < 1100; ++sweep) {
        const double t = wallNow();
        addSweep(sweep);
        QCoreApplication::processEvents();
        longest = std::max(longest, wallNow() - t);
    }
    std::printf("%f %f %ld %f\n", shown, shownCpu, peak - before, longest);
    return 0;
}


// Runs the event loop until done() or the deadline (seconds).
void runUntil(const std::function<bool()>& done, double seconds, const char* what)
{
    const double end = wallNow() + seconds;
    while (!done()) {
        if (wallNow() > end)
            fail(what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

// "undo of 20,000 moves": the program sweeps 20,000 files, then takes them all
// back (wall); then sweeps them again, starts the undo and ends it as the
// program's end does once it is under way (wall of the stop).
// ratio: the undo's wall against the sweep's that made the moves.
void undoOfManyMoves(const QString& base, Figure& undo, Figure& stop, Figure* ratio = nullptr)
{
    const int n = 20000;
    Scene scene(base);
    makeFiles(scene.watched, n, ".zip");
    Program program(scene, "zip=" + scene.target + "\n");
    auto* controller = FormMain->findChild<SweepController*>(QStringLiteral("SweepController"));
    const Program::Run swept = program.sweep([n] { return FormLog->lineCount() == size_t(n); });
    syncAll();
    const Cost all = measure([&] {
        if (!controller->undoLastSweep())
            fail("nothing to undo");
        runUntil([&] { return !controller->isBusy(); }, 600, "the undo did not finish in time");
    });
    if (countEntries(scene.watched) != n)
        fail("the undo did not take every move back");
    undo.add(all.wall);
    if (ratio)
        ratio->add(all.wall / swept.cost.wall);
    program.sweep([n] { return FormLog->lineCount() == size_t(3 * n); });
    if (!controller->undoLastSweep())
        fail("nothing to undo");
    QThread::msleep(50);
    stop.add(measure([&] { controller->stop(); }).wall);
    if (countEntries(scene.watched) >= n)
        fail("the undo was over before it was stopped");
}

struct QuietReport final : SweepReport {
    void addLogLine(std::string) override {}
    void addErrorLine(std::string) override {}
    void setHint(const std::string&) override {}
    void showMoveMessage() override {}
};

double threadCpuNow()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The CPU one read of threadCpuNow() costs, the least of a few runs of many reads.
double threadClockCost()
{
    const int reads = 2000;
    double least = std::numeric_limits<double>::max();
    for (int run = 0; run < 5; ++run) {
        const double start = threadCpuNow();
        for (int i = 0; i < reads; ++i)
            (void)threadCpuNow();
        least = std::min(least, (threadCpuNow() - start) / (reads + 1));
    }
    return least;
}

// "history recording's share of a sweep": one sweep of 20,000 files on this
// thread, each move handed to the history as the worker hands it on; the CPU
// spent in the history (its batches included) against the whole sweep's.
// The thread's clock is a system call here, of the order of what a move
// costs the history: each move's measure holds one read of it and the sweep
// two, so their cost (at its least, as read back to back) is taken out of
// both; raw, when given, gets the share with it left in.
// indexed: the CPU of the name and folder index written after the job, off the sweep.
double historyShareOfASweep(const QString& base, Figure* indexed = nullptr, Figure* raw = nullptr)
{
    const int n = 20000;
    Scene scene(base);
    makeFiles(scene.watched, n, ".zip");
    waitOutRest();
    History history(scene.root.filePath(QStringLiteral("history.sqlite")).toStdString(), nullptr);
    struct Recording final : SweepReport {
        explicit Recording(History& history)
            : history(history)
        {
        }
        void addLogLine(std::string) override {}
        void addMove(const SweepRecord& record, size_t index) override
        {
            const double before = threadCpuNow();
            recordSweepMove(history, record, index, scratch);
            spent += threadCpuNow() - before;
            ++measured;
        }
        void addErrorLine(std::string) override {}
        void setHint(const std::string&) override {}
        void showMoveMessage() override {}
        History& history;
        std::string scratch;
        double spent = 0;
        int measured = 0;
    } report(history);
    const double clock = threadClockCost();
    history.onDisk(); // opened before, as the program's first job opens it
    Sweep sweep(FileSystem::system(), report);
    const double before = threadCpuNow();
    history.beginJob(History::Kind::Sweep);
    sweep.TimerCheck_Timer({{{{"zip", scene.target}}, scene.watched}}, false, false);
    const double flushStart = threadCpuNow();
    history.flush();
    report.spent += threadCpuNow() - flushStart;
    const double whole = threadCpuNow() - before;
    if (countEntries(scene.target) != n)
        fail("the recorded sweep did not move every file");
    const double indexStart = threadCpuNow();
    history.indexNames();
    if (indexed)
        indexed->add(threadCpuNow() - indexStart);
    if (raw)
        raw->add(report.spent / whole);
    return (report.spent - report.measured * clock) / (whole - 2 * report.measured * clock);
}

// "preview of 50,000 entries": the program's "preview" over a watched folder
// of 50,000 files, from the pick to the list filled in its window (wall), and
// the longest the window thread was away meanwhile.
void previewOfManyEntries(const QString& base, Figure& fill, Figure& block)
{
    const int n = 50000;
    Scene scene(base);
    makeFiles(scene.watched, n, ".zip");
    Program program(scene, "zip=" + scene.target + "\n");
    waitOutRest();
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QElapsedTimer sinceTick;
    double largestGap = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        largestGap = std::max(largestGap, double(sinceTick.nsecsElapsed()) / 1e9);
        sinceTick.start();
    });
    QTimer checker;
    checker.setInterval(1);
    QObject::connect(&checker, &QTimer::timeout, [&] {
        if (FormPreview->entryCount() >= n)
            loop.quit();
    });
    const Cost cost = measure([&] {
        sinceTick.start();
        ticker.start();
        checker.start();
        program.main->PopupMenuTrayPreview_Click();
        loop.exec();
    });
    if (countEntries(scene.watched) != n)
        fail("the preview moved something");
    fill.add(cost.wall);
    block.add(largestGap);
}

// "search over 1,000,000 moves": a history of a million moves out of one
// folder into ten, then what the window asks: the newest 1,000 that hold a
// part of a name (common, rare, absent), a folder's name, or two letters;
// the newest 20,000 are not in the name index yet, as right after a sweep.
void historySearch(const QString& base, Figure& search, Figure& fill)
{
    QTemporaryDir dir(base + QStringLiteral("/tavrel-bench-XXXXXX"));
    const std::string path = dir.filePath(QStringLiteral("history.sqlite")).toStdString();
    const int n = 1000000;
    const Cost filled = measure([&] {
        History history(path, nullptr);
        history.beginJob(History::Kind::Sweep);
        EntryIdentity arrived;
        arrived.known = true;
        for (int i = 0; i < n; ++i) {
            const std::string name = "download " + std::to_string(std::int64_t(i) * 7919 % 1000003) + (i % 3 ? ".zip" : ".pdf");
            arrived.inode = std::uint64_t(i);
            history.addMove("/home/user/Downloads", name, "/home/user/archive/" + std::to_string(i % 10), name, arrived);
            if (i % History::batchMoves == 0)
                history.flush();
            // The last sweep's moves are searched before their name index is written.
            if (i == n - 20000)
                history.indexNames();
        }
        history.flush();
    });
    fill.add(filled.wall);
    HistoryReader reader(path);
    reader.search(QString(), 1); // opened, as the window is before the first search
    for (const char* text : {"pdf", "download 12345", "not there", "archive/7", "99"}) {
        QElapsedTimer clock;
        clock.start();
        const std::vector<HistoryRow> rows = reader.search(QString::fromLatin1(text), 1000);
        search.add(double(clock.nsecsElapsed()) / 1e9);
        if (std::string_view(text) != "not there" && rows.empty())
            fail(std::string("the history search found nothing for ") + text);
    }
}

// "sweep of 50,000 watched folders": empty folders of one rule each, the sweep
// alone (CPU); then the same sweep stopped 20 ms after its start (wall from
// the stop to the sweep's end).
void sweepOfManyFolders(const QString& base, Figure& sweepCpu, Figure& stopWall)
{
    const int folders = 50000;
    Scene scene(base);
    watchedDirectories rules;
    rules.reserve(folders);
    for (int d = 0; d < folders; ++d) {
        const std::string folder = scene.watched + "/" + std::to_string(d);
        makeDir(folder);
        rules.push_back({{{"zip", scene.target + "/" + std::to_string(d % 100)}}, folder});
    }
    QuietReport report;
    Sweep sweep(FileSystem::system(), report);
    sweepCpu.add(measure([&] { sweep.TimerCheck_Timer(rules, false, false); }).cpu);
    std::atomic<bool> stopFlag = false;
    sweep.setStopFlag(&stopFlag);
    double stoppedAt = 0, endedAt = 0;
    std::thread worker([&] {
        sweep.TimerCheck_Timer(rules, false, false);
        endedAt = wallNow();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stoppedAt = wallNow();
    stopFlag = true;
    worker.join();
    if (!sweep.wasStopped())
        fail("the sweep of 50,000 folders was over before it was stopped");
    stopWall.add(endedAt - stoppedAt);
}
// "100,000 folders of another user in a sticky folder": a shared drop folder
// (root's, mode 1777) that an ordinary user watches, in which root planted a
// folder of 100,000 empty folders. A child dropped to that user sweeps it, as
// the user's Tavrel would: the move cannot be, so it must fail before the
// tree is walked. The child's CPU for one sweep. False when it cannot run
// here: it needs root (to own what is planted) and a user to sweep as.
bool sweepOfPlantedTree(const QString& base, Figure& sweepCpu, int rounds)
{
    const passwd* user = getpwnam("tavrel-test");
    if (!user)
        user = getpwnam("nobody");
    if (geteuid() != 0 || !user || user->pw_uid == 0)
        return false;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    Scene scene(base);
    const std::string planted = scene.watched + "/planted";
    if (chmod(scene.root.path().toLocal8Bit().constData(), 0777) != 0 || chmod(scene.watched.c_str(), 01777) != 0
        || chmod(scene.target.c_str(), 0777) != 0 || mkdir(planted.c_str(), 0755) != 0)
        fail("cannot make the sticky folder under " + base.toStdString());
    for (int i = 0; i < 100000; ++i)
        if (mkdir((planted + "/" + std::to_string(i)).c_str(), 0755) != 0)
            fail("cannot plant a folder in " + planted);
    const watchedDirectories rules{{{{"*", scene.target}}, scene.watched}};
    for (int round = 0; round < rounds; ++round) {
        int result[2];
        if (pipe(result) != 0)
            fail("pipe");
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(result[0]);
            double cpu = -1;
            if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0
                && access(scene.watched.c_str(), R_OK | X_OK) == 0) {
                QuietReport report;
                Sweep sweep(FileSystem::system(), report);
                cpu = measure([&] { sweep.TimerCheck_Timer(rules, false, false); }).cpu;
                if (exists(scene.target + "/planted"))
                    cpu = -2;
            }
            [[maybe_unused]] const ssize_t written = write(result[1], &cpu, sizeof cpu);
            _exit(0);
        }
        close(result[1]);
        double cpu = -1;
        const bool read = ::read(result[0], &cpu, sizeof cpu) == ssize_t(sizeof cpu);
        close(result[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!read || cpu == -1)
            return false; // the user cannot reach the bench's folder
        if (cpu < 0)
            fail("another user's planted folder was moved out of a sticky folder");
        sweepCpu.add(cpu);
    }
    return true;
}

// "moves": a fresh process sweeps 100,000 files with the program's windows
// and prints the resident memory (KiB) that the moves added once every line
// is in the log window: the lines kept there and the sweep's undo record.
int movesChild(const QString& base)
{
    const int n = 100000;
    Scene scene(base);
    makeFiles(scene.watched, n, ".zip");
    Program program(scene, "zip=" + scene.target + "\n");
    QCoreApplication::processEvents();
    const long before = statusKiB(getpid(), "VmRSS:");
    program.sweep([n] { return FormLog->lineCount() == size_t(n); });
    const long after = statusKiB(getpid(), "VmRSS:");
    if (countEntries(scene.target) != n)
        fail("the sweep did not move every file");
    std::printf("%ld\n", after - before);
    return 0;
}


// Where a figure has a target of at most limit.
std::function<bool(double)> noMoreThan(double limit)
{
    return [limit](double v) { return v <= limit; };
}

// Runs the event loop for a while, so that what start-up queued (the watcher
// of "move at once" among it) is done before a measurement starts.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// "sweep against the loop with fstat": 20,000 moves by the program beside the
// bare loop with the rest rule's fstat and the one without, in paired rounds.
// The target is the sweep's own, every choice off (the history too, on by
// default); the sweep with the default choices is shown beside it, its
// history's share having a figure of its own.
void sweepAgainstFstatLoop(const QString& base, int rounds, std::vector<Row>& rows)
{
    const int n = 20000;
    Figure fstatCpu, ratio, ratioDefault, fstatShare;
    for (int round = 0; round < rounds; ++round) {
        progress("sweep and the loop with fstat, round " + std::to_string(round + 1) + " of " + std::to_string(rounds));
        double sweepCpu[2] = {0, 0};
        const auto sweep = [&](bool history) {
            Scene scene(base);
            Program program(scene, "zip=" + scene.target + "\n", history ? "interval=300\n" : "interval=300\nhistory=0\n");
            sweepCpu[history] = program.everydaySweep(scene.watched, n).cost.cpu;
        };
        double withFstat = 0, without = 0;
        const auto loop = [&](bool rest) {
            Scene scene(base);
            makeFiles(scene.watched, n, ".zip");
            syncAll();
            (rest ? withFstat : without) = measure([&] { bareRenameLoop(scene, true, rest); }).cpu;
        };
        // Each pair back to back, which of the two goes first alternating from
        // round to round: what the folders of the round before leave to the
        // kernel falls on either side alike.
        if (round % 2 == 0) {
            sweep(false);
            loop(true);
            sweep(true);
            loop(false);
        } else {
            loop(true);
            sweep(false);
            loop(false);
            sweep(true);
        }
        fstatCpu.add(withFstat);
        ratio.add(sweepCpu[0] / withFstat);
        ratioDefault.add(sweepCpu[1] / withFstat);
        fstatShare.add(withFstat / without);
    }
    rows.push_back({"bare loop with fstat (readdir; open, read lease, fstat, renameat2, close), CPU", fstatCpu, "ms",
                    "", {}});
    rows.push_back({"bare loop with fstat / bare loop without it, CPU", fstatShare, "x", "", {}});
    rows.push_back({"sweep CPU (every choice off) / bare loop with fstat CPU", ratio, "x", "<= 1.05", noMoreThan(1.05)});
    rows.push_back({"sweep CPU (default choices: history on) / bare loop with fstat CPU", ratioDefault, "x", "", {}});
}

// "move at once on and off": the same sweep of 20,000 moves with the choice
// on (the watched folder followed by notices, which the sweep's own moves
// raise) and off, in paired rounds.
void moveAtOnceOnAndOff(const QString& base, int rounds, std::vector<Row>& rows)
{
    const int n = 20000;
    Figure on, off, ratio;
    for (int round = 0; round < rounds; ++round) {
        progress("sweep with move at once on and off, round " + std::to_string(round + 1) + " of "
                 + std::to_string(rounds));
        double cpu[2] = {0, 0};
        for (const bool atOnce : {true, false}) {
            Scene scene(base);
            makeFiles(scene.watched, n, ".zip");
            Program program(scene, "zip=" + scene.target + "\n",
                            atOnce ? "interval=300\nmoveatonce=1\n" : "interval=300\n");
            settle(100);
            syncAll();
            cpu[atOnce] = program.sweep([n] { return FormLog->lineCount() == size_t(n); }).cost.cpu;
        }
        on.add(cpu[1]);
        off.add(cpu[0]);
        ratio.add(cpu[1] / cpu[0]);
    }
    rows.push_back({"sweep moving 20,000 files, move at once on, CPU", on, "ms", "", {}});
    rows.push_back({"sweep moving 20,000 files, move at once off, CPU", off, "ms", "", {}});
    rows.push_back({"sweep CPU, move at once on / off", ratio, "x", "<= 1.05", noMoreThan(1.05)});
}

// "a burst of arrivals": 10,000 files renamed into the watched folder at once
// with "move at once" on, the program's CPU (the renaming thread's own taken
// out) from the first rename to the last move; beside a sweep of 10,000 files
// by the tick, in paired rounds.
void burstOfArrivals(const QString& base, int rounds, std::vector<Row>& rows)
{
    const int n = 10000;
    Figure burst, swept, ratio;
    for (int round = 0; round < rounds; ++round) {
        progress("burst of 10,000 arrivals, round " + std::to_string(round + 1) + " of " + std::to_string(rounds));
        double burstCpu = 0;
        {
            Scene scene(base);
            const std::string staging = scene.root.filePath(QStringLiteral("staging")).toStdString();
            makeDir(staging);
            makeFiles(staging, n, ".zip");
            Program program(scene, "zip=" + scene.target + "\n", "interval=300\nmoveatonce=1\n");
            settle(100);
            syncAll();
            QEventLoop loop;
            QTimer checker;
            checker.setInterval(20);
            QObject::connect(&checker, &QTimer::timeout, [&] {
                if (FormLog->lineCount() == size_t(n))
                    loop.quit();
            });
            QTimer timeout;
            timeout.setSingleShot(true);
            QObject::connect(&timeout, &QTimer::timeout, [] { fail("the burst was not moved in time"); });
            double renamerCpu = 0;
            const Cost cost = measure([&] {
                std::thread renamer([&] {
                    timespec start {}, end {};
                    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
                    for (int i = 0; i < n; ++i) {
                        const std::string name = "/file" + std::to_string(i) + ".zip";
                        if (rename((staging + name).c_str(), (scene.watched + name).c_str()) != 0)
                            fail("cannot rename into " + scene.watched);
                    }
                    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
                    renamerCpu = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
                });
                checker.start();
                timeout.start(120000);
                loop.exec();
                renamer.join();
            });
            burstCpu = cost.cpu - renamerCpu;
        }
        double sweepCpu = 0;
        {
            Scene scene(base);
            makeFiles(scene.watched, n, ".zip");
            Program program(scene, "zip=" + scene.target + "\n");
            settle(100);
            syncAll();
            sweepCpu = program.sweep([n] { return FormLog->lineCount() == size_t(n); }).cost.cpu;
        }
        burst.add(burstCpu);
        swept.add(sweepCpu);
        ratio.add(burstCpu / sweepCpu);
    }
    rows.push_back({"burst of 10,000 arrivals, move at once on, CPU", burst, "ms", "", {}});
    rows.push_back({"sweep of those 10,000 files by the tick, CPU", swept, "ms", "", {}});
    rows.push_back({"burst of 10,000 arrivals CPU / sweep of them CPU", ratio, "x", "<= 1.2", noMoreThan(1.2)});
}

// "isolated": a fresh process with the program's windows on the display it is
// given sweeps one file with the popup off (the run's first job, which opens
// the history, out of the figures), then one file at a time twice, and with
// the popup on lets each rise and sink (its 30 s stay, idle, cut short); with
// the popup off the event loop runs as long. The first of the two is the run's
// first popup, the second an everyday one. Prints, for each, the CPU of the
// whole (seconds) and that of the rise and the sink.
int isolatedMoveChild(const QString& base, bool popup)
{
    // A desktop with a tray, as a user's: a missing tray is looked for every second.
    TrayIcon::setAvailabilityHandler([] { return true; });
    Scene scene(base);
    Program program(scene, "zip=" + scene.target + "\n");
    auto* showMessage = FormMain->findChild<QCheckBox*>(QStringLiteral("CheckBoxShowMessage"));
    if (!showMessage)
        fail("FormMain has no CheckBoxShowMessage");
    showMessage->setChecked(false);
    settle(300);
    const std::string moved = scene.target + "/file0.zip";
    makeFiles(scene.watched, 1, ".zip");
    program.sweep([] { return FormLog->lineCount() == 1; });
    if (!exists(moved) || unlink(moved.c_str()) != 0)
        fail("the first isolated file did not move");
    showMessage->setChecked(popup);
    settle(300);
    QTimer* rise = FormMessage->findChild<QTimer*>(QStringLiteral("TimerMessage"));
    QTimer* sink = FormMessage->findChild<QTimer*>(QStringLiteral("TimerMove"));
    if (!rise || !sink)
        fail("FormMessage has no TimerMessage or TimerMove");
    for (const size_t lines : {size_t(2), size_t(3)}) {
        makeFiles(scene.watched, 1, ".zip");
        // The rest is waited out in steps of 10 ms; they are the bench's, not the popup's.
        waitOutRest();
        double popupCpu = 0;
        const Cost whole = measure([&] {
            program.sweep([lines] { return FormLog->lineCount() == lines; });
            const double start = cpuNow();
            QEventLoop loop;
            QTimer timeout;
            timeout.setSingleShot(true);
            QObject::connect(&timeout, &QTimer::timeout, [] { fail("the popup did not rise and sink in time"); });
            timeout.start(20000);
            if (popup) {
                // Each check runs after the step it follows.
                const auto risen = QObject::connect(rise, &QTimer::timeout, &loop, [&] {
                    if (!rise->isActive())
                        loop.quit();
                });
                if (rise->isActive())
                    loop.exec();
                QObject::disconnect(risen);
                QMetaObject::invokeMethod(FormMessage->findChild<QTimer*>(QStringLiteral("TimerClose")), "timeout",
                                          Qt::DirectConnection);
                const auto sunk = QObject::connect(sink, &QTimer::timeout, &loop, [&] {
                    if (!FormMessage->isVisible())
                        loop.quit();
                });
                if (FormMessage->isVisible())
                    loop.exec();
                QObject::disconnect(sunk);
            } else {
                // As long as a rise and a sink take: 48 steps of 50 ms.
                QTimer::singleShot(2400, &loop, &QEventLoop::quit);
                loop.exec();
            }
            popupCpu = cpuNow() - start;
        });
        if (!exists(moved) || unlink(moved.c_str()) != 0)
            fail("the isolated file did not move");
        std::printf("%f %f ", whole.cpu, popupCpu);
        settle(300);
    }
    std::printf("\n");
    return 0;
}

// An X server of our own for the isolated moves, where Xvfb is installed:
// the display's name, or empty.
QString startXServer(QProcess& server)
{
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted(5000))
        return {};
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(10000))
        number += server.readAllStandardOutput();
    number = number.trimmed();
    return number.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(number);
}

// One isolated move with the popup on and off, each in a fresh process, in
// paired rounds; on an X server of our own where Xvfb is installed, so that
// the popup's X11 requests count, offscreen otherwise.
void isolatedMove(const QString& base, int rounds, std::vector<Row>& rows, std::vector<std::string>& notes)
{
    QProcess server;
    const QString display = startXServer(server);
    if (display.isEmpty())
        notes.push_back("no Xvfb: the isolated moves ran offscreen, where the popup makes no X11 requests");
    // The run's first popup, then an everyday one.
    Figure on[2], off[2], popup[2], riseAndSink[2];
    for (int round = 0; round < rounds; ++round) {
        progress("one isolated move, popup on and off, round " + std::to_string(round + 1) + " of "
                 + std::to_string(rounds));
        double whole[2][2] = {{0, 0}, {0, 0}};
        for (const bool shown : {true, false}) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // A history of its own: the one the bench's other figures filled
            // would make every job's bookkeeping, and its noise, larger.
            QTemporaryDir state(base + QStringLiteral("/isolated-state-XXXXXX"));
            env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
            if (!display.isEmpty()) {
                env.insert(QStringLiteral("DISPLAY"), display);
                env.insert(QStringLiteral("TAVREL_BENCH_PLATFORM"), QStringLiteral("xcb"));
            }
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(),
                        {base, QStringLiteral("isolated"), shown ? QStringLiteral("on") : QStringLiteral("off")});
            if (!child.waitForFinished(120000) || child.exitCode() != 0)
                fail("the isolated move did not end well: " + child.readAllStandardError().toStdString());
            const QList<QByteArray> figures = child.readAllStandardOutput().simplified().split(' ');
            if (figures.size() != 4)
                fail("the isolated move printed no figures");
            for (int which : {0, 1}) {
                whole[which][shown] = figures[2 * which].toDouble();
                if (shown)
                    riseAndSink[which].add(figures[2 * which + 1].toDouble());
            }
        }
        for (int which : {0, 1}) {
            on[which].add(whole[which][1]);
            off[which].add(whole[which][0]);
            popup[which].add(whole[which][1] - whole[which][0]);
        }
    }
    if (!display.isEmpty()) {
        server.terminate();
        server.waitForFinished(5000);
    }
    rows.push_back({"one isolated move, popup on (rise and sink, the stay cut short), the run's first popup, CPU", on[0],
                    "ms", "", {}});
    rows.push_back({"one isolated move, popup off, CPU", off[0], "ms", "", {}});
    rows.push_back({"the popup's rise and sink, the run's first popup, CPU (popup on - off, paired)", popup[0], "ms",
                    "<= 2 ms", noMoreThan(0.002)});
    rows.push_back({"the popup's rise and sink, an everyday popup, CPU (popup on - off, paired)", popup[1], "ms",
                    "<= 2 ms", noMoreThan(0.002)});
    rows.push_back({"the popup's rise and sink measured alone (from the move's log line), the run's first popup, CPU",
                    riseAndSink[0], "ms", "", {}});
    rows.push_back({"the popup's rise and sink measured alone (from the move's log line), an everyday popup, CPU",
                    riseAndSink[1], "ms", "", {}});
}

// The four anchors above, in the order of the table.
void honestAnchors(const QString& base, int rounds, std::vector<Row>& rows, std::vector<std::string>& notes)
{
    sweepAgainstFstatLoop(base, rounds, rows);
    moveAtOnceOnAndOff(base, rounds, rows);
    burstOfArrivals(base, rounds, rows);
    // A difference of two whole processes' CPU is noisy: more rounds than elsewhere.
    isolatedMove(base, 11, rows, notes);
}

} // namespace

// From a writer's close to the file's arrival, and the CPU at rest, with
// "move at once" on and off.
void arrivalAndRest(const QString& base, std::vector<Row>& rows)
{
    const auto lessThan = [](double limit) { return [limit](double v) { return v < limit; }; };
    // From a writer's close to the file's arrival: "move at once" on (interval
    // 300 s), and off with the interval at 1 s and at 60 s. The files are
    // written one after another, each closed at its own time, while the
    // program runs as it does for a user; arrivals are looked for every 5 ms.
    {
        struct Case {
            const char* what;
            std::string settings;
            int files;
            int spacingMs;
        };
        const Case cases[] = {
            {"move at once on", "interval=300\nmoveatonce=1\n", 50, 150},
            {"move at once off, interval 1 s", "interval=1\n", 50, 150},
            {"move at once off, interval 60 s", "interval=60\n", 6, 10000},
        };
        for (const Case& c : cases) {
            progress(std::string("close to arrival, ") + c.what);
            Scene scene(base);
            Program program(scene, "zip=" + scene.target + "\n", c.settings);
            std::vector<double> closed(size_t(c.files), 0), arrived(size_t(c.files), 0);
            int written = 0, seen = 0;
            QEventLoop loop;
            QTimer writer, checker, timeout;
            // The watcher comes up once the event loop runs: the first file waits for it.
            QTimer::singleShot(200, &writer, [&writer] { writer.start(); });
            writer.setInterval(c.spacingMs);
            QObject::connect(&writer, &QTimer::timeout, [&] {
                const std::string path = scene.watched + "/file" + std::to_string(written) + ".zip";
                const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0 || write(fd, "0123456789", 10) != 10)
                    fail("cannot write " + path);
                setTimesBack(fd, path); // whole: the short rest (see arrivalByKind for a write in place)
                close(fd);
                closed[size_t(written)] = wallNow();
                if (++written == c.files)
                    writer.stop();
            });
            checker.setInterval(5);
            QObject::connect(&checker, &QTimer::timeout, [&] {
                for (int i = 0; i < written; ++i)
                    if (arrived[size_t(i)] == 0
                        && exists(scene.target + "/file" + std::to_string(i) + ".zip")) {
                        arrived[size_t(i)] = wallNow();
                        if (++seen == c.files)
                            loop.quit();
                    }
            });
            checker.start();
            timeout.setSingleShot(true);
            QObject::connect(&timeout, &QTimer::timeout, [&] { fail(std::string("files did not arrive, ") + c.what); });
            timeout.start(c.files * c.spacingMs + 180000);
            loop.exec();
            Figure latency;
            for (int i = 0; i < c.files; ++i)
                latency.add(arrived[size_t(i)] - closed[size_t(i)]);
            const bool on = c.settings.find("moveatonce=1") != std::string::npos;
            rows.push_back({std::string("close to arrival, ") + c.what + ", median", latency, "ms",
                            on ? "< 3 s" : "", on ? lessThan(3.0) : std::function<bool(double)> {}});
            Figure worst;
            worst.add(latency.max());
            rows.push_back({std::string("close to arrival, ") + c.what + ", worst of " + std::to_string(c.files),
                            worst, "ms", on ? "< 4 s" : "", on ? lessThan(4.0) : std::function<bool(double)> {}});
        }
    }
    // At rest: "move at once" on, the interval at 300 s, nothing arriving; the
    // program's CPU over 60 s, as a /proc reading would see it.
    {
        progress("CPU at rest over 60 s, move at once on");
        // A desktop with a tray, as a user's: offscreen there is none, and a missing tray is looked for every second.
        TrayIcon::setAvailabilityHandler([] { return true; });
        Scene scene(base);
        Program program(scene, "zip=" + scene.target + "\n", "interval=300\nmoveatonce=1\n");
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
        Figure cpu;
        const double before = cpuNow();
        QEventLoop loop;
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu.add(cpuNow() - before);
        rows.push_back({"CPU over 60 s at rest, move at once on", cpu, "ms", "< 5 ms", lessThan(0.005)});
        TrayIcon::setAvailabilityHandler({});
    }

}

// From complete to arrived, by how a file comes (move at once on): renamed in
// from a folder beside, a browser's partial renamed to its name, written in
// place. Only the last has no evidence that it is whole: it waits the quiet time.
static void arrivalByKind(const QString& base, std::vector<Row>& rows)
{
    enum class Kind { RenamedIn, Browser, InPlace };
    struct Case {
        const char* what;
        Kind kind;
        double limit; // seconds, for the median
        std::string target;
    };
    const double quiet = std::chrono::duration<double>(quietPeriod).count();
    const Case cases[] = {
        {"renamed in", Kind::RenamedIn, 3.0, "< 3 s"},
        {"browser-style download", Kind::Browser, 3.0, "< 3 s"},
        {"written in place", Kind::InPlace, quiet + 2.0, "< quiet time + 2 s (" + std::to_string(int(quiet) + 2) + " s)"},
    };
    const int files = 50;
    for (const Case& c : cases) {
        progress(std::string("complete to arrival, ") + c.what);
        Scene scene(base);
        const std::string beside = scene.root.filePath(QStringLiteral("beside")).toStdString();
        makeDir(beside);
        Program program(scene, "zip=" + scene.target + "\n", "interval=300\nmoveatonce=1\n");
        std::vector<double> complete(size_t(files), 0), arrived(size_t(files), 0);
        int written = 0, seen = 0;
        QEventLoop loop;
        QTimer writer, checker, timeout;
        QTimer::singleShot(200, &writer, [&writer] { writer.start(); });
        writer.setInterval(150);
        QObject::connect(&writer, &QTimer::timeout, [&] {
            const std::string name = "/file" + std::to_string(written) + ".zip";
            const std::string final = scene.watched + name;
            const std::string first = c.kind == Kind::RenamedIn ? beside + name
                : c.kind == Kind::Browser                        ? final + ".part"
                                                                 : final;
            const int fd = open(first.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, "0123456789", 10) != 10)
                fail("cannot write " + first);
            close(fd);
            if (c.kind != Kind::InPlace && rename(first.c_str(), final.c_str()) != 0)
                fail("cannot rename " + first);
            complete[size_t(written)] = wallNow();
            if (++written == files)
                writer.stop();
        });
        checker.setInterval(5);
        QObject::connect(&checker, &QTimer::timeout, [&] {
            for (int i = 0; i < written; ++i)
                if (arrived[size_t(i)] == 0 && exists(scene.target + "/file" + std::to_string(i) + ".zip")) {
                    arrived[size_t(i)] = wallNow();
                    if (++seen == files)
                        loop.quit();
                }
        });
        checker.start();
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, [&] { fail(std::string("files did not arrive, ") + c.what); });
        timeout.start(files * 150 + 180000);
        loop.exec();
        Figure latency;
        for (int i = 0; i < files; ++i)
            latency.add(arrived[size_t(i)] - complete[size_t(i)]);
        const double limit = c.limit;
        rows.push_back({std::string("complete to arrival, ") + c.what + ", median of " + std::to_string(files), latency,
                        "ms", c.target, [limit](double v) { return v < limit; }});
        Figure worst;
        worst.add(latency.max());
        rows.push_back({std::string("complete to arrival, ") + c.what + ", worst of " + std::to_string(files), worst,
                        "ms", "", {}});
    }
}

// The resident memory 100,000 moves add (MiB), each round in a fresh process.
static Figure memoryOfMoves(const QString& base)
{
    Figure growth;
    const int few = 3;
    for (int round = 0; round < few; ++round) {
        progress("memory of 100,000 moves, round " + std::to_string(round + 1) + " of " + std::to_string(few));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {base, QStringLiteral("moves")});
        if (!child.waitForFinished(600000))
            fail("the run of 100,000 moves did not end");
        const QByteArray figure = child.readAllStandardOutput().trimmed();
        if (figure.isEmpty())
            fail("the run of 100,000 moves printed no figure");
        growth.add(figure.toDouble() / 1024);
    }
    return growth;
}

// At rest by rule form: ticks over 50,000 entries under five rules of one
// form that move none of them, against one listing of that folder. A pattern
// or an exclusion is decided by the name; a kind by the name once (the MIME
// database), an age by one look at the entry once: later ticks ask nothing
// beyond the listing.
void atRestByRuleForm(const QString& base, int pairedRounds, std::vector<Row>& rows)
{
    const auto atMost = [](double limit) { return [limit](double v) { return v <= limit; }; };
    struct Form {
        const char* name;
        std::vector<std::string> keys;
    };
    const std::vector<Form> forms = {
        {"extension", {"zip", "rar", "iso", "mp3", "pdf"}},
        {"pattern", {"invoice*.pdf", "IMG_????.jpg", "Screenshot*", "*.mp?", "report-*.doc"}},
        {"kind", {"image/*", "video/*", "audio/*", "application/pdf", "font/*"}},
        {"exclusion", {"!*.txt", "!file*", "!*.zip", "!keep*", "!*.torrent"}},
        {"age", {"txt >30d", "* >7d", "zip >12h", "file* >60m", "*.txt >2d"}},
    };
    for (const Form& form : forms) {
        Scene scene(base);
        makeFiles(scene.watched, 50000, ".txt");
        std::string rules;
        for (const std::string& key : form.keys)
            rules += key + "=" + scene.target + "\n";
        Program program(scene, rules);
        auto* controller = program.main->findChild<SweepController*>(QStringLiteral("SweepController"));
        int finished = 0;
        QObject::connect(controller, &SweepController::sweepFinished, [&finished] { ++finished; });
        const auto tick = [&] {
            const int want = finished + 1;
            program.sweep([&] { return finished >= want; });
        };
        tick(); // the worker's thread, and what a kind or an age learns once
        if (countEntries(scene.target) != 0)
            fail(std::string("a rule of the form ") + form.name + " moved a file at rest");
        const int ticks = 10;
        Figure tickCpu, ratio;
        for (int round = 0; round < pairedRounds; ++round) {
            progress(std::string("at rest, 5 rules of the form ") + form.name + ", round " + std::to_string(round + 1)
                     + " of " + std::to_string(pairedRounds));
            const Cost swept = measure([&] {
                for (int i = 0; i < ticks; ++i)
                    tick();
            });
            const Cost listed = measure([&] {
                for (int i = 0; i < ticks; ++i)
                    listOnce(scene.watched);
            });
            tickCpu.add(swept.cpu / ticks);
            ratio.add(swept.cpu / listed.cpu);
        }
        rows.push_back({std::string("tick at rest, 50,000 entries, 5 rules: ") + form.name + ", CPU", tickCpu, "ms", "",
                        {}});
        rows.push_back({std::string("  the same / one listing CPU (") + form.name + ")", ratio, "x", "<= 1.2",
                        atMost(1.2)});
    }
}

// Long on purpose: each numbered block below is one group of the table's rows,
// in the table's order, and the blocks share only the rows and the notes, so
// read from top to bottom main is the table.
int main(int argc, char** argv)
{
    // Offscreen, but for the isolated moves on the X server the bench started for them.
    const QByteArray platform = qgetenv("TAVREL_BENCH_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    QApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const std::string mode = argc > 2 ? argv[2] : "";
    // The journal, written as the program writes it, stays in the bench's folder.
    qputenv("XDG_STATE_HOME", QDir(base).filePath(QStringLiteral("bench-state")).toLocal8Bit());
    if (mode == "loglines")
        return logLinesChild();
    if (mode == "moves")
        return movesChild(base);
    if (mode == "isolated")
        return isolatedMoveChild(base, argc > 3 && std::string(argv[3]) == "on");
    // "memory": only the memory that 100,000 moves add.
    if (mode == "memory") {
        const Figure growth = memoryOfMoves(base);
        std::printf("resident memory 100,000 moves add: %s (%s - %s)\n", format(growth.median(), "MiB").c_str(),
                    format(growth.min(), "MiB").c_str(), format(growth.max(), "MiB").c_str());
        return 0;
    }
    // "profile": one sweep of 20,000 moves alone, to run under a profiler;
    // "profile designed": the same with every choice off.
    if (mode == "profile") {
        Scene scene(base);
        makeFiles(scene.watched, 20000, ".zip");
        const bool designed = argc > 3 && std::string(argv[3]) == "designed";
        Program program(scene, "zip=" + scene.target + "\n", designed ? "interval=300\nhistory=0\n" : "interval=300\n");
        const Program::Run run = program.sweep([] { return FormLog->lineCount() == 20000; });
        std::printf("one sweep: %.1f ms\n", run.cost.wall * 1000);
        return 0;
    }

    const int rounds = 5;
    // Every ratio: the median of paired rounds, each pair run back to back, at least ten of them.
    const int pairedRounds = 10;
    // "startup": only the start-up with many watched folders.
    if (mode == "startup") {
        std::vector<std::string> notes;
        const Figure startup = startupWithManyFolders(base, rounds, notes);
        std::printf("start-up with 20,000 watched folders: %s (%s - %s)\n", format(startup.median(), "ms").c_str(),
                    format(startup.min(), "ms").c_str(), format(startup.max(), "ms").c_str());
        return 0;
    }
    // "scale": only the undo of 20,000 moves and the sweep of 50,000 watched folders.
    if (mode == "scale") {
        Figure undo, undoStop, sweepCpu, sweepStop;
        undoOfManyMoves(base, undo, undoStop);
        sweepOfManyFolders(base, sweepCpu, sweepStop);
        std::printf("undo of 20,000 moves: %s, stop during it: %s\n", format(undo.median(), "ms").c_str(),
                    format(undoStop.median(), "ms").c_str());
        std::printf("sweep of 50,000 watched folders: %s CPU, stop during it: %s\n",
                    format(sweepCpu.median(), "ms").c_str(), format(sweepStop.median(), "ms").c_str());
        return 0;
    }
    // "history-share": only the history recording's share of a sweep, rounds as asked (5 unless told), each printed.
    if (mode == "history-share") {
        Figure share, indexed, raw;
        const int asked = argc > 3 ? std::atoi(argv[3]) : 0;
        for (int round = 0; round < (asked > 0 ? asked : rounds); ++round) {
            share.add(historyShareOfASweep(base, &indexed, &raw));
            std::printf("round %d: %.2f %% (with the clock's reads: %.2f %%)\n", round + 1, share.values.back() * 100,
                        raw.values.back() * 100);
        }
        std::printf("history recording's share of a sweep's CPU: %.2f %% (%.2f - %.2f); with the clock's reads "
                    "%.2f %% (%.2f - %.2f)\n",
                    share.median() * 100, share.min() * 100, share.max() * 100, raw.median() * 100, raw.min() * 100,
                    raw.max() * 100);
        std::printf("name and folder index of those 20,000 moves after the job, CPU: %s (%s - %s)\n",
                    format(indexed.median(), "ms").c_str(), format(indexed.min(), "ms").c_str(),
                    format(indexed.max(), "ms").c_str());
        return 0;
    }
    // "history-undo": only the undo of 20,000 moves against their sweep, rounds as asked (5 unless told).
    if (mode == "history-undo") {
        Figure undo, undoStop, ratio;
        const int asked = argc > 3 ? std::atoi(argv[3]) : 0;
        for (int round = 0; round < (asked > 0 ? asked : rounds); ++round) {
            undoOfManyMoves(base, undo, undoStop, &ratio);
            std::printf("round %d: %.2fx, undo %s\n", round + 1, ratio.values.back(),
                        format(undo.values.back(), "ms").c_str());
        }
        std::printf("undo of 20,000 moves against their sweep: %s (%s - %s), undo %s\n", format(ratio.median(), "x").c_str(),
                    format(ratio.min(), "x").c_str(), format(ratio.max(), "x").c_str(), format(undo.median(), "ms").c_str());
        return 0;
    }
    // "history": only the history's search, its share of a sweep and the undo against its sweep.
    if (mode == "history") {
        Figure search, fill, share, raw, indexed, undo, undoStop, ratio, previewFill, previewBlock;
        for (int round = 0; round < 3; ++round)
            previewOfManyEntries(base, previewFill, previewBlock);
        std::printf("preview of 50,000 entries: %s (%s - %s), longest block %s\n", format(previewFill.median(), "ms").c_str(),
                    format(previewFill.min(), "ms").c_str(), format(previewFill.max(), "ms").c_str(),
                    format(previewBlock.max(), "ms").c_str());
        historySearch(base, search, fill);
        for (int round = 0; round < 3; ++round) {
            share.add(historyShareOfASweep(base, &indexed, &raw));
            undoOfManyMoves(base, undo, undoStop, &ratio);
        }
        std::printf("history search over 1,000,000 moves: median %s, worst %s (1,000,000 recorded in %s)\n",
                    format(search.median(), "ms").c_str(), format(search.max(), "ms").c_str(),
                    format(fill.median(), "ms").c_str());
        std::printf("history recording's share of a sweep's CPU: %.1f %% (%.1f - %.1f); with the clock's reads "
                    "%.1f %% (%.1f - %.1f)\n",
                    share.median() * 100, share.min() * 100, share.max() * 100, raw.median() * 100, raw.min() * 100,
                    raw.max() * 100);
        std::printf("name and folder index of those 20,000 moves after the job, CPU: %s (%s - %s)\n",
                    format(indexed.median(), "ms").c_str(), format(indexed.min(), "ms").c_str(),
                    format(indexed.max(), "ms").c_str());
        std::printf("undo of 20,000 moves against their sweep: %s (%s - %s), undo %s\n", format(ratio.median(), "x").c_str(),
                    format(ratio.min(), "x").c_str(), format(ratio.max(), "x").c_str(), format(undo.median(), "ms").c_str());
        return 0;
    }
    // "sticky": only the sweep of a sticky folder that holds another user's planted tree.
    if (mode == "sticky") {
        Figure sweepCpu;
        if (!sweepOfPlantedTree(base, sweepCpu, rounds)) {
            std::printf("the planted tree needs root and an unprivileged user (tavrel-test) who can reach %s\n",
                        base.toLocal8Bit().constData());
            return 0;
        }
        std::printf("sweep of a sticky folder holding 100,000 folders of another user: %s CPU (%s - %s)\n",
                    format(sweepCpu.median(), "ms").c_str(), format(sweepCpu.min(), "ms").c_str(),
                    format(sweepCpu.max(), "ms").c_str());
        return 0;
    }
    std::vector<Row> rows;
    // "forms": only the ticks at rest under five rules of each form.
    if (mode == "forms") {
        atRestByRuleForm(base, pairedRounds, rows);
        for (const Row& row : rows)
            std::printf("%s: median %s (%s - %s)\n", row.what.c_str(), format(row.figure.median(), row.unit).c_str(),
                        format(row.figure.min(), row.unit).c_str(), format(row.figure.max(), row.unit).c_str());
        return 0;
    }
    // "sweep": only the sweep against the loop with fstat.
    if (mode == "sweep") {
        sweepAgainstFstatLoop(base, argc > 3 ? std::max(1, std::atoi(argv[3])) : pairedRounds, rows);
        for (const Row& row : rows)
            std::printf("%s: median %s (%s - %s, %zu)%s\n", row.what.c_str(), format(row.figure.median(), row.unit).c_str(),
                        format(row.figure.min(), row.unit).c_str(), format(row.figure.max(), row.unit).c_str(),
                        row.figure.values.size(),
                        row.meets ? (row.meets(row.figure.median()) ? ", target met" : ", target missed") : "");
        return 0;
    }
    // "anchors": only the sweep against the loop with fstat, move at once on
    // and off, the burst of arrivals and the isolated move; "popup": only the
    // isolated move.
    if (mode == "anchors" || mode == "popup") {
        std::vector<std::string> notes;
        if (mode == "popup")
            isolatedMove(base, argc > 3 ? std::atoi(argv[3]) : 11, rows, notes);
        else
            honestAnchors(base, pairedRounds, rows, notes);
        for (const Row& row : rows)
            std::printf("%s: median %s (%s - %s, %zu)%s\n", row.what.c_str(), format(row.figure.median(), row.unit).c_str(),
                        format(row.figure.min(), row.unit).c_str(), format(row.figure.max(), row.unit).c_str(),
                        row.figure.values.size(),
                        row.meets ? (row.meets(row.figure.median()) ? ", target met" : ", target missed") : "");
        for (const std::string& note : notes)
            std::printf("Note: %s.\n", note.c_str());
        return 0;
    }
    // "arrival": only the times from close to arrival and the CPU at rest.
    if (mode == "arrival") {
        arrivalAndRest(base, rows);
        arrivalByKind(base, rows);
        for (const Row& row : rows)
            std::printf("%s: median %s, worst %s (%zu)\n", row.what.c_str(), format(row.figure.median(), row.unit).c_str(),
                        format(row.figure.max(), row.unit).c_str(), row.figure.values.size());
        return 0;
    }
    const auto lessThan = [](double limit) { return [limit](double v) { return v < limit; }; };
    const auto atMost = [](double limit) { return [limit](double v) { return v <= limit; }; };
    const auto atLeast = [](double limit) { return [limit](double v) { return v >= limit; }; };
    std::vector<std::string> notes;

    // 1. Moving 20,000 empty files with one zip rule: the program, the bare
    // loop with and without the in-use test, find + mv; interleaved rounds.
    {
        const int n = 20000;
        Figure sweepCpu, sweepWall, bareCpu, leasedCpu, leasedWall, findCpu, findWall, ratioLeased, ratioBare,
            ratioFind, gap;
        for (int round = 0; round < pairedRounds; ++round) {
            progress("20,000 files, round " + std::to_string(round + 1) + " of " + std::to_string(pairedRounds));
            Program::Run sweep;
            {
                Scene scene(base);
                Program program(scene, "zip=" + scene.target + "\n");
                sweep = program.everydaySweep(scene.watched, n);
                // The files and the sentinel of the run's first sweep.
                if (countEntries(scene.target) != n + 1)
                    fail("the sweep did not move every file");
            }
            Cost bare, leased, find;
            {
                Scene scene(base);
                makeFiles(scene.watched, n, ".zip");
                syncAll();
                bare = measure([&] { bareRenameLoop(scene, false); });
            }
            {
                Scene scene(base);
                makeFiles(scene.watched, n, ".zip");
                syncAll();
                leased = measure([&] { bareRenameLoop(scene, true); });
            }
            {
                Scene scene(base);
                makeFiles(scene.watched, n, ".zip");
                syncAll();
                find = measure([&] { findMv(scene); });
                if (countEntries(scene.target) != n)
                    fail("find/mv did not move every file");
            }
            sweepCpu.add(sweep.cost.cpu);
            sweepWall.add(sweep.cost.wall);
            gap.add(sweep.largestGap);
            bareCpu.add(bare.cpu);
            leasedCpu.add(leased.cpu);
            leasedWall.add(leased.wall);
            findCpu.add(find.cpu);
            findWall.add(find.wall);
            ratioLeased.add(sweep.cost.cpu / leased.cpu);
            ratioBare.add(sweep.cost.cpu / bare.cpu);
            ratioFind.add(sweep.cost.cpu / find.cpu);
        }
        rows.push_back({"sweep moving 20,000 files, CPU", sweepCpu, "ms", "", {}});
        rows.push_back({"sweep moving 20,000 files, wall", sweepWall, "ms", "", {}});
        rows.push_back({"bare loop without the in-use test (readdir, renameat2), CPU", bareCpu, "ms", "", {}});
        rows.push_back({"bare loop (readdir; open, read lease, renameat2, close), CPU", leasedCpu, "ms", "", {}});
        rows.push_back({"bare loop with the in-use test, wall", leasedWall, "ms", "", {}});
        rows.push_back({"find -exec mv -n, CPU (with its children)", findCpu, "ms", "", {}});
        rows.push_back({"find -exec mv -n, wall", findWall, "ms", "", {}});
        rows.push_back({"sweep CPU / bare loop CPU", ratioLeased, "x", "<= 1.08", atMost(1.08)});
        rows.push_back({"sweep CPU / bare loop without the in-use test CPU", ratioBare, "x", "", {}});
        rows.push_back({"sweep CPU / find -exec mv -n CPU", ratioFind, "x", "", {}});
        rows.push_back({"largest event-loop gap, sweep of 20,000 files", gap, "ms", "< 100 ms", lessThan(0.1)});
    }

    // 2. Growth, known failures and an idle sweep.
    {
        const int few = pairedRounds;
        Figure growth, known, idle;
        for (int round = 0; round < few; ++round) {
            progress("growth, known failures, idle sweep: round " + std::to_string(round + 1) + " of "
                     + std::to_string(few));
            double cpu10 = 0, cpu40 = 0;
            for (const int n : {10000, 40000}) {
                Scene scene(base);
                makeFiles(scene.watched, n, ".zip");
                Program program(scene, "zip=" + scene.target + "\n");
                syncAll();
                const double cpu = program.sweep([n] { return FormLog->lineCount() == size_t(n); }).cost.cpu;
                (n == 10000 ? cpu10 : cpu40) = cpu;
            }
            growth.add(cpu40 / cpu10);
            {
                Scene scene(base);
                makeFiles(scene.watched, 20000, ".zip");
                makeFiles(scene.target, 20000, ".zip");
                Program program(scene, "zip=" + scene.target + "\n");
                // The first sweep reports every failure; the second knows them.
                size_t lines = program.addSentinel();
                program.sweep([lines] { return FormLog->lineCount() == lines; });
                lines = program.addSentinel();
                known.add(program.sweep([lines] { return FormLog->lineCount() == lines; }).cost.cpu);
            }
            {
                Scene scene(base);
                makeFiles(scene.watched, 100000, ".dat");
                Program program(scene,
                                "zip=" + scene.target + "\nrar=" + scene.target + "\niso=" + scene.target
                                    + "\nmp3=" + scene.target + "\npdf=" + scene.target + "\n");
                const size_t lines = program.addSentinel();
                idle.add(program.sweep([lines] { return FormLog->lineCount() == lines; }).cost.cpu);
            }
        }
        rows.push_back({"sweep of 40,000 files / of 10,000 files, CPU", growth, "x", "<= 4.6", atMost(4.6)});
        rows.push_back({"second sweep over 20,000 known failures, CPU", known, "ms", "", {}});
        rows.push_back({"sweep finding nothing in 100,000 entries, 5 rules, CPU", idle, "ms", "", {}});
    }

    // 2b. At rest: ticks over 50,000 entries that no rule of five fits,
    // against one listing of that folder; and the threads a tick starts.
    {
        Scene scene(base);
        makeFiles(scene.watched, 50000, ".dat");
        Program program(scene,
                        "zip=" + scene.target + "\nrar=" + scene.target + "\niso=" + scene.target + "\nmp3="
                            + scene.target + "\npdf=" + scene.target + "\n");
        auto* controller = program.main->findChild<SweepController*>(QStringLiteral("SweepController"));
        int finished = 0;
        QObject::connect(controller, &SweepController::sweepFinished, [&finished] { ++finished; });
        const auto tick = [&] {
            const int want = finished + 1;
            program.sweep([&] { return finished >= want; });
        };
        tick(); // the worker's thread comes with the first job
        const int ticks = 10;
        Figure tickCpu, listCpu, ratio, threads;
        for (int round = 0; round < pairedRounds; ++round) {
            progress("at rest, round " + std::to_string(round + 1) + " of " + std::to_string(pairedRounds));
            const long before = threadsCreated.load();
            const Cost swept = measure([&] {
                for (int i = 0; i < ticks; ++i)
                    tick();
            });
            threads.add(double(threadsCreated.load() - before) / ticks);
            const Cost listed = measure([&] {
                for (int i = 0; i < ticks; ++i)
                    listOnce(scene.watched);
            });
            tickCpu.add(swept.cpu / ticks);
            listCpu.add(listed.cpu / ticks);
            ratio.add(swept.cpu / listed.cpu);
        }
        rows.push_back({"tick at rest, 50,000 entries no rule of 5 fits, CPU", tickCpu, "ms", "", {}});
        rows.push_back({"one listing of those 50,000 entries, CPU", listCpu, "ms", "", {}});
        rows.push_back({"tick at rest CPU / one listing CPU", ratio, "x", "<= 1.15", atMost(1.15)});
        rows.push_back({"threads started per tick", threads, "threads", "0", atMost(0)});
    }

    // 2c. The same at rest under five rules of each form.
    atRestByRuleForm(base, pairedRounds, rows);

    // 2d. Memory that 100,000 moves add, each round in a fresh process.
    rows.push_back({"resident memory 100,000 moves add (log lines and undo record)", memoryOfMoves(base), "MiB",
                    "<= 17 MiB", atMost(17)});

    // 3. Moves across file systems: from /dev/shm (tmpfs) into the build
    // folder's file system, so the copy writes to the disk and flushes it.
    const QString shm = QStringLiteral("/dev/shm");
    struct stat here {
    }, there {};
    struct statvfs space {};
    const bool across = stat(base.toLocal8Bit().constData(), &here) == 0 && stat("/dev/shm", &there) == 0
        && here.st_dev != there.st_dev && statvfs("/dev/shm", &space) == 0;
    if (!across) {
        notes.push_back("no second file system at /dev/shm: the moves across file systems were not measured");
    } else {
        const qint64 shmFree = qint64(space.f_bavail) * qint64(space.f_frsize);
        const qint64 gib = qint64(1) << 30;
        // Room for the file and some to spare for others.
        qint64 bigSize = 2 * gib;
        while (bigSize > 64 * (qint64(1) << 20) && bigSize + gib / 4 > shmFree)
            bigSize /= 2;
        if (bigSize < 2 * gib)
            notes.push_back("/dev/shm has " + std::to_string(shmFree >> 20) + " MiB free: the latency move used "
                            + std::to_string(bigSize >> 20) + " MiB instead of 2 GiB");
        const qint64 mediumSize = std::min(gib, bigSize);
        if (mediumSize < gib)
            notes.push_back("the throughput moves used " + std::to_string(mediumSize >> 20) + " MiB instead of 1 GiB");

        const auto moveOnce = [&](qint64 size) {
            Scene scene(shm, base);
            const std::string source = scene.watched + "/big.iso", target = scene.target + "/big.iso";
            makeBigFile(source, size);
            Program program(scene, "iso=" + scene.target + "\n");
            syncAll();
            const Program::Run run = program.sweep([&] { return exists(target) && !exists(source); });
            return run;
        };
        {
            progress("event-loop latency while moving " + std::to_string(bigSize >> 20) + " MiB across file systems");
            Figure gap;
            gap.add(moveOnce(bigSize).largestGap);
            rows.push_back(
                {"largest event-loop gap, move of " + std::to_string(bigSize >> 20) + " MiB across file systems", gap,
                 "ms", "< 100 ms", lessThan(0.1)});
        }
        Figure ours, mv, dd, ratio, ratioDd;
        const int few = pairedRounds;
        for (int round = 0; round < few; ++round) {
            progress("throughput across file systems, round " + std::to_string(round + 1) + " of "
                     + std::to_string(few));
            const double oursSeconds = moveOnce(mediumSize).cost.wall;
            double mvSeconds = 0;
            {
                Scene scene(shm, base);
                const std::string source = scene.watched + "/big.iso";
                makeBigFile(source, mediumSize);
                syncAll();
                // The moved file flushed, and nothing else the machine has dirty.
                mvSeconds = measure([&] {
                                runTool(QStringLiteral("mv"),
                                        {QStringLiteral("-n"), QString::fromStdString(source),
                                         QString::fromStdString(scene.target)});
                                fsyncFile(scene.target + "/big.iso");
                            }).wall;
            }
            double ddSeconds = 0;
            {
                Scene scene(shm, base);
                const std::string source = scene.watched + "/big.iso";
                makeBigFile(source, mediumSize);
                syncAll();
                ddSeconds = measure([&] {
                                runTool(QStringLiteral("dd"),
                                        {QStringLiteral("if=") + QString::fromStdString(source),
                                         QStringLiteral("of=") + QString::fromStdString(scene.target + "/big.iso"),
                                         QStringLiteral("bs=1M"), QStringLiteral("conv=fsync"),
                                         QStringLiteral("status=none")});
                            }).wall;
            }
            const double mib = double(mediumSize) / double(1 << 20);
            ours.add(mib / oursSeconds);
            mv.add(mib / mvSeconds);
            dd.add(mib / ddSeconds);
            ratio.add(mvSeconds / oursSeconds);
            ratioDd.add(ddSeconds / oursSeconds);
        }
        const std::string size = std::to_string(mediumSize >> 20) + " MiB";
        rows.push_back({"move of " + size + " across file systems, throughput", ours, "MiB/s", "", {}});
        rows.push_back({"mv, then fsync of the moved file, throughput", mv, "MiB/s", "", {}});
        rows.push_back({"dd conv=fsync of the same file, throughput", dd, "MiB/s", "", {}});
        rows.push_back({"move throughput / mv + fsync throughput", ratio, "x", ">= 0.8", atLeast(0.8)});
        rows.push_back({"move throughput / dd conv=fsync throughput", ratioDd, "x", "", {}});
    }

    // 4. The settings file with 10,000 rules, in three shapes: one watched
    // folder of 10,000 rules, 100 of 100, 10,000 of one.
    for (const auto& [folders, perFolder] : {std::pair {1, 10000}, std::pair {100, 100}, std::pair {10000, 1}}) {
        watchedDirectories model;
        for (int d = 0; d < folders; ++d) {
            watchedDirectory directory;
            directory.directory = "/home/user/Downloads/folder" + std::to_string(d);
            for (int e = 0; e < perFolder; ++e)
                directory.folders.push_back({"ext" + std::to_string(e), "/home/user/Archives/ext" + std::to_string(e)});
            model.push_back(std::move(directory));
        }
        const auto count = [](int n) { return QLocale(QLocale::English).toString(n).toStdString(); };
        const std::string shape = count(folders) + (folders == 1 ? " folder" : " folders") + " of " + count(perFolder)
            + (perFolder == 1 ? " rule" : " rules");
        QTemporaryDir dir(base + QStringLiteral("/tavrel-bench-XXXXXX"));
        const std::string path = dir.filePath(QStringLiteral("tavrel.ini")).toStdString();
        Figure load, save, both;
        for (int round = 0; round < rounds; ++round) {
            progress("settings file, " + shape + ", round " + std::to_string(round + 1));
            const Cost saved = measure([&] { saveSettingsFile(path, Options {}, model); });
            watchedDirectories loaded;
            Options options;
            const Cost read = measure([&] { loadSettingsFile(path, options, loaded); });
            size_t rules = 0;
            for (const watchedDirectory& directory : loaded)
                rules += directory.folders.size();
            if (rules != 10000)
                fail("the settings file lost rules");
            save.add(saved.wall);
            load.add(read.wall);
            both.add(saved.wall + read.wall);
            // A slow reader or writer is measured once; more rounds would only cost time.
            if (round == 0 && saved.wall + read.wall > 2) {
                notes.push_back("settings file, " + shape + ": one round only (it took "
                                + format(saved.wall + read.wall, "s") + ")");
                break;
            }
        }
        rows.push_back({"settings file, 10,000 rules as " + shape + ": save, wall", save, "ms", "", {}});
        rows.push_back({"settings file, 10,000 rules as " + shape + ": load, wall", load, "ms", "", {}});
        rows.push_back(
            {"settings file, 10,000 rules as " + shape + ": load + save, wall", both, "ms", "< 100 ms", lessThan(0.1)});
    }

    // 4b. Start-up with 20,000 watched folders.
    rows.push_back({"start-up with 20,000 watched folders, wall", startupWithManyFolders(base, rounds, notes), "ms",
                    "< 2 s", lessThan(2.0)});

    // 4c. Undo at scale and many watched folders, with the stop in each.
    {
        const int few = 3;
        Figure undo, undoStop, sweepCpu, sweepStop, ratio;
        for (int round = 0; round < few; ++round) {
            progress("undo of 20,000 moves, 50,000 watched folders: round " + std::to_string(round + 1) + " of "
                     + std::to_string(few));
            undoOfManyMoves(base, undo, undoStop, &ratio);
            sweepOfManyFolders(base, sweepCpu, sweepStop);
        }
        rows.push_back({"undo of 20,000 moves, wall", undo, "ms", "< 10 s", lessThan(10.0)});
        rows.push_back({"undo of 20,000 moves against the sweep that made them, wall", ratio, "x", "<= 1.5x",
                        [](double v) { return v <= 1.5; }});
        rows.push_back({"program's end during an undo of 20,000 moves, wall", undoStop, "ms", "< 2 s", lessThan(2.0)});
        rows.push_back({"sweep of 50,000 watched folders, nothing to move, CPU", sweepCpu, "ms", "", {}});
        rows.push_back(
            {"stop during a sweep of 50,000 watched folders, wall", sweepStop, "ms", "< 2 s", lessThan(2.0)});
    }

    // 4d. A sticky drop folder in which another user planted 100,000 folders.
    {
        progress("a sticky folder holding 100,000 folders of another user");
        Figure sweepCpu;
        if (sweepOfPlantedTree(base, sweepCpu, rounds))
            rows.push_back({"sweep of a sticky folder holding 100,000 folders of another user, CPU", sweepCpu, "ms",
                            "< 10 ms", lessThan(0.010)});
        else
            notes.push_back("the sweep of another user's planted tree was not measured: it needs root and an "
                            "unprivileged user (tavrel-test) who can reach the build folder");
    }

    // 4e. The history: its search at a million moves, and what recording costs a sweep.
    {
        progress("history: search over 1,000,000 moves, recording's share of a sweep");
        Figure search, fill, share, raw, indexed;
        historySearch(base, search, fill);
        for (int round = 0; round < rounds; ++round) {
            Figure once;
            share.add(historyShareOfASweep(base, &indexed, &once) * 100);
            raw.add(once.values.back() * 100);
        }
        rows.push_back({"history search over 1,000,000 moves (5 kinds of text), wall", search, "ms", "< 100 ms",
                        lessThan(0.1)});
        rows.push_back({"history recording's share of a sweep of 20,000 files, CPU", share, "%", "<= 5 %",
                        [](double v) { return v <= 5.0; }});
        rows.push_back({"  the same with the bench's reads of the thread's clock left in", raw, "%", "", {}});
        rows.push_back({"history name and folder index of those 20,000 moves, after the job, CPU", indexed, "ms", "", {}});
        Figure previewFill, previewBlock;
        for (int round = 0; round < rounds; ++round)
            previewOfManyEntries(base, previewFill, previewBlock);
        rows.push_back({"preview of 50,000 entries, pick to list filled, wall", previewFill, "ms", "< 1 s", lessThan(1.0)});
        rows.push_back({"longest block of the window thread during it", previewBlock, "ms", "", {}});
    }

    // 5. Memory: the real program after start-up, and 1,000,000 log lines in a fresh process of ours.
    {
        progress("memory of the program after start-up");
        QTemporaryDir dir(base + QStringLiteral("/tavrel-bench-XXXXXX"));
        const QString exe = dir.filePath(QStringLiteral("tavrel"));
        QFile::copy(QStringLiteral(TAVREL_EXECUTABLE), exe);
        QFile ini(dir.filePath(QStringLiteral("tavrel.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[settings]\ninterval=60\n");
        ini.close();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A lock of its own, so that a copy the user runs meanwhile is neither met nor raised.
        env.insert(QStringLiteral("TAVREL_TEST_INSTANCE"), QStringLiteral("bench-%1").arg(QCoreApplication::applicationPid()));
        program.setProcessEnvironment(env);
        program.start(exe, {});
        program.waitForStarted();
        QThread::sleep(2);
        Figure startup;
        startup.add(double(statusKiB(pid_t(program.processId()), "VmRSS:")) / 1024);
        program.terminate();
        program.waitForFinished();
        rows.push_back({"resident memory of the program after start-up", startup, "MiB", "", {}});
    }
    {
        Figure shown, shownCpu, memory, block;
        const int few = 3;
        for (int round = 0; round < few; ++round) {
            progress("1,000,000 log lines, round " + std::to_string(round + 1) + " of " + std::to_string(few));
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {base, QStringLiteral("loglines")});
            if (!child.waitForFinished(600000))
                fail("the log-line run did not end");
            const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
            if (figures.size() != 4)
                fail("the log-line run printed no figures");
            shown.add(figures[0].toDouble());
            shownCpu.add(figures[1].toDouble());
            memory.add(figures[2].toDouble() / 1024);
            block.add(figures[3].toDouble());
        }
        rows.push_back({"1,000,000 log lines added and the window shown, wall", shown, "ms", "< 1 s", lessThan(1.0)});
        rows.push_back({"1,000,000 log lines added and the window shown, CPU", shownCpu, "ms", "", {}});
        rows.push_back(
            {"peak resident memory those lines add", memory, "MiB", "< 250 MB", lessThan(250e6 / (1 << 20))});
        rows.push_back(
            {"longest block while 1,000 lines arrive, window shown", block, "ms", "< 100 ms", lessThan(0.1)});
    }

    honestAnchors(base, pairedRounds, rows, notes);

    arrivalAndRest(base, rows);
    arrivalByKind(base, rows);

    // The table, ready to paste into docs/benchmark.md.
    char date[32];
    const time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d", gmtime(&now));
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    const std::string load
        = loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().split(' ').first().toStdString() : "?";
    std::printf(
        "Measured on %s at commit %s, %s, %ld cores (load average %s at the end), %s, build folder on %s; "
        "%d rounds unless noted.\n\n",
        date, TAVREL_COMMIT, cpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), load.c_str(),
        firstLine(QStringLiteral("uname"), {QStringLiteral("-sr")}).c_str(),
        fileSystemName(base).c_str(),
        rounds);
    std::printf("| measurement | median | spread (min-max) | target | met |\n|---|---:|---:|---|---|\n");
    for (const Row& row : rows) {
        const Figure& f = row.figure;
        const std::string spread = f.values.size() > 1 ? format(f.min(), row.unit) + " - " + format(f.max(), row.unit)
                + " (" + std::to_string(f.values.size()) + ")"
                                                       : "(1 run)";
        const std::string met = row.meets ? (row.meets(f.median()) ? "yes" : "**no**") : "";
        std::printf("| %s | %s | %s | %s | %s |\n", row.what.c_str(), format(f.median(), row.unit).c_str(),
                    spread.c_str(), row.target.c_str(), met.c_str());
    }
    for (const std::string& note : notes)
        std::printf("\nNote: %s.\n", note.c_str());
    return 0;
}
