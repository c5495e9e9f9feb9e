// SPDX-License-Identifier: GPL-3.0-or-later
#include "SweepTestSupport.h"
#include "Unprivileged.h"
#include "mover/History.h"
#include "mover/HistoryMoves.h"
#include "mover/SweepController.h"
#include "platform/Clock.h"

#include <QDir>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

std::string madeFolder(const QTemporaryDir& root, const char* name)
{
    const QString path = root.filePath(QString::fromLatin1(name));
    return QDir().mkpath(path) ? path.toStdString() : std::string();
}

// What the window shows, as "name: from -> to (state)", newest first.
std::vector<std::string> shown(const std::string& path, const QString& search = {}, int limit = 100)
{
    HistoryReader reader(path);
    std::vector<std::string> lines;
    for (const HistoryRow& row : reader.search(search, limit)) {
        std::string line = row.name.toStdString() + ": " + row.from.toStdString() + " -> " + row.to.toStdString();
        if (row.undo)
            line += " [undo]";
        if (row.state == History::State::PutBack)
            line += " (put back)";
        else if (row.state == History::State::Stayed)
            line += " (stayed: " + row.reason.toStdString() + ")";
        lines.push_back(line);
    }
    return lines;
}

// The sweep's moves go to history as the worker hands them on.
struct HistoryReport final : SweepReport {
    explicit HistoryReport(History& history)
        : history(history)
    {
    }
    void addLogLine(std::string) override {}
    void addMove(const SweepRecord& record, size_t index) override { recordSweepMove(history, record, index, scratch); }
    void addErrorLine(std::string text) override { errors.push_back(std::move(text)); }
    void setHint(const std::string&) override {}
    void setMovedCount(int) override {}
    void showMoveMessage() override {}
    History& history;
    std::string scratch;
    std::vector<std::string> errors;
};

// One run of the program, as far as the sweep and its history go.
struct Run {
    explicit Run(const std::string& historyPath)
        : controller(FileSystem::system(), nullptr)
        , errors(&controller, &SweepController::errorLines)
    {
        controller.setHistoryPath(historyPath);
    }
    bool sweep(const watchedDirectories& rules)
    {
        QSignalSpy finished(&controller, &SweepController::sweepFinished);
        return controller.sweepOnce(rules, false, false) && finished.wait(10000);
    }
    bool undo()
    {
        QSignalSpy finished(&controller, &SweepController::undoFinished);
        return controller.undoLastSweep() && finished.wait(10000);
    }
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> all;
        for (const QList<QVariant>& call : errors)
            for (const std::string& line : call.at(0).value<std::vector<std::string>>())
                all.push_back(line);
        return all;
    }
    SweepController controller;
    QSignalSpy errors;
};

} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        Clock::setSource(nullptr);
        // Every entry made a moment before has rested, as for the other tests of the sweep.
        RestClock::fix(std::nullopt);
        RestClock::fix(RestClock::now() + std::chrono::hours(1));
    }
    void twoRunsAndTheirUndosInOrder();
    void searchFindsAnyPartOfANameOrFolder_data();
    void searchFindsAnyPartOfANameOrFolder();
    void putBackLeavesWhatChangedWithItsReason();
    void burstSplitByTheRestIsUndoneAsOne_data();
    void burstSplitByTheRestIsUndoneAsOne();
    void inMemorySweepsAfterAnUndoGoBackOneByOne();
    void aGroupHoldsEveryMoveOfItsJobsWhateverTheBatches();
    void brokenDatabaseCostsOneLineAndMovesGoOn_data();
    void brokenDatabaseCostsOneLineAndMovesGoOn();
    void fullDiskCostsOneLine();
    void movesOlderThanNinetyDaysExpire();
    void killedMidSweepLosesAtMostTheLastBatch();
    void oneAsideFolderForAJobsMovesBack();
    void aDatabaseWithoutTheLaterColumnIsWrittenStill();
    void aDatabaseIndexedPerMoveIsReadThenBroughtUpToDate();
};

