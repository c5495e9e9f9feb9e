// Measures the real sweep of the program (log window and tray hint included,
// offscreen) against the physical limit (bare renameat2 loops) and against
// what a user would put in a cron job (find + mv), on the same file system.
#include "app/Main.h"
#include "logs/ErrorLog.h"
#include "logs/Log.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

void makeDir(const std::string& path)
{
    if (!QDir().mkpath(QString::fromStdString(path)))
        fail("cannot create " + path);
}

void makeFiles(const std::string& dir, int count, const char* suffix, int start = 0)
{
    for (int i = start; i < start + count; ++i) {
        const std::string path = dir + "/file" + std::to_string(i) + suffix;
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            fail("cannot create " + path);
        close(fd);
    }
}

int countEntries(const std::string& dir)
{
    return int(QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
}

long rssKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A fresh pair of folders per run, so every run starts from the same state.
struct Scene {
    QTemporaryDir root;
    std::string watched;
    std::string target;
    explicit Scene(const QString& base)
        : root(base + QStringLiteral("/tavrel-bench-XXXXXX"))
    {
        if (!root.isValid())
            fail("cannot create a folder under " + base.toStdString());
        watched = root.filePath(QStringLiteral("in")).toStdString();
        target = root.filePath(QStringLiteral("out")).toStdString();
        makeDir(watched);
        makeDir(target);
    }
};

// The program's own windows and sweep, as start-up makes them.
struct Program {
    std::unique_ptr<TFormMain> main;
    Program(const Scene& scene, const std::string& rules)
    {
        const std::string ini = scene.root.filePath(QStringLiteral("tavrel.ini")).toStdString();
        QFile file(QString::fromStdString(ini));
        if (!file.open(QIODevice::WriteOnly))
            fail("cannot write " + ini);
        const std::string text = "[settings]\ninterval=300\nshowmessage=1\nshowerrormessage=1\n[" + scene.watched
            + "]\n" + rules;
        file.write(text.data(), qint64(text.size()));
        file.close();
        main = std::make_unique<TFormMain>(ini);
        FormMain = main.get();
        FormErrorLog = new TFormErrorLog();
        FormLog = new TFormLog();
    }
    ~Program()
    {
        delete FormLog;
        delete FormErrorLog;
        FormLog = nullptr;
        FormErrorLog = nullptr;
        FormMain = nullptr;
    }
    double sweep()
    {
        const auto start = Clock::now();
        main->TimerCheck_Timer();
        return seconds(start);
    }
};

double bareRenameLoop(const Scene& scene, int count, const char* suffix, bool inUseCheck = false)
{
    const int from = open(scene.watched.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int to = open(scene.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> names;
    names.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        names.push_back("file" + std::to_string(i) + suffix);
    const auto start = Clock::now();
    for (const std::string& name : names) {
        // The check a download in progress needs: may we take a read lease?
        const int fd = inUseCheck ? openat(from, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (fd >= 0)
            fcntl(fd, F_SETLEASE, F_RDLCK);
        renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE);
        if (fd >= 0)
            close(fd);
    }
    const double elapsed = seconds(start);
    close(from);
    close(to);
    return elapsed;
}

double findMv(const Scene& scene)
{
    const auto start = Clock::now();
    QProcess process;
    process.start(QStringLiteral("find"), {QString::fromStdString(scene.watched), QStringLiteral("-maxdepth"),
                                           QStringLiteral("1"), QStringLiteral("-iname"), QStringLiteral("*.zip"),
                                           QStringLiteral("-exec"), QStringLiteral("mv"), QStringLiteral("-n"),
                                           QStringLiteral("-t"), QString::fromStdString(scene.target),
                                           QStringLiteral("{}"), QStringLiteral("+")});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        fail("find/mv failed");
    return seconds(start);
}

double best(int runs, const std::function<double()>& run)
{
    double result = 1e30;
    for (int i = 0; i < runs; ++i)
        result = std::min(result, run());
    return result;
}

struct Row {
    std::string what;
    double value;
    std::string unit;
    std::string against;
    double ratio;
    std::string target;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const int runs = 5;
    std::vector<Row> rows;

    // Moving N empty files with one zip rule: the program, the bare loop, find + mv.
    auto sweepMove = [&](int n) {
        return best(runs, [&] {
            Scene scene(base);
            makeFiles(scene.watched, n, ".zip");
            Program program(scene, "zip=" + scene.target + "\n");
            const double t = program.sweep();
            if (countEntries(scene.target) != n)
                fail("the sweep did not move every file");
            return t;
        });
    };
    // "memory": a fresh process's resident memory (KiB) before and after
    // 100,000 log lines, added as sweeps add them (a hundred sweeps of a
    // thousand moves) while the window is hidden, and after showing it.
    if (argc > 2 && std::string(argv[2]) == "memory") {
        FormLog = new TFormLog();
        const long before = rssKiB(getpid());
        for (int sweep = 0; sweep < 100; ++sweep) {
            FormLog->holdUpdates();
            for (int i = sweep * 1000; i < (sweep + 1) * 1000; ++i)
                FormLog->AddLine("/home/user/Downloads/file" + std::to_string(i)
                                 + ".zip  >>>  /home/user/Archives/file" + std::to_string(i) + ".zip");
            FormLog->releaseUpdates();
        }
        const long hidden = rssKiB(getpid());
        FormLog->show();
        QCoreApplication::processEvents();
        const long shown = rssKiB(getpid());
        std::printf("%ld %ld %ld\n", before, hidden, shown);
        return 0;
    }
    // "profile": one sweep of 20,000 moves alone, to run under a profiler.
    if (argc > 2 && std::string(argv[2]) == "profile") {
        Scene scene(base);
        makeFiles(scene.watched, 20000, ".zip");
        Program program(scene, "zip=" + scene.target + "\n");
        std::printf("one sweep: %.1f ms\n", program.sweep() * 1000);
        return 0;
    }
    const double sweep20k = sweepMove(20000);
    const double bare20k = best(runs, [&] {
        Scene scene(base);
        makeFiles(scene.watched, 20000, ".zip");
        return bareRenameLoop(scene, 20000, ".zip");
    });
    const double leased20k = best(runs, [&] {
        Scene scene(base);
        makeFiles(scene.watched, 20000, ".zip");
        return bareRenameLoop(scene, 20000, ".zip", true);
    });
    const double find20k = best(runs, [&] {
        Scene scene(base);
        makeFiles(scene.watched, 20000, ".zip");
        return findMv(scene);
    });
    rows.push_back({"sweep moving 20,000 files", sweep20k * 1000, "ms", "bare renameat2 loop", sweep20k / bare20k,
                    "<= 1.5"});
    rows.push_back({"", 0, "", "find -exec mv -n", sweep20k / find20k, "<= 1.0"});
    rows.push_back({"", 0, "", "bare loop with the in-use check", sweep20k / leased20k, ""});
    rows.push_back({"bare renameat2 loop, 20,000", bare20k * 1000, "ms", "", 0, ""});
    rows.push_back({"bare loop with the in-use check (open, F_SETLEASE, close), 20,000", leased20k * 1000, "ms",
                    "bare renameat2 loop", leased20k / bare20k, ""});
    rows.push_back({"find -exec mv -n, 20,000", find20k * 1000, "ms", "", 0, ""});

    const double sweep10k = sweepMove(10000);
    const double sweep40k = sweepMove(40000);
    auto bareMove = [&](int n) {
        return best(runs, [&] {
            Scene scene(base);
            makeFiles(scene.watched, n, ".zip");
            return bareRenameLoop(scene, n, ".zip");
        });
    };
    const double bare10k = bareMove(10000);
    const double bare40k = bareMove(40000);
    rows.push_back({"sweep moving 10,000 files", sweep10k * 1000, "ms", "", 0, ""});
    rows.push_back({"sweep moving 40,000 files", sweep40k * 1000, "ms", "10,000 files", sweep40k / sweep10k, "<= 4.6"});
    rows.push_back({"bare renameat2 loop, 40,000", bare40k * 1000, "ms", "10,000", bare40k / bare10k, ""});

    // A second sweep over files that all collide with existing targets.
    const double known = best(runs, [&] {
        Scene scene(base);
        makeFiles(scene.watched, 20000, ".zip");
        makeFiles(scene.target, 20000, ".zip");
        Program program(scene, "zip=" + scene.target + "\n");
        program.sweep(); // the first one reports every failure
        return program.sweep();
    });
    const double bareFail = best(runs, [&] {
        Scene scene(base);
        makeFiles(scene.watched, 20000, ".zip");
        makeFiles(scene.target, 20000, ".zip");
        return bareRenameLoop(scene, 20000, ".zip");
    });
    rows.push_back({"second sweep, 20,000 known failures", known * 1000, "ms", "bare failing renameat2 loop",
                    known / bareFail, "<= 2.0"});
    rows.push_back({"bare failing renameat2 loop, 20,000", bareFail * 1000, "ms", "", 0, ""});

    // Nothing to do in a big folder with five rules.
    const double idle = best(runs, [&] {
        Scene scene(base);
        makeFiles(scene.watched, 100000, ".dat");
        Program program(scene, "zip=" + scene.target + "\nrar=" + scene.target + "\niso=" + scene.target
                                   + "\nmp3=" + scene.target + "\npdf=" + scene.target + "\n");
        return program.sweep();
    });
    rows.push_back({"sweep finding nothing in 100,000 entries, 5 rules", idle * 1000, "ms", "", 0, ""});

    // Resident memory of the real program after start-up.
    long startupKiB = -1;
    {
        QTemporaryDir dir(base + QStringLiteral("/tavrel-bench-XXXXXX"));
        const QString exe = dir.filePath(QStringLiteral("tavrel"));
        QFile::copy(QStringLiteral(TAVREL_EXECUTABLE), exe);
        QFile ini(dir.filePath(QStringLiteral("tavrel.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[settings]\ninterval=60\n");
        ini.close();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        program.setProcessEnvironment(env);
        program.start(exe, {});
        program.waitForStarted();
        QThread::sleep(2);
        startupKiB = rssKiB(pid_t(program.processId()));
        program.terminate();
        program.waitForFinished();
    }
    rows.push_back({"resident memory of the program after start-up", double(startupKiB) / 1024, "MiB", "", 0, ""});

    // And what 100,000 log lines add to it, measured in a fresh process of ours.
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {base, QStringLiteral("memory")});
        if (!child.waitForFinished(600000))
            fail("the memory run did not end");
        const QList<QByteArray> kib = child.readAllStandardOutput().trimmed().split(' ');
        if (kib.size() != 3)
            fail("the memory run printed no figures");
        const long before = kib[0].toLong();
        const long hidden = kib[1].toLong();
        const long shown = kib[2].toLong();
        rows.push_back({"resident memory with 100,000 log lines, window hidden",
                        double(startupKiB + (hidden - before)) / 1024, "MiB", "", 0, ""});
        rows.push_back({"resident memory with 100,000 log lines, window shown",
                        double(startupKiB + (shown - before)) / 1024, "MiB", "", 0, ""});
    }

    std::printf("| measurement | value | against | ratio | target |\n|---|---:|---|---:|---|\n");
    for (const Row& row : rows) {
        const std::string value = row.what.empty() ? "" : QString::number(row.value, 'f', 1).toStdString() + " " + row.unit;
        const std::string ratio = row.ratio > 0 ? QString::number(row.ratio, 'f', 2).toStdString() : "";
        std::printf("| %s | %s | %s | %s | %s |\n", row.what.c_str(), value.c_str(), row.against.c_str(),
                    ratio.c_str(), row.target.c_str());
    }
    return 0;
}
