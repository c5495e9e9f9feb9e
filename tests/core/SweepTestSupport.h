// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests of the sweep and the file system share: a report that
// records what the sweep hands on, and looks at folders by raw name.

#include "mover/Sweep.h"
#include "platform/posix/RestRule.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtGlobal>
#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// These tests sweep files made a moment before: the clock the rest rule
// compares with stands an hour ahead, so every entry has rested. Tests of the
// rest set it themselves.
inline const bool restedClock = [] {
    RestClock::fix(RestClock::now() + std::chrono::hours(1));
    return true;
}();

// QCOMPARE shows the outcome of a move by name.
inline char* toString(MoveResult result)
{
    switch (result) {
    case MoveResult::Moved:
        return qstrdup("Moved");
    case MoveResult::Failed:
        return qstrdup("Failed");
    case MoveResult::LeftAlone:
        return qstrdup("LeftAlone");
    case MoveResult::Stopped:
        return qstrdup("Stopped");
    }
    return qstrdup("?");
}

struct Recorder final : SweepReport {
    std::vector<std::string> log, errors, hints;
    int popups = 0;
    void addLogLine(std::string text) override { log.push_back(std::move(text)); }
    void addErrorLine(std::string text) override { errors.push_back(std::move(text)); }
    void setHint(const std::string& hint) override { hints.push_back(hint); }
    void showMoveMessage() override { ++popups; }
    void clear()
    {
        log.clear();
        errors.clear();
        hints.clear();
        popups = 0;
    }
};

inline void writeBytes(const std::string& file, const QByteArray& bytes)
{
    QFile f(QString::fromStdString(file));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

inline QByteArray readBytes(const std::string& file)
{
    QFile f(QString::fromStdString(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool exists(const std::string& file)
{
    struct stat st {};
    return lstat(file.c_str(), &st) == 0;
}

// Raw names, so that nothing is hidden by decoding.
inline std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string moveLine(const std::string& source, const std::string& target)
{
    return source + "  >>>  " + target;
}

inline std::string errorLine(const std::string& source, const std::string& target, std::string_view reason)
{
    return "error: " + source + "  could not be moved to  " + target + "  (" + std::string(reason) + ")";
}

// A second process that holds a file open for writing until it is ended.
class Writer final {
public:
    explicit Writer(const std::string& file)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
            const char byte = fd >= 0 ? 1 : 0;
            [[maybe_unused]] ssize_t written = write(ready[1], &byte, 1);
            pause();
            _exit(0);
        }
        char byte = 0;
        [[maybe_unused]] ssize_t got = read(ready[0], &byte, 1);
        m_open = byte == 1;
        close(ready[0]);
        close(ready[1]);
    }
    ~Writer() { stop(); }
    bool isOpen() const { return m_open; }
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    bool m_open = false;
};

/** Trials of a kill test: a few dozen, or TAVREL_FAULT_TRIALS (make faults). */
inline int faultTrials()
{
    const int fromEnv = qEnvironmentVariableIntValue("TAVREL_FAULT_TRIALS");
    return fromEnv > 0 ? fromEnv : 30;
}

// A folder for targets: a temporary one beside the others, or, across, one on
// another file system (/dev/shm); null when there is no second file system.
inline std::unique_ptr<QTemporaryDir> targetRoot(bool across)
{
    if (!across)
        return std::make_unique<QTemporaryDir>();
    QTemporaryDir here;
    auto there = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tavrel-test-XXXXXX"));
    struct stat a {}, b {};
    if (!there->isValid() || stat(here.path().toLocal8Bit().constData(), &a) != 0
        || stat(there->path().toLocal8Bit().constData(), &b) != 0 || a.st_dev == b.st_dev)
        return nullptr;
    return there;
}