// Two runs, each a sweep, then two undos in the second: both sweeps go back,
// the later first, and the history holds every move and move back, newest first.
void TestHistory::twoRunsAndTheirUndosInOrder()
{
    QTemporaryDir root;
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    const std::string db = root.filePath(QStringLiteral("state/history.sqlite")).toStdString();
    const watchedDirectories rules = {{{{"*", target}}, watch}};
    {
        Run first(db);
        writeBytes(watch + "/a", "a");
        QVERIFY(first.sweep(rules));
        QVERIFY(first.controller.canUndo());
    }
    Run second(db);
    QVERIFY(second.controller.canUndo()); // the first run's sweep, before any sweep of this one
    writeBytes(watch + "/b", "b");
    writeBytes(watch + "/c", "c");
    QVERIFY(second.sweep(rules));
    QCOMPARE(entries(target), (std::vector<std::string> {"a", "b", "c"}));

    QVERIFY(second.undo());
    QCOMPARE(entries(watch), (std::vector<std::string> {"b", "c"}));
    QVERIFY(second.controller.canUndo());
    QVERIFY(second.undo());
    QCOMPARE(entries(watch), (std::vector<std::string> {"a", "b", "c"}));
    QVERIFY(entries(target).empty());
    QVERIFY(!second.controller.canUndo());
    QVERIFY(!second.controller.undoLastSweep());
    QVERIFY(second.errorLines().empty());

    const std::string w = watch, t = target;
    const std::vector<std::string> lines = shown(db);
    QCOMPARE(lines.size(), size_t(6));
    QCOMPARE(lines[0], "a: " + t + " -> " + w + "/a [undo]");
    QCOMPARE(lines[5], "a: " + w + " -> " + t + "/a (put back)");
    // The second sweep's moves, and before them (newer) their moves back in the reverse order.
    const std::string firstMoved = lines[4].substr(0, 1), secondMoved = lines[3].substr(0, 1);
    QCOMPARE(lines[3], secondMoved + ": " + w + " -> " + t + "/" + secondMoved + " (put back)");
    QCOMPARE(lines[4], firstMoved + ": " + w + " -> " + t + "/" + firstMoved + " (put back)");
    QCOMPARE(lines[2], secondMoved + ": " + t + " -> " + w + "/" + secondMoved + " [undo]");
    QCOMPARE(lines[1], firstMoved + ": " + t + " -> " + w + "/" + firstMoved + " [undo]");
}

void TestHistory::searchFindsAnyPartOfANameOrFolder_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<std::vector<std::string>>("names");
    QTest::newRow("all, newest first") << QString() << std::vector<std::string> {"Taxes 2026.PDF", "photo.jpg", "report.pdf"};
    QTest::newRow("part of a name, any case") << QStringLiteral("PDF") << std::vector<std::string> {"Taxes 2026.PDF", "report.pdf"};
    QTest::newRow("a space in the name") << QStringLiteral("es 20") << std::vector<std::string> {"Taxes 2026.PDF"};
    QTest::newRow("two letters") << QStringLiteral("jp") << std::vector<std::string> {"photo.jpg"};
    QTest::newRow("a target folder") << QStringLiteral("pictures") << std::vector<std::string> {"photo.jpg"};
    QTest::newRow("a quote") << QStringLiteral("\"pdf") << std::vector<std::string> {};
    QTest::newRow("nothing like it") << QStringLiteral("zzz") << std::vector<std::string> {};
}

void TestHistory::searchFindsAnyPartOfANameOrFolder()
{
    QFETCH(QString, search);
    QFETCH(std::vector<std::string>, names);
    // The name index is written after a job: a search finds the moves it holds, those it
    // does not hold yet, and both at once, each once.
    for (const int indexed : {0, 2, 3}) {
        QTemporaryDir root;
        const std::string db = root.filePath(QStringLiteral("history.sqlite")).toStdString();
        {
            History history(db, nullptr);
            history.beginJob(History::Kind::Sweep, 1);
            const char* const moves[][2] = {
                {"report.pdf", "/home/u/Documents"}, {"photo.jpg", "/home/u/Pictures"}, {"Taxes 2026.PDF", "/home/u/Documents"}};
            for (int i = 0; i < 3; ++i) {
                history.addMove("/home/u/Downloads", moves[i][0], moves[i][1], moves[i][0], {});
                if (i + 1 == indexed)
                    history.indexNames();
            }
            history.flush();
        }
        std::vector<std::string> found;
        HistoryReader reader(db);
        for (const HistoryRow& row : reader.search(search, 100))
            found.push_back(row.name.toStdString());
        QVERIFY2(found == names, qPrintable(QStringLiteral("%1 of 3 in the name index").arg(indexed)));
    }
}

