// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Main.h"
#include "tests/core/FileSystemTesting.h"
#include "app/Windows.h"
#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "mover/Message.h"
#include "mover/SweepController.h"
#include "logs/LogView.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/desktop/Shell.h"
#include "platform/desktop/TrayIcon.h"
#include "platform/desktop/WorkArea.h"
#include "platform/posix/RestRule.h"
#include "platform/Version.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTemporaryFile>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/**
 * Folders of names in memory, whose moves wait at a gate that the test opens
 * one move at a time: a move of hours, as long as the test likes. A name that
 * starts with 'x' fails to move. A move stopped at the gate gives Stopped, as
 * a copy across file systems does, or with failOnStop throws, as a file system
 * that breaks down under the stop would.
 */
// The sweeps here meet files made a moment before: the rest rule's clock
// stands an hour ahead, so every entry has rested (the rest has tests of its own).
const bool restedClock = [] {
    RestClock::fix(RestClock::now() + std::chrono::hours(1));
    return true;
}();

class GateFileSystem final : public fstest::OnePatternFileSystem {
public:
    std::unique_ptr<DirectorySearch> findFirst(const std::string& pattern) override
    {
        const std::string folder = pattern.substr(0, pattern.rfind(separator));
        const std::lock_guard lock(m_mutex);
        const auto found = m_folders.find(folder);
        if (found == m_folders.end())
            return nullptr;
        std::vector<std::string> names;
        for (const auto& [name, inode] : found->second)
            names.push_back(name);
        return std::make_unique<Search>(*this, folder, std::move(names));
    }

    MoveOutcome renameFile(const std::string& source, const std::string& target, StopFlag stop) override
    {
        const auto stopRequested = [stop] { return stop && stop->load(); };
        std::unique_lock lock(m_mutex);
        m_threads.insert(std::this_thread::get_id());
        const int number = ++m_begun;
        m_changed.notify_all();
        // Bounded, so that a sweep run on the test's own thread fails the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number > m_opened && !stopRequested() && std::chrono::steady_clock::now() < deadline)
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
        if (number > m_opened && stopRequested()) {
            ++m_stopped;
            if (failOnStop)
                throw std::runtime_error("the disk went away");
            return outcome(MoveResult::Stopped);
        }
        const size_t cut = source.rfind(separator);
        const std::string name = source.substr(cut + 1);
        auto& from = m_folders[source.substr(0, cut)];
        const auto entry = from.find(name);
        if (name.starts_with('x') || entry == from.end())
            return outcome(MoveResult::Failed);
        const EntryIdentity arrived = identity(entry->second);
        m_folders[target.substr(0, target.rfind(separator))].emplace(target.substr(target.rfind(separator) + 1), entry->second);
        from.erase(entry);
        m_moved.push_back(source);
        return outcome(MoveResult::Moved, arrived);
    }

    EntryIdentity identify(const std::string& path) const override
    {
        const size_t cut = path.rfind(separator);
        const std::lock_guard lock(m_mutex);
        const auto folder = m_folders.find(path.substr(0, cut));
        if (folder == m_folders.end())
            return {};
        const auto entry = folder->second.find(path.substr(cut + 1));
        return entry == folder->second.end() ? EntryIdentity{} : identity(entry->second);
    }