// Moves picked from two sweeps go back; one whose old name is taken stays,
// and says why, in the history and the error log.
void TestHistory::putBackLeavesWhatChangedWithItsReason()
{
    QTemporaryDir root;
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    const std::string db = root.filePath(QStringLiteral("history.sqlite")).toStdString();
    const watchedDirectories rules = {{{{"*", target}}, watch}};
    Run run(db);
    writeBytes(watch + "/a", "a");
    QVERIFY(run.sweep(rules));
    writeBytes(watch + "/b", "b");
    writeBytes(watch + "/c", "c");
    QVERIFY(run.sweep(rules));
    writeBytes(watch + "/c", "a new c");

    std::vector<qint64> picked;
    HistoryReader reader(db);
    for (const HistoryRow& row : reader.search({}, 10))
        if (row.name != QStringLiteral("b"))
            picked.push_back(row.id);
    QCOMPARE(picked.size(), size_t(2));
    QSignalSpy finished(&run.controller, &SweepController::undoFinished);
    QVERIFY(run.controller.putBack(picked));
    QVERIFY(finished.wait(10000));
    QCOMPARE(entries(watch), (std::vector<std::string> {"a", "c"}));
    QCOMPARE(readBytes(watch + "/c"), QByteArray("a new c"));
    QCOMPARE(entries(target), (std::vector<std::string> {"b", "c"}));
    QCOMPARE(run.errorLines(), std::vector<std::string> {errorLine(target + "/c", watch + "/c", "the name is taken")});
    const std::vector<std::string> lines = shown(db);
    QVERIFY(std::find(lines.begin(), lines.end(), "c: " + watch + " -> " + target + "/c (stayed: the name is taken)")
            != lines.end());
    QVERIFY(std::find(lines.begin(), lines.end(), "a: " + watch + " -> " + target + "/a (put back)") != lines.end());
    // Undo takes back what is still in place of the last sweep: b.
    QVERIFY(run.undo());
    QCOMPARE(entries(target), std::vector<std::string> {"c"});
}

// A file still resting at "sweep now" moves in the sweep its rest starts:
// undo takes back both sweeps as the one the user saw.
void TestHistory::burstSplitByTheRestIsUndoneAsOne_data()
{
    QTest::addColumn<bool>("onDisk");
    QTest::newRow("on disk") << true;
    QTest::newRow("in memory (the history off)") << false;
}

void TestHistory::burstSplitByTheRestIsUndoneAsOne()
{
    QFETCH(bool, onDisk);
    QTemporaryDir root;
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    const std::string db = onDisk ? root.filePath(QStringLiteral("history.sqlite")).toStdString() : std::string();
    const watchedDirectories rules = {{{{"zip", target}}, watch}};
    Run run(db);
    QObject::connect(&run.controller, &SweepController::sweepDue, &run.controller,
                     [&](const std::vector<std::string>& folders, bool all) {
                         if (all)
                             run.controller.sweepOnce(rules, false, false);
                         else
                             run.controller.sweepFolders(rules, folders, false, false);
                     });
    writeBytes(watch + "/earlier.zip", "x");
    QVERIFY(run.sweep(rules)); // an earlier sweep, not to be undone with the burst
    // Downloads' last steps: each written elsewhere, its time set back, renamed in whole.
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const char* name : {"old.zip", "new.zip"}) {
        writeBytes(root.filePath(QLatin1String(name)).toStdString(), name);
        QCOMPARE(utimensat(AT_FDCWD, root.filePath(QLatin1String(name)).toLocal8Bit().constData(), old, 0), 0);
    }
    QCOMPARE(rename(root.filePath(QStringLiteral("old.zip")).toLocal8Bit().constData(), (watch + "/old.zip").c_str()), 0);
    struct stat st {};
    QCOMPARE(lstat((watch + "/old.zip").c_str(), &st), 0);
    const WallTime oldChanged = wallTime(st.st_ctim);
    QTest::qWait(20);
    QCOMPARE(rename(root.filePath(QStringLiteral("new.zip")).toLocal8Bit().constData(), (watch + "/new.zip").c_str()), 0);
    QCOMPARE(lstat((watch + "/new.zip").c_str(), &st), 0);
    const WallTime newChanged = wallTime(st.st_ctim);
    QVERIFY(newChanged > oldChanged);
    RestClock::fix(oldChanged + restPeriod);
    QVERIFY(run.sweep(rules));
    QCOMPARE(entries(watch), std::vector<std::string> {"new.zip"});
    QSignalSpy finished(&run.controller, &SweepController::sweepFinished);
    RestClock::fix(newChanged + restPeriod);
    QTRY_VERIFY_WITH_TIMEOUT(entries(watch).empty() && !run.controller.isBusy(), 10000);

    QVERIFY(run.undo());
    QCOMPARE(entries(watch), (std::vector<std::string> {"new.zip", "old.zip"}));
    QCOMPARE(entries(target), std::vector<std::string> {"earlier.zip"});
    QVERIFY(run.controller.canUndo());
    QVERIFY(run.undo());
    QVERIFY(entries(target).empty());
}

// The history off: sweeps after an undo are taken back one by one, the
// newest first, and then nothing is left to undo; nothing reaches a file.
void TestHistory::inMemorySweepsAfterAnUndoGoBackOneByOne()
{
    QTemporaryDir root;
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    const watchedDirectories rules = {{{{"*", target}}, watch}};
    Run run("");
    QVERIFY(!run.controller.canUndo());
    writeBytes(watch + "/a", "a");
    QVERIFY(run.sweep(rules));
    QVERIFY(run.controller.canUndo());
    QVERIFY(run.undo());
    QCOMPARE(entries(watch), std::vector<std::string> {"a"});
    QVERIFY(!run.controller.canUndo());
    QVERIFY(run.sweep(rules));
    writeBytes(watch + "/b", "b");
    QVERIFY(run.sweep(rules));
    QVERIFY(run.sweep(rules)); // moves nothing: the last sweep to undo is still the one before
    QCOMPARE(entries(target), (std::vector<std::string> {"a", "b"}));
    QVERIFY(run.undo());
    QCOMPARE(entries(watch), std::vector<std::string> {"b"});
    QVERIFY(run.controller.canUndo());
    QVERIFY(run.undo());
    QCOMPARE(entries(watch), (std::vector<std::string> {"a", "b"}));
    QVERIFY(!run.controller.canUndo());
    QVERIFY(!run.controller.undoLastSweep());
    QVERIFY(run.errorLines().empty());
    QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList());
}

// Moves go in by batches, and within a batch many to a statement: a group
// is every move of its jobs, however they went in, and none of another
// job's recorded between them.
void TestHistory::aGroupHoldsEveryMoveOfItsJobsWhateverTheBatches()
{
    QTemporaryDir root;
    const std::string db = root.filePath(QStringLiteral("history.sqlite")).toStdString();
    History history(db, nullptr);
    std::vector<std::string> expected[2];
    const auto record = [&](int group, size_t count) {
        history.beginJob(History::Kind::Sweep, group);
        for (size_t i = 0; i < count; ++i) {
            const std::string name = std::to_string(group) + "-" + std::to_string(expected[group - 1].size());
            history.addMove("/w", name, "/t", name, {});
            expected[group - 1].insert(expected[group - 1].begin(), "/w/" + name);
            history.flushIfDue();
        }
        history.flush();
    };
    record(1, 2 * History::batchMoves + History::rowsPerInsert + 3);
    record(2, History::rowsPerInsert - 1);
    record(1, 7); // a rest's sweep of the first group, after the second's
    for (int group : {1, 2}) {
        std::vector<std::string> sources;
        for (const History::Move& move : history.groupMoves(group))
            sources.push_back(move.source);
        QCOMPARE(sources, expected[group - 1]);
    }
}

void TestHistory::brokenDatabaseCostsOneLineAndMovesGoOn_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("the database is a directory") << "directory";
    QTest::newRow("read-only state folder") << "read-only";
    QTest::newRow("a file where the folder should be") << "file";
}