    void addFiles(const std::string& folder, const std::vector<std::string>& names)
    {
        const std::lock_guard lock(m_mutex);
        for (const std::string& name : names)
            m_folders[folder].emplace(name, ++m_inodes);
    }
    std::vector<std::string> names(const std::string& folder)
    {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> found;
        for (const auto& [name, inode] : m_folders[folder])
            found.push_back(name);
        return found;
    }
    /** Lets count more moves through the gate. */
    void open(int count)
    {
        const std::lock_guard lock(m_mutex);
        m_opened += count;
        m_changed.notify_all();
    }
    int begun()
    {
        const std::lock_guard lock(m_mutex);
        return m_begun;
    }
    int stopped()
    {
        const std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    std::vector<std::string> moved()
    {
        const std::lock_guard lock(m_mutex);
        return m_moved;
    }
    /** The threads that moves ran on. */
    std::set<std::thread::id> threads()
    {
        const std::lock_guard lock(m_mutex);
        return m_threads;
    }

    std::atomic<bool> failOnStop = false;

private:
    class Search final : public DirectorySearch {
    public:
        Search(GateFileSystem& fs, std::string folder, std::vector<std::string> names)
            : m_fs(fs)
            , m_folder(std::move(folder))
            , m_names(std::move(names))
        {
        }
        bool next() override { return ++m_index < m_names.size(); }
        std::string_view name() const override { return m_names[m_index]; }
        MoveOutcome moveTo(const std::string& targetFolder, bool, StopFlag stop, OnClash) override
        {
            return m_fs.renameFile(m_folder + separator + m_names[m_index], targetFolder + separator + m_names[m_index],
                                   stop);
        }

    private:
        GateFileSystem& m_fs;
        std::string m_folder;
        std::vector<std::string> m_names;
        size_t m_index = size_t(-1);
    };

    static MoveOutcome outcome(MoveResult result, const EntryIdentity& arrived = {})
    {
        MoveOutcome done;
        done.result = result;
        done.arrived = arrived;
        return done;
    }
    static EntryIdentity identity(std::uint64_t inode)
    {
        EntryIdentity id;
        id.known = inode != 0;
        id.inode = inode;
        return id;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::map<std::string, std::uint64_t>> m_folders; // name: inode
    std::uint64_t m_inodes = 0;
    std::vector<std::string> m_moved;
    std::set<std::thread::id> m_threads;
    int m_begun = 0;
    int m_opened = 0;
    int m_stopped = 0;
};

const QRect area(0, 0, 1000, 700);

/** What the code under test writes to standard error meanwhile. */
class StandardErrorCapture {
public:
    StandardErrorCapture()
    {
        if (!m_file.open())
            qFatal("no file for standard error");
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() { restore(); }
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class TestSweepWorker final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void windowsAnswerWhileAMoveRuns();
    void popupOfTheLastMatch_data();
    void popupOfTheLastMatch();
    void switchingOffEndsAfterTheFileUnderWay();
    void sweepNow_data();
    void sweepNow();
    void undoSwitchesOffThenTakesTheLastSweepBack_data();
    void undoSwitchesOffThenTakesTheLastSweepBack();
    void endingStopsTheMoveUnderWayThenSaves_data();
    void endingStopsTheMoveUnderWayThenSaves();
    void closeDuringACopyAcrossFileSystems();
    void keepBothReachesTheWorker_data();
    void keepBothReachesTheWorker();
    void endingDuringALongUndo_data();
    void endingDuringALongUndo();

private:
    static SweepController* sweeper() { return FormMain->findChild<SweepController*>(QStringLiteral("SweepController")); }
    static QAction* item(const char* name)
    {
        auto* tray = FormMain->findChild<TrayIcon*>(QStringLiteral("TrayIconMain"));
        return tray->contextMenu()->findChild<QAction*>(QLatin1String(name));
    }
    static QLabel* label(const char* name) { return FormMessage->findChild<QLabel*>(QLatin1String(name)); }
    static bool idle() { return !sweeper()->isBusy(); }
    static QString hint() { return FormMain->findChild<TrayIcon*>(QStringLiteral("TrayIconMain"))->toolTip(); }
    static size_t linesShown(LogWindow* window)
    {
        return window->findChild<LogView*>(QStringLiteral("MemoLog"))->lineCount();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_state;
    QString m_settings;
    std::unique_ptr<GateFileSystem> m_fs;
    std::unique_ptr<PosixFileSystem> m_posix;
    Windows m_windows;
    QStringList m_opened;
    QStringList m_boxes;
};

void TestSweepWorker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_settings = m_dir.filePath(QStringLiteral("tavrel.ini"));
    WorkArea::setHandler([] { return std::optional<QRect>(area); });
    Shell::setHandler([this](const QUrl& url) { m_opened << url.toLocalFile(); });
}

void TestSweepWorker::init()
{
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[settings]\ninterval=300\nshowmessage=1\nshowerrormessage=1\n");
    file.close();
    // Each case a run of its own, with no history of the cases before it.
    m_state = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", m_state->path().toLocal8Bit());
    m_fs = std::make_unique<GateFileSystem>();
    m_windows.create(m_settings.toStdString(), m_fs.get());
    m_opened.clear();
    m_boxes.clear();
    setErrorBoxHandler([this](const QString& text) { m_boxes << text; });
}

void TestSweepWorker::cleanup()
{
    if (m_fs)
        m_fs->open(1000); // nothing waits for a test that failed half-way
    m_windows.destroy(Windows::All);
    setErrorBoxHandler({});
    m_fs.reset();
    m_posix.reset();
}

// While a move takes as long as it likes, the tray, its menu and the timers
// answer; a tick meanwhile starts no second sweep; the lines, the hint and the
// popup come after the sweep in the order of the moves.
void TestSweepWorker::windowsAnswerWhileAMoveRuns()
{
    m_fs->addFiles("/w", {"a", "b", "c"});
    FormMain->directories = {{{{"*", "/t"}}, "/w"}};
    QSignalSpy started(sweeper(), &SweepController::sweepStarted);
    QSignalSpy finished(sweeper(), &SweepController::sweepFinished);
    FormMain->TimerCheck_Timer();
    QTRY_COMPARE_WITH_TIMEOUT(m_fs->begun(), 1, 10000);
    QVERIFY(sweeper()->isBusy());

    bool fired = false;
    QTimer::singleShot(10, this, [&] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 10000);
    item("PopupMenuTrayLog")->trigger();
    QVERIFY(FormLog->isVisible());
    FormMain->TimerCheck_Timer(); // a tick falls due
    QTest::qWait(50);
    QCOMPARE(started.count(), 1);
    QCOMPARE(m_fs->begun(), 1);
    QVERIFY(m_fs->moved().empty());

    // A line reaches its window, on screen, and the count the tray while the
    // sweep still runs, so the stamp tells when the file moved.
    m_fs->open(1);
    QTRY_VERIFY_WITH_TIMEOUT(FormLog->text().find("/w/a  >>>  /t/a") != std::string::npos, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_fs->begun(), 2, 10000);
    QCOMPARE(linesShown(FormLog), size_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(hint(), QStringLiteral("1 files moved"), 10000);
    QVERIFY(sweeper()->isBusy());

    m_fs->open(2);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_fs->moved(), (std::vector<std::string>{"/w/a", "/w/b", "/w/c"}));
    const std::string text(FormLog->text());
    const size_t a = text.find("/w/a  >>>  /t/a"), b = text.find("/w/b  >>>  /t/b"), c = text.find("/w/c  >>>  /t/c");
    QVERIFY2(a != std::string::npos && a < b && b < c && c != std::string::npos, text.c_str());
    QCOMPARE(linesShown(FormLog), size_t(3));
    QCOMPARE(hint(), QStringLiteral("3 files moved"));
    QVERIFY(FormMessage->isVisible());

    // Later ticks sweep again, and so does the undo, all on the one worker thread.
    m_fs->addFiles("/w", {"d"});
    m_fs->open(1);
    FormMain->TimerCheck_Timer();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    QCOMPARE(started.count(), 2);
    QCOMPARE(m_fs->moved().size(), size_t(4));
    m_fs->open(1);
    QVERIFY(sweeper()->undoLastSweep());
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
    QCOMPARE(m_fs->moved().size(), size_t(5));
    QCOMPARE(m_fs->threads().size(), size_t(1));
    QVERIFY(*m_fs->threads().begin() != std::this_thread::get_id());
}

void TestSweepWorker::popupOfTheLastMatch_data()
{
    QTest::addColumn<bool>("failureLast");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("opened");
    QTest::newRow("moved last: the target folder") << false << TAVREL_PROGRAM_TITLE " - file moved" << "/t2";
    QTest::newRow("new failure last: the watched folder") << true << TAVREL_PROGRAM_TITLE " - error" << "/w2";
}

// The look and the links come from the sweep's last match, handed over with its end.
void TestSweepWorker::popupOfTheLastMatch()
{
    QFETCH(bool, failureLast);
    QFETCH(QString, caption);
    QFETCH(QString, opened);
    m_fs->addFiles("/w1", {failureLast ? "a" : "xa"});
    m_fs->addFiles("/w2", {failureLast ? "xb" : "b"});
    FormMain->directories = {{{{"*", "/t1"}}, "/w1"}, {{{"*", "/t2"}}, "/w2"}};
    m_fs->open(2);
    FormMain->TimerCheck_Timer();
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
    QVERIFY(FormMessage->isVisible());
    QCOMPARE(FormMessage->lastWasError(), failureLast);
    QCOMPARE(label("LabelCaption")->text(), caption);
    QTest::mouseClick(label("LabelOpenFolder"), Qt::LeftButton);
    QCOMPARE(m_opened, QStringList{opened});
    const std::string error = failureLast ? "error: /w2/xb  could not be moved to  /t2/xb"
                                          : "error: /w1/xa  could not be moved to  /t1/xa";
    QVERIFY2(FormErrorLog->text().find(error) != std::string::npos, std::string(FormErrorLog->text()).c_str());
}

// Switching off lets the move under way end and tries no further file; the
// switch, not the sweep, decides the next tick.
void TestSweepWorker::switchingOffEndsAfterTheFileUnderWay()
{
    m_fs->addFiles("/w", {"a", "b", "c"});
    FormMain->directories = {{{{"*", "/t"}}, "/w"}};
    FormMain->TimerCheck_Timer();
    QTRY_COMPARE_WITH_TIMEOUT(m_fs->begun(), 1, 10000);
    item("PopupMenuTrayDisableEnable")->trigger();
    QCOMPARE(item("PopupMenuTrayDisableEnable")->text(), QStringLiteral("en&able"));
    QVERIFY(!FormMain->TimerCheck->isActive());
    m_fs->open(3);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
    QCOMPARE(m_fs->moved(), std::vector<std::string>{"/w/a"});
    QCOMPARE(m_fs->stopped(), 0);
    QVERIFY(FormLog->text().find("/w/a  >>>  /t/a") != std::string::npos);
    QVERIFY(FormMessage->isVisible()); // the sweep ended after its last match, a move

    // Off and on again while a move runs: the sweep goes on to its end.
    m_fs->addFiles("/w", {"d", "e"}); // b and c pass the open gate, d waits
    FormMain->TimerCheck_Timer();
    QTRY_COMPARE_WITH_TIMEOUT(m_fs->begun(), 4, 10000);
    item("PopupMenuTrayDisableEnable")->trigger();
    QVERIFY(FormMain->TimerCheck->isActive());
    m_fs->open(2);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
    QCOMPARE(m_fs->moved().size(), size_t(5));
}

void TestSweepWorker::sweepNow_data()
{
    QTest::addColumn<bool>("switchedOn");
    QTest::newRow("switched on") << true;
    QTest::newRow("switched off") << false;
}

// "sweep now" sweeps at once as a tick would, whichever way the switch is, and
// leaves the switch and the timer alone; it cannot be picked while a sweep runs.
void TestSweepWorker::sweepNow()
{
    QFETCH(bool, switchedOn);
    if (!switchedOn)
        item("PopupMenuTrayDisableEnable")->trigger();
    m_fs->addFiles("/w", {"a", "b"});
    FormMain->directories = {{{{"*", "/t"}}, "/w"}};
    QAction* now = item("PopupMenuTraySweepNow");
    QVERIFY(now->isEnabled());
    now->trigger();
    QVERIFY(!now->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_fs->begun(), 1, 10000);
    now->trigger(); // no effect while disabled
    FormMain->PopupMenuTraySweepNow_Click(); // nor by any other way
    m_fs->open(2);
    QTRY_VERIFY_WITH_TIMEOUT(now->isEnabled(), 10000);
    QVERIFY(idle());
    QCOMPARE(m_fs->moved(), (std::vector<std::string>{"/w/a", "/w/b"}));
    QCOMPARE(m_fs->begun(), 2);
    QVERIFY(FormMessage->isVisible());
    QCOMPARE(FormMain->TimerCheck->isActive(), switchedOn);
    QCOMPARE(FormMain->TimerCheck->interval(), 300000);
    QCOMPARE(item("PopupMenuTrayDisableEnable")->text(), switchedOn ? QStringLiteral("dis&able") : QStringLiteral("en&able"));
}

void TestSweepWorker::undoSwitchesOffThenTakesTheLastSweepBack_data()
{
    QTest::addColumn<bool>("switchedOn");
    QTest::newRow("switched on") << true;
    QTest::newRow("switched off") << false;
}

// "undo last sweep" switches the sweep off before it moves anything, takes the
// moves back newest first on the worker, logs them, leaves the count alone,
// and has nothing left to undo afterwards.
void TestSweepWorker::undoSwitchesOffThenTakesTheLastSweepBack()
{
    QFETCH(bool, switchedOn);
    QAction* undo = item("PopupMenuTrayUndo");
    QAction* now = item("PopupMenuTraySweepNow");
    QVERIFY(!undo->isEnabled());
    if (!switchedOn)
        item("PopupMenuTrayDisableEnable")->trigger();
    m_fs->addFiles("/w", {"a", "b"});
    FormMain->directories = {{{{"*", "/t"}}, "/w"}};
    m_fs->open(2);
    now->trigger();
    QVERIFY(!undo->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
    QCOMPARE(m_fs->names("/t"), (std::vector<std::string>{"a", "b"}));
    QVERIFY(undo->isEnabled());

    undo->trigger();
    QCOMPARE(item("PopupMenuTrayDisableEnable")->text(), QStringLiteral("en&able"));
    QVERIFY(!FormMain->TimerCheck->isActive());
    QVERIFY(!undo->isEnabled() && !now->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_fs->begun(), 3, 10000);
    QVERIFY(m_fs->names("/w").empty()); // the first move back waits at the gate
    FormMain->TimerCheck_Timer(); // no sweep while the undo runs
    m_fs->open(2);
    QTRY_VERIFY_WITH_TIMEOUT(now->isEnabled(), 10000);
    QCOMPARE(m_fs->begun(), 4);
    QCOMPARE(m_fs->names("/w"), (std::vector<std::string>{"a", "b"}));
    QVERIFY(!undo->isEnabled());
    QVERIFY(!sweeper()->canUndo());
    const std::string text(FormLog->text());
    const size_t b = text.find("/t/b  >>>  /w/b"), a = text.find("/t/a  >>>  /w/a");
    QVERIFY2(b != std::string::npos && a != std::string::npos && b < a, text.c_str());
    QCOMPARE(hint(), QStringLiteral("2 files moved"));
    QCOMPARE(item("PopupMenuTrayDisableEnable")->text(), QStringLiteral("en&able"));
    QVERIFY(!sweeper()->undoLastSweep()); // not twice
    QCOMPARE(m_fs->begun(), 4);
}

void TestSweepWorker::endingStopsTheMoveUnderWayThenSaves_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("jobFails");
    for (const bool fails : {false, true}) {
        const char* outcome = fails ? ", the job failing" : "";
        QTest::addRow("close box%s", outcome) << "close" << fails;
        QTest::addRow("e&xit%s", outcome) << "exit" << fails;
        QTest::addRow("the session ends%s", outcome) << "session" << fails;
    }
}

// Closing while a move runs stops it through the file system's stop flag (a
// copy removes its temporary file, the source stays), waits for the worker,
// and then saves and closes as usual. Should the job fail as it stops, a close
// shows the failure and goes on; the session's end writes it to standard
// error, opens no window and still saves.
void TestSweepWorker::endingStopsTheMoveUnderWayThenSaves()
{
    QFETCH(QString, how);
    QFETCH(bool, jobFails);
    m_fs->failOnStop = jobFails;
    m_fs->addFiles("/w", {"a", "b"});
    FormMain->directories = {{{{"*", "/t"}}, "/w"}};
    FormMain->TimerCheck_Timer();
    QTRY_COMPARE_WITH_TIMEOUT(m_fs->begun(), 1, 10000);
    QByteArray errors;
    if (how == QLatin1String("close")) {
        QVERIFY(FormMain->close());
    } else if (how == QLatin1String("exit")) {
        item("PopupMenuTrayExit")->trigger();
    } else {
        StandardErrorCapture capture;
        QCOMPARE(FormMain->sessionEnding(), 0);
        errors = capture.text();
    }
    QVERIFY(idle());
    QCOMPARE(m_fs->stopped(), 1);
    QCOMPARE(m_fs->begun(), 1);
    QVERIFY(m_fs->moved().empty());
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("[/w]\n*=/t"));
    if (how == QLatin1String("session")) {
        QCOMPARE(m_boxes, QStringList());
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY2(errors.contains("tavrel: the disk went away\n") == jobFails && errors.count("tavrel:") == int(jobFails),
                 errors.constData());
    } else {
        QCOMPARE(m_boxes, jobFails ? QStringList{QStringLiteral("the disk went away")} : QStringList());
        QVERIFY(!FormLog && !FormErrorLog);
    }
}

// The real thing: closing while a file is copied to another file system
// removes the copy and leaves the source whole, then saves.
void TestSweepWorker::closeDuringACopyAcrossFileSystems()
{
    QTemporaryDir watched;
    QTemporaryDir target(QStringLiteral("/dev/shm/tst_sweepworker-XXXXXX"));
    struct stat a {}, b {};
    if (!target.isValid() || stat(watched.path().toLocal8Bit().constData(), &a) != 0
        || stat(target.path().toLocal8Bit().constData(), &b) != 0 || a.st_dev == b.st_dev)
        QSKIP("no second file system");
    QByteArray content(32 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 5);
    QFile source(watched.filePath(QStringLiteral("big.bin")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QCOMPARE(source.write(content), content.size());
    source.close();

    // The copy goes on chunk by chunk, slowly enough once the close has begun
    // that the stop is seen before its end.
    std::atomic<bool> copying = false, closing = false;
    m_posix = std::make_unique<PosixFileSystem>();
    m_posix->setStageHook([&](PosixFileSystem::CopyStage stage) {
        if (stage != PosixFileSystem::CopyStage::DataPartlyCopied)
            return;
        copying = true;
        for (int i = 0; i < 30000 && !closing; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    m_windows.destroy(Windows::All);
    m_windows.create(m_settings.toStdString(), m_posix.get());
    FormMain->directories = {{{{"bin", target.path().toStdString()}}, watched.path().toStdString()}};
    FormMain->TimerCheck_Timer();
    QTRY_VERIFY_WITH_TIMEOUT(copying, 30000);
    closing = true;
    QVERIFY(FormMain->close());
    QVERIFY(idle());
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(source.open(QIODevice::ReadOnly));
    QVERIFY(source.readAll() == content);
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("bin=" + target.path().toLocal8Bit()));
}

void TestSweepWorker::keepBothReachesTheWorker_data()
{
    QTest::addColumn<QString>("sweep"); // what starts the sweep with the choice on
    QTest::newRow("the interval's tick") << "tick";
    QTest::newRow("a rest ended in one folder") << "folder";
    QTest::newRow("a rest ended in every folder") << "all";
}

// "keep &both on clash" reaches the worker with the next sweep, whatever starts
// it: off, a taken name is an error line that says so; on, the file arrives
// beside the other one and the move line names where.
void TestSweepWorker::keepBothReachesTheWorker()
{
    QFETCH(QString, sweep);
    QTemporaryDir watched, target;
    const std::string from = watched.path().toStdString(), to = target.path().toStdString();
    for (const std::string& file : {from + "/a.zip", to + "/a.zip"}) {
        QFile f(QString::fromStdString(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.starts_with(from) ? "new" : "old");
    }
    m_posix = std::make_unique<PosixFileSystem>();
    m_windows.destroy(Windows::All);
    m_windows.create(m_settings.toStdString(), m_posix.get());
    FormMain->directories = {{{{"zip", to}}, from}};
    QAction* keepBoth = item("PopupMenuTrayKeepBoth");
    QVERIFY(keepBoth && keepBoth->isCheckable() && !keepBoth->isChecked());
    QCOMPARE(keepBoth->text(), QStringLiteral("keep &both on clash"));

    FormMain->TimerCheck_Timer();
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);
    QVERIFY2(FormErrorLog->text().find("error: " + from + "/a.zip  could not be moved to  " + to
                                       + "/a.zip  (the name is taken)")
                 != std::string::npos,
             std::string(FormErrorLog->text()).c_str());

    keepBoth->trigger();
    QVERIFY(keepBoth->isChecked());
    if (sweep == u"tick")
        FormMain->TimerCheck_Timer();
    else
        Q_EMIT sweeper()->sweepDue({from}, sweep == u"all");
    QTRY_VERIFY_WITH_TIMEOUT(idle() && FormLog->text().find("a (1).zip") != std::string::npos, 10000);
    QVERIFY2(FormLog->text().find(from + "/a.zip  >>>  " + to + "/a (1).zip") != std::string::npos,
             std::string(FormLog->text()).c_str());
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), (QStringList{"a (1).zip", "a.zip"}));
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("keepboth=1"));
}

void TestSweepWorker::endingDuringALongUndo_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close box") << "close";
    QTest::newRow("e&xit") << "exit";
    QTest::newRow("the session ends (SIGTERM, SIGHUP, SIGINT)") << "session";
}

// Ending the program while "undo last sweep" takes back thousands of moves
// stops it after the file under way, not at its end; then it saves as usual.
void TestSweepWorker::endingDuringALongUndo()
{
    QFETCH(QString, how);
    constexpr int count = 2000;
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir watched(base + QStringLiteral("/tst_sweepworker-XXXXXX"));
    QTemporaryDir target(base + QStringLiteral("/tst_sweepworker-XXXXXX"));
    QVERIFY(watched.isValid() && target.isValid());
    for (int i = 0; i < count; ++i) {
        QFile file(watched.filePath(QStringLiteral("f%1.bin").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Each move back is slow once the first is under way, so that the undo
    // lasts far longer than the close takes to come.
    std::atomic<bool> undoing = false, closing = false;
    m_posix = std::make_unique<PosixFileSystem>();
    m_posix->setStageHook([&](PosixFileSystem::CopyStage stage) {
        if (stage != PosixFileSystem::CopyStage::MoveBackChecked)
            return;
        if (!undoing.exchange(true))
            for (int i = 0; i < 30000 && !closing; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    m_windows.destroy(Windows::All);
    m_windows.create(m_settings.toStdString(), m_posix.get());
    FormMain->directories = {{{{"bin", target.path().toStdString()}}, watched.path().toStdString()}};
    FormMain->TimerCheck_Timer();
    QTRY_VERIFY_WITH_TIMEOUT(idle() && sweeper()->canUndo(), 60000);
    QCOMPARE(QDir(target.path()).entryList(QDir::Files).size(), count);
    QVERIFY(sweeper()->undoLastSweep());
    QTRY_VERIFY_WITH_TIMEOUT(undoing, 30000);
    closing = true;
    if (how == QLatin1String("close"))
        QVERIFY(FormMain->close());
    else if (how == QLatin1String("exit"))
        item("PopupMenuTrayExit")->trigger();
    else
        QCOMPARE(FormMain->sessionEnding(), 0);
    QVERIFY(idle());
    const qsizetype back = QDir(watched.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size();
    QVERIFY2(back >= 1 && back < count / 2, QByteArray::number(back).constData());
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), count - back);
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("bin=" + target.path().toLocal8Bit()));
}

QTEST_MAIN(TestSweepWorker)
#include "tst_sweepworker.moc"