// The history cannot be opened: one error line in the run, every move goes
// on, and undo still takes back this run's sweeps.
void TestHistory::brokenDatabaseCostsOneLineAndMovesGoOn()
{
    QFETCH(QString, obstacle);
#if defined(__SANITIZE_THREAD__)
    // The row forks a child as another user, whose worker thread starts after the fork:
    // ThreadSanitizer's runtime cannot follow that. Every other build runs it.
    if (obstacle == "read-only")
        QSKIP("a forked child that starts threads is beyond ThreadSanitizer");
#endif
    TAVREL_RUN_UNPRIVILEGED_IF(obstacle == "read-only");
    QTemporaryDir root;
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target"),
                      state = madeFolder(root, "state");
    std::string db = state + "/history.sqlite";
    if (obstacle == "directory")
        QVERIFY(QDir().mkpath(QString::fromStdString(db)));
    else if (obstacle == "read-only")
        QCOMPARE(chmod(state.c_str(), 0500), 0);
    else {
        writeBytes(state + "/tavrel", "not a folder");
        db = state + "/tavrel/history.sqlite";
    }
    const watchedDirectories rules = {{{{"*", target}}, watch}};
    Run run(db);
    writeBytes(watch + "/a", "a");
    QVERIFY(run.sweep(rules));
    writeBytes(watch + "/b", "b");
    QVERIFY(run.sweep(rules));
    QCOMPARE(entries(target), (std::vector<std::string> {"a", "b"}));
    const std::vector<std::string> errors = run.errorLines();
    QCOMPARE(errors.size(), size_t(1));
    QVERIFY2(errors[0].find("Cannot open the history " + db) == 0, errors[0].c_str());
    QVERIFY(run.undo());
    QCOMPARE(entries(watch), std::vector<std::string> {"b"});
    QVERIFY(run.undo());
    QCOMPARE(entries(watch), (std::vector<std::string> {"a", "b"}));
    QCOMPARE(run.errorLines().size(), size_t(1));
    if (obstacle == "read-only")
        chmod(state.c_str(), 0700);
}

// A full disk (a file size limit here) while a large sweep is recorded: one
// report, every file moved all the same, and what was written stays readable.
void TestHistory::fullDiskCostsOneLine()
{
    QTemporaryDir root;
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    const std::string db = root.filePath(QStringLiteral("history.sqlite")).toStdString();
    const int files = 12000;
    for (int i = 0; i < files; ++i)
        writeBytes(watch + "/a file with a rather long name to fill pages " + std::to_string(i), "");
    std::fflush(nullptr);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small {1024 * 1024, 1024 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0)
            _exit(2);
        int code = 0;
        {
            std::vector<std::string> reports;
            History history(db, [&](const std::string& line) { reports.push_back(line); });
            HistoryReport report(history);
            Sweep sweep(FileSystem::system(), report);
            history.beginJob(History::Kind::Sweep, 1);
            sweep.TimerCheck_Timer({{{{"*", target}}, watch}}, false, false);
            history.flush();
            if (sweep.movedCount() != files)
                code = 3;
            else if (reports.size() != 1 || reports[0].find("Cannot write the history") != 0)
                code = 4;
        }
        _exit(code);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
    QCOMPARE(int(entries(target).size()), files);
    const std::vector<std::string> lines = shown(db, {}, files);
    QVERIFY2(!lines.empty() && int(lines.size()) < files, qPrintable(QString::number(lines.size())));
}

// Moves are kept for 90 days by the program's clock; older ones are gone at
// the next start, and undo no longer reaches them.
void TestHistory::movesOlderThanNinetyDaysExpire()
{
    QTemporaryDir root;
    const std::string db = root.filePath(QStringLiteral("history.sqlite")).toStdString();
    const QDateTime start = QDateTime::currentDateTime();
    QDateTime now = start;
    Clock::setSource([&now] { return now; });
    {
        History history(db, nullptr);
        history.beginJob(History::Kind::Sweep, 1);
        history.addMove("/w", "old", "/t", "old", {});
        history.flush();
    }
    now = start.addDays(89);
    {
        History history(db, nullptr);
        QCOMPARE(history.lastGroup(), std::optional<qint64>(1));
        history.beginJob(History::Kind::Sweep, 2);
        history.addMove("/w", "newer", "/t", "newer", {});
        history.flush();
    }
    QCOMPARE(shown(db), (std::vector<std::string> {"newer: /w -> /t/newer", "old: /w -> /t/old"}));
    now = start.addDays(90).addSecs(1);
    {
        History history(db, nullptr);
        QCOMPARE(history.lastGroup(), std::optional<qint64>(2));
        QVERIFY(history.groupMoves(1).empty());
    }
    QCOMPARE(shown(db), std::vector<std::string> {"newer: /w -> /t/newer"});
    QCOMPARE(shown(db, QStringLiteral("old")), std::vector<std::string> {});
}

// A run killed (SIGKILL) in the middle of a large sweep: the database is
// whole, every move it records is where it says, and it lacks at most the
// batch under way.
void TestHistory::killedMidSweepLosesAtMostTheLastBatch()
{
    const int trials = qEnvironmentVariableIntValue("TAVREL_FAULT_TRIALS") > 0
        ? qEnvironmentVariableIntValue("TAVREL_FAULT_TRIALS") / 100 + 1
        : 3;
    for (int trial = 0; trial < trials; ++trial) {
        QTemporaryDir root;
        const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
        const std::string db = root.filePath(QStringLiteral("history.sqlite")).toStdString();
        const int files = 20000;
        for (int i = 0; i < files; ++i)
            writeBytes(watch + "/f" + std::to_string(i), "");
        std::fflush(nullptr);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            History history(db, nullptr);
            HistoryReport report(history);
            Sweep sweep(FileSystem::system(), report);
            history.beginJob(History::Kind::Sweep, 1);
            sweep.TimerCheck_Timer({{{{"*", target}}, watch}}, false, false);
            history.flush();
            _exit(0);
        }
        // Killed once a few batches are out, at a moment that differs from trial to trial.
        const size_t after = size_t(2500 + trial * 3331 % 9000);
        QTRY_VERIFY_WITH_TIMEOUT(entries(target).size() >= after, 30000);
        kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        if (WIFEXITED(status))
            QSKIP("the sweep ended before the kill");

        {
            QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            check.setDatabaseName(QString::fromStdString(db));
            QVERIFY(check.open());
            QSqlQuery query(check);
            QVERIFY(query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("ok"));
            QVERIFY(query.exec(QStringLiteral("INSERT INTO names(names) VALUES('integrity-check')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        const std::vector<std::string> moved = entries(target);
        HistoryReader reader(db);
        const std::vector<HistoryRow> rows = reader.search({}, files);
        QVERIFY2(moved.size() - rows.size() <= History::batchMoves + 1,
                 qPrintable(QStringLiteral("%1 moved, %2 recorded").arg(moved.size()).arg(rows.size())));
        for (const HistoryRow& row : rows)
            QVERIFY2(exists(row.to.toStdString()), qPrintable(row.to));
        // What it records of the job is what an undo takes back: the job's range went with each batch.
        History history(db, nullptr);
        QCOMPARE(history.lastGroup(), std::optional<qint64>(1));
        QCOMPARE(history.groupMoves(1).size(), rows.size());
    }
}

// A job's moves back out of one folder share one locked aside folder, made
// at the first and gone with the job; each entry is still checked on its own.
void TestHistory::oneAsideFolderForAJobsMovesBack()
{
    QTemporaryDir root;
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target");
    std::vector<EntryIdentity> arrived;
    for (const char* name : {"fine", "replaced", "taken", "fine too"}) {
        writeBytes(target + "/" + name, name);
        arrived.push_back(FileSystem::system().identify(target + "/" + name));
    }
    QCOMPARE(rename((target + "/replaced").c_str(), (root.path().toStdString() + "/elsewhere").c_str()), 0);
    writeBytes(target + "/replaced", "another file under the name");
    writeBytes(watch + "/taken", "came meanwhile");
    const auto ourNames = [](const std::string& folder) {
        std::vector<std::string> ours;
        for (const std::string& name : entries(folder))
            if (name.rfind(partialCopyPrefix, 0) == 0)
                ours.push_back(name);
        return ours;
    };
    {
        const std::unique_ptr<MoveBackRun> run = FileSystem::system().beginMoveBack();
        const char* names[] = {"fine", "replaced", "taken", "fine too"};
        std::vector<MoveResult> results;
        for (size_t i = 0; i < 4; ++i) {
            const std::string name = names[i];
            results.push_back(run->moveBack(target + "/" + name, watch + "/" + name, arrived[i], nullptr).result);
            QVERIFY(ourNames(target).size() <= 1);
        }
        QCOMPARE(results, (std::vector<MoveResult> {MoveResult::Moved, MoveResult::Failed, MoveResult::Failed,
                                                    MoveResult::Moved}));
        QCOMPARE(ourNames(target).size(), size_t(1)); // held for the job
    }
    QVERIFY(ourNames(target).empty());
    QVERIFY(ourNames(watch).empty());
    QCOMPARE(entries(watch), (std::vector<std::string> {"fine", "fine too", "taken"}));
    QCOMPARE(readBytes(watch + "/taken"), QByteArray("came meanwhile"));
    QCOMPARE(entries(target), (std::vector<std::string> {"replaced", "taken"}));
    QCOMPARE(readBytes(target + "/replaced"), QByteArray("another file under the name"));
    QCOMPARE(readBytes(target + "/taken"), QByteArray("taken"));
}

// A database made before moves kept what a move back clears away: opened,
// it gets the column, and moves go on being recorded and read.
void TestHistory::aDatabaseWithoutTheLaterColumnIsWrittenStill()
{
    QTemporaryDir root;
    const QString db = root.filePath(QStringLiteral("history.sqlite"));
    {
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        old.setDatabaseName(db);
        QVERIFY(old.open());
        QSqlQuery query(old);
        QVERIFY(query.exec(QStringLiteral(
            "CREATE TABLE moves(id INTEGER PRIMARY KEY, job INTEGER NOT NULL, time INTEGER NOT NULL, "
            "name BLOB NOT NULL, from_dir INTEGER NOT NULL, to_dir INTEGER NOT NULL, to_name BLOB, "
            "device INTEGER, inode INTEGER, size INTEGER, mtime_s INTEGER, mtime_ns INTEGER, flags INTEGER, "
            "state INTEGER NOT NULL DEFAULT 0, reason TEXT)")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    std::vector<std::string> reports;
    {
        History history(db.toStdString(), [&](const std::string& line) { reports.push_back(line); });
        const qint64 group = history.beginJob(History::Kind::Sweep);
        const std::vector<std::string> made {"/t/2027"};
        history.addMove("/w", "a.zip", "/t/2027", "a.zip", {}, "", &made);
        history.flush();
        QCOMPARE(history.lastGroup(), std::optional<qint64>(group));
        const std::vector<History::Move> moves = history.groupMoves(group);
        QCOMPARE(moves.size(), size_t(1));
        QCOMPARE(moves[0].target, std::string("/t/2027/a.zip"));
        QCOMPARE(moves[0].madeFolders, made);
    }
    QCOMPARE(reports, std::vector<std::string> {});
}

// A database of the layout that indexed every move by job and folder as it
// was written, with a job whose moves are not one run of ids (two runs at
// once): the window finds its moves by name and folder before the program
// opens it and after, and the groups are undone move for move as recorded.
void TestHistory::aDatabaseIndexedPerMoveIsReadThenBroughtUpToDate()
{
    QTemporaryDir root;
    const QString db = root.filePath(QStringLiteral("history.sqlite"));
    {
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        old.setDatabaseName(db);
        QVERIFY(old.open());
        QSqlQuery query(old);
        const char* const statements[] = {
            "PRAGMA journal_mode=WAL",
            "CREATE TABLE folders(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE)",
            "CREATE TABLE jobs(id INTEGER PRIMARY KEY, grp INTEGER NOT NULL, kind INTEGER NOT NULL, "
            "started INTEGER NOT NULL, undone INTEGER NOT NULL DEFAULT 0)",
            "CREATE INDEX jobs_group ON jobs(grp)",
            "CREATE TABLE moves(id INTEGER PRIMARY KEY, job INTEGER NOT NULL, time INTEGER NOT NULL, "
            "name BLOB NOT NULL, from_dir INTEGER NOT NULL, to_dir INTEGER NOT NULL, to_name BLOB, "
            "device INTEGER, inode INTEGER, size INTEGER, mtime_s INTEGER, mtime_ns INTEGER, flags INTEGER, "
            "state INTEGER NOT NULL DEFAULT 0, reason TEXT, cleanup BLOB)",
            "CREATE INDEX moves_job ON moves(job)",
            "CREATE INDEX moves_from ON moves(from_dir)",
            "CREATE INDEX moves_to ON moves(to_dir)",
            "CREATE VIRTUAL TABLE names USING fts5(name, tokenize='trigram', detail=none, columnsize=0)",
            "INSERT INTO folders(id, path) VALUES(1, CAST('/home/u/Downloads' AS BLOB)), "
            "(2, CAST('/home/u/Documents' AS BLOB)), (3, CAST('/home/u/Pictures' AS BLOB))",
            // Groups 1 and 2 of one job each, job 1's moves on both sides of job 2's.
            "INSERT INTO jobs(id, grp, kind, started) VALUES(1, 1, 0, strftime('%s')), (2, 2, 0, strftime('%s'))",
            "INSERT INTO moves(id, job, time, name, from_dir, to_dir) VALUES"
            "(1, 1, strftime('%s'), CAST('report.pdf' AS BLOB), 1, 2),"
            "(2, 2, strftime('%s'), CAST('photo.jpg' AS BLOB), 1, 3),"
            "(3, 1, strftime('%s'), CAST('notes.txt' AS BLOB), 1, 2),"
            "(4, 2, strftime('%s'), CAST('scan.jpg' AS BLOB), 1, 3)",
            // The name index had reached the first three.
            "INSERT INTO names(rowid, name) SELECT id, CAST(name AS TEXT) FROM moves WHERE id <= 3",
        };
        for (const char* statement : statements)
            QVERIFY2(query.exec(QString::fromLatin1(statement)), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    const std::string path = db.toStdString();
    const std::vector<std::string> pictures {"scan.jpg: /home/u/Downloads -> /home/u/Pictures/scan.jpg",
                                             "photo.jpg: /home/u/Downloads -> /home/u/Pictures/photo.jpg"};
    const std::vector<std::string> notes {"notes.txt: /home/u/Downloads -> /home/u/Documents/notes.txt"};
    QCOMPARE(shown(path, QStringLiteral("pictures")), pictures);
    QCOMPARE(shown(path, QStringLiteral("notes")), notes);
    QVERIFY(HistoryReader(path).canUndo());

    std::vector<std::string> reports;
    const auto names = [](const std::vector<History::Move>& moves) {
        std::vector<std::string> sources;
        for (const History::Move& move : moves)
            sources.push_back(move.source);
        return sources;
    };
    {
        History history(path, [&](const std::string& line) { reports.push_back(line); });
        QVERIFY(history.onDisk());
        QCOMPARE(history.lastGroup(), std::optional<qint64>(2));
        QCOMPARE(names(history.groupMoves(2)),
                 (std::vector<std::string> {"/home/u/Downloads/scan.jpg", "/home/u/Downloads/photo.jpg"}));
        QCOMPARE(names(history.groupMoves(1)),
                 (std::vector<std::string> {"/home/u/Downloads/notes.txt", "/home/u/Downloads/report.pdf"}));
        history.setGroupUndone(2);
        QCOMPARE(history.lastGroup(), std::optional<qint64>(1));
        // Recorded on: the new moves are found before their names are indexed and after.
        history.beginJob(History::Kind::Sweep);
        history.addMove("/home/u/Downloads", "holiday.png", "/home/u/Pictures", "holiday.png", {});
        history.flush();
        QCOMPARE(shown(path, QStringLiteral("pictures")).size(), size_t(3));
        history.indexNames();
    }
    QCOMPARE(reports, std::vector<std::string> {});
    QCOMPARE(shown(path, QStringLiteral("pictures")).size(), size_t(3));
    QCOMPARE(shown(path, QStringLiteral("notes")), notes);
    QCOMPARE(shown(path, QStringLiteral("holiday")).size(), size_t(1));
    {
        // Brought up to date: no move pays for an index of its job or folders any more.
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        check.setDatabaseName(db);
        QVERIFY(check.open());
        QSqlQuery query(check);
        QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'moves' AND type = 'index'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
