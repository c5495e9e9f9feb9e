// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/Journal.h"
#include "logs/LogLine.h"
#include "platform/text/Utf8.h"

#include "Unprivileged.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Fixed, so that expected files can be written out in full. numbersIn() spells the same time out
// in its pattern; the two have to change together.
const std::string stamp = logStamp(QDateTime(QDate(2026, 12, 16), QTime(12, 0, 0)));

// A missing file reads as empty, which the tests lean on for tavrel.log.1 before the first
// turn-over.
QByteArray readFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What a journal records of its reports.
struct Reports {
    std::vector<std::string> lines;
    // The function keeps a pointer to this object, so a Reports has to outlive the journal it is
    // given to; the tests declare it first.
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// A window's lines; append(texts) hands the new ones to the journal as a window does.
struct Window {
    LogLines lines;
    void add(Journal& journal, const std::vector<std::string>& texts, bool errorLog)
    {
        // The line count before appending is the index of the first new line. With it the journal
        // writes just this batch and not the lines it had before.
        const size_t first = lines.size();
        for (const std::string& text : texts)
            lines.append(stamp, text);
        journal.append(lines, first, errorLog);
    }
};

// Names a file may have that read alike, or not at all, unless escaped.
std::vector<std::pair<const char*, QByteArray>> namesThatLookAlike()
{
    return {
        {"plain", "d.pdf"},
        {"newline", "d\n.pdf"},
        {"backslash and n", "d\\n.pdf"},
        {"backslash, backslash and n", "d\\\\n.pdf"},
        {"backslash and newline", "d\\\n.pdf"},
        {"tab", "d\t.pdf"},
        {"backslash and t", "d\\t.pdf"},
        {"zero-width space", "d\u200b.pdf"},
        {"byte-order mark", "d\ufeff.pdf"},
        {"zero-width space and byte-order mark", "d\u200b\ufeff.pdf"},
        {"soft hyphen", "d\u00ad.pdf"},
        {"word joiner", "d\u2060.pdf"},
        {"the escape of a zero-width space typed out", "d\\u200b.pdf"},
        {"escape character", "d\x1b.pdf"},
        {"the escape of it typed out", "d\\x1b.pdf"},
        {"tag letter", "d\U000E0041.pdf"},
        {"right-to-left override", "d\u202efdp.exe"},
    };
}

std::string moveOf(const QByteArray& name)
{
    return "/dl/" + name.toStdString() + "  >>>  /docs/" + name.toStdString();
}

// A journal line's text back as the bytes it was made from: the reader's side of the escapes.
QByteArray unescaped(const QByteArray& line)
{
    QByteArray out;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        const char kind = i + 1 < line.size() ? line[++i] : '\0';
        const int digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        if (digits == 0) {
            out += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind == '\\' ? '\\' : '?';
            continue;
        }
        bool ok = false;
        const uint code = line.mid(i + 1, digits).toUInt(&ok, 16);
        if (!ok || line.mid(i + 1, digits).size() != digits)
            return "malformed escape at " + QByteArray::number(i);
        i += digits;
        if (kind == 'x')
            out += char(code);
        else {
            std::string character;
            appendUtf8(char32_t(code), character); // not through QString, which drops a byte-order mark
            out += QByteArray::fromStdString(character);
        }
    }
    return out;
}

std::string numbered(int n, size_t width)
{
    std::string text = "line " + std::to_string(n) + " ";
    text.resize(std::max(width, text.size()), 'x');
    return text;
}

// The numbers of the "line N" texts of a journal file, in file order; false when a line is not whole.
bool numbersIn(const QByteArray& text, std::vector<int>& numbers, QByteArray& bad)
{
    static const QRegularExpression whole(QStringLiteral("^(E )?\\[2026/12/16 12:00:00\\]  line (\\d+) x*$"));
    // A last line without its line feed is a torn one even if its text looks complete; up to 80
    // bytes of the end are handed back for the message.
    if (!text.isEmpty() && !text.endsWith('\n')) {
        bad = text.right(80);
        return false;
    }
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = whole.match(QString::fromLatin1(line));
        if (!match.hasMatch()) {
            bad = line;
            return false;
        }
        numbers.push_back(match.captured(2).toInt());
    }
    return true;
}

// False on a gap, a repeat or a swapped pair; true for lists of none or one, so callers that need
// lines check for them separately.
bool consecutive(const std::vector<int>& numbers)
{
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] != numbers[i - 1] + 1)
            return false;
    return true;
}

int trials()
{
    const int fromEnv = qEnvironmentVariableIntValue("TAVREL_FAULT_TRIALS");
    return fromEnv > 0 ? fromEnv : 20;
}

} // namespace

class TestJournal final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesInOrderAcrossTwoRuns();
    void namesReadBack_data();
    void namesReadBack();
    void defaultFolder_data();
    void defaultFolder();
    void turnsOverBeforeTheLimit_data();
    void turnsOverBeforeTheLimit();
    void followsItsName_data();
    void followsItsName();
    void cannotBeWritten_data();
    void cannotBeWritten();
    void fullDiskTakesBackThePartOfABatchWritten();
    void tornTailIsCutAtTheNextStart();
    void killedWriterLeavesWholeLinesInOrder();
};

void TestJournal::linesInOrderAcrossTwoRuns()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Neither the folder nor its parent exists yet.
    const std::string folder = dir.filePath(QStringLiteral("state/tavrel")).toStdString();
    Reports reports;
    Window log;
    Window errors;
    {
        // Both windows write through one journal, so file order is the order of the add() calls
        // and "E " tells an error line apart. Leaving the block closes the first run before the
        // second opens the same file.
        Journal journal(folder, reports.sink());
        log.add(journal, {"/d/a.zip  >>>  /z/a.zip", "/d/b.zip  >>>  /z/b.zip"}, false);
        // The window's own text: doubled separators collapsed and a line end in a name
        // escaped as the window shows them, so a name cannot start a journal line of its own.
        errors.add(journal, {"error: /d//c\n.zip  could not be moved to  /z/c\n.zip"}, true);
        log.add(journal, {"/d/e.zip  >>>  /z/e.zip"}, false);
    }
    {
        Journal journal(folder, reports.sink());
        // log still holds the three lines of the first run; add() passes index 3, so they are not
        // written a second time.
        log.add(journal, {"/d/f.zip  >>>  /z/f.zip"}, false);
        errors.add(journal, {"Cannot write the entry."}, true);
    }
    QVERIFY(reports.lines.empty());
    const QByteArray expected = QByteArray::fromStdString(stamp + "/d/a.zip  >>>  /z/a.zip\n" + stamp
                                                          + "/d/b.zip  >>>  /z/b.zip\n" + "E " + stamp
                                                          + "error: /d/c\\n.zip  could not be moved to  /z/c\\n.zip\n" + stamp
                                                          + "/d/e.zip  >>>  /z/e.zip\n" + stamp
                                                          + "/d/f.zip  >>>  /z/f.zip\n" + "E " + stamp
                                                          + "Cannot write the entry.\n");
    QCOMPARE(readFile(folder + "/tavrel.log"), expected);
    // Each journal line is its window's line, byte for byte.
    QVERIFY(readFile(folder + "/tavrel.log").contains(QByteArray(errors.lines.line(0).data(), errors.lines.line(0).size())));

    // Private: the folders made for it, and the file.
    struct stat st {};
    QCOMPARE(stat(folder.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0700u);
    QCOMPARE(stat(dir.filePath(QStringLiteral("state")).toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0700u);
    QCOMPARE(stat((folder + "/tavrel.log").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0077, 0u);
}

// Names that look alike on a screen or in a raw line; each journal line is
// its own and reads back to the one name it came from.
void TestJournal::namesReadBack_data()
{
    QTest::addColumn<QByteArray>("name");
    for (const auto& [tag, name] : namesThatLookAlike())
        QTest::newRow(tag) << name;
}

void TestJournal::namesReadBack()
{
    QFETCH(QByteArray, name);
    QTemporaryDir dir;
    Reports reports;
    Journal journal(dir.path().toStdString(), reports.sink());
    Window log, errors;
    // Every name, this one last, in both kinds of line.
    std::vector<std::string> moves, failures;
    for (const auto& [tag, other] : namesThatLookAlike()) {
        if (other != name)
            moves.push_back(moveOf(other));
    }
    moves.push_back(moveOf(name));
    failures.push_back("error: " + moveOf(name) + "  (the name is taken)");
    log.add(journal, moves, false);
    errors.add(journal, failures, true);
    QVERIFY(reports.lines.empty());

    QList<QByteArray> lines = readFile(journal.path()).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // ends with a whole line
    QCOMPARE(lines.size(), qsizetype(moves.size() + 1));
    const QByteArray prefix = QByteArray::fromStdString(stamp);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool failure = i + 1 == lines.size();
        QByteArray text = lines[i];
        QVERIFY2(text.startsWith((failure ? "E " : "") + prefix), text.constData());
        text.remove(0, (failure ? 2 : 0) + prefix.size());
        QCOMPARE(unescaped(text), QByteArray::fromStdString(failure ? failures[0] : moves[size_t(i)]));
        QCOMPARE(lines.count(lines[i]), qsizetype(1)); // no two names give one line
    }
    // Nothing in a line hides: every byte of this name's line is printable ASCII or ordinary UTF-8.
    const QString shown = QString::fromUtf8(lines[lines.size() - 2]);
    for (const QChar c : shown)
        QVERIFY2(c.category() != QChar::Other_Format && c.category() != QChar::Other_Control, qPrintable(shown));
}

void TestJournal::defaultFolder_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absolute") << QByteArray("/var/tmp/state") << "/var/tmp/state/tavrel";
    QTest::newRow("relative is ignored") << QByteArray("state") << "/home/someone/.local/state/tavrel";
    QTest::newRow("empty is ignored") << QByteArray("") << "/home/someone/.local/state/tavrel";
}

void TestJournal::defaultFolder()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, expected);
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_STATE_HOME", oldState);
        qputenv("HOME", oldHome);
    });
    qputenv("XDG_STATE_HOME", stateHome);
    qputenv("HOME", "/home/someone");
    QCOMPARE(QString::fromStdString(Journal::defaultFolder()), expected);
}

void TestJournal::turnsOverBeforeTheLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("perBatch");
    QTest::addColumn<int>("batches");
    QTest::newRow("one line a batch") << 200 << 20 << 1 << 40;
    // The stamp takes 23 bytes and the line feed one, so a line is 23 + 26 + 1 = 50 bytes and a
    // batch 100. Two batches reach 200, the limit itself, which the file may meet but not pass.
    QTest::newRow("batches that fill a file exactly") << 200 << 26 << 2 << 40; // 50-byte lines
    // A line is 54 bytes here and a batch 1350, so one append has to be spread over several files
    // of at most five lines (270 bytes).
    QTest::newRow("a batch larger than the limit") << 300 << 30 << 25 << 6;
    // At 84 bytes a line can never fit in 40; it still has to be written whole, in a file of its
    // own.
    QTest::newRow("a line larger than the limit") << 40 << 60 << 2 << 5;
    QTest::newRow("1 MiB") << int(Journal::defaultLimit) << 100 << 1000 << 25; // about 3 MiB
}

void TestJournal::turnsOverBeforeTheLimit()
{
    QFETCH(int, limit);
    QFETCH(int, width);
    QFETCH(int, perBatch);
    QFETCH(int, batches);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString();
    Reports reports;
    Journal journal(folder, reports.sink(), size_t(limit));
    Window log;
    const size_t lineSize = stamp.size() + size_t(width) + 1;
    int n = 0;
    for (int batch = 0; batch < batches; ++batch) {
        std::vector<std::string> texts;
        for (int i = 0; i < perBatch; ++i)
            texts.push_back(numbered(n++, size_t(width)));
        log.add(journal, texts, false);

        const QByteArray current = readFile(folder + "/tavrel.log");
        const QByteArray old = readFile(folder + "/tavrel.log.1");
        // Over the limit only where one line alone is.
        const qint64 most = std::max<qint64>(limit, qint64(lineSize));
        QVERIFY2(current.size() <= most, qPrintable(QStringLiteral("batch %1: %2 bytes").arg(batch).arg(current.size())));
        QVERIFY(old.size() <= most);
        // The old generation and the new one together: whole lines, none left out, the newest last.
        std::vector<int> numbers;
        QByteArray bad;
        // tavrel.log.1 goes first because it holds the older lines. The numbers need not begin at
        // 0: with one old generation kept, earlier lines drop out, but between the oldest left and
        // the newest there may be no gap.
        QVERIFY2(numbersIn(old + current, numbers, bad), bad.constData());
        QVERIFY(!numbers.empty());
        QVERIFY(consecutive(numbers));
        QCOMPARE(numbers.back(), n - 1);
    }
    QVERIFY(QFile::exists(QString::fromStdString(folder + "/tavrel.log.1")));
    QVERIFY(!QFile::exists(QString::fromStdString(folder + "/tavrel.log.2")));
    QVERIFY(reports.lines.empty());
}

// Between two batches the file is changed by name: the next batch goes to the
// file the name holds then, and the limit counts that file's size.
void TestJournal::followsItsName_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("before"); // what the name holds before the second batch
    QTest::newRow("removed") << "remove" << QByteArray();
    QTest::newRow("replaced by rename") << "replace" << QByteArray("kept by an editor\n");
    QTest::newRow("emptied in place") << "truncate" << QByteArray();
    QTest::newRow("grown in place to near the limit") << "grow" << QByteArray(170, 'x') + "\n";
}

void TestJournal::followsItsName()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, before);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string path = folder + "/tavrel.log";
    Reports reports;
    Journal journal(folder, reports.sink(), 200);
    Window log;
    log.add(journal, {numbered(0, 20)}, false);
    QVERIFY(!readFile(path).isEmpty());
    if (change == QLatin1String("remove")) {
        QVERIFY(unlink(path.c_str()) == 0);
    } else if (change == QLatin1String("replace")) {
        const std::string other = folder + "/edited";
        QFile file(QString::fromStdString(other));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
        file.close();
        QVERIFY(rename(other.c_str(), path.c_str()) == 0);
    } else if (change == QLatin1String("truncate")) {
        QVERIFY(truncate(path.c_str(), 0) == 0);
    } else {
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(before) == before.size());
    }
    log.add(journal, {numbered(1, 20)}, false);
    const QByteArray second = QByteArray::fromStdString(stamp + numbered(1, 20) + "\n");
    if (change == QLatin1String("grow")) {
        // The grown file plus the line would pass the limit: it turned over first.
        QCOMPARE(readFile(folder + "/tavrel.log.1"), before);
        QCOMPARE(readFile(path), second);
    } else {
        QCOMPARE(readFile(path), before + second);
        QVERIFY(!QFile::exists(QString::fromStdString(folder + "/tavrel.log.1")));
    }
    QVERIFY(reports.lines.empty());
}

void TestJournal::cannotBeWritten_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("read-only state folder") << "read-only";
    QTest::newRow("a file where the folder should be") << "file";
    QTest::newRow("a link under the journal's name") << "link";
    QTest::newRow("a pipe under the journal's name") << "pipe";
}

void TestJournal::cannotBeWritten()
{
    QFETCH(QString, obstacle);
    TAVREL_RUN_UNPRIVILEGED_IF(obstacle == "read-only");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string state = dir.filePath(QStringLiteral("state")).toStdString();
    const std::string folder = state + "/tavrel";
    const std::string elsewhere = dir.filePath(QStringLiteral("elsewhere")).toStdString();
    QCOMPARE(mkdir(state.c_str(), 0700), 0);
    if (obstacle == "read-only") {
        QCOMPARE(chmod(state.c_str(), 0500), 0);
    } else if (obstacle == "file") {
        writeFile(folder, "mine\n");
    } else {
        QCOMPARE(mkdir(folder.c_str(), 0700), 0);
        if (obstacle == "link") {
            writeFile(elsewhere, "mine\n");
            QCOMPARE(symlink(elsewhere.c_str(), (folder + "/tavrel.log").c_str()), 0);
        } else {
            // Opening a pipe for writing waits until someone reads it, so a journal that opened it
            // plainly would hang here and not just fail.
            QCOMPARE(mkfifo((folder + "/tavrel.log").c_str(), 0600), 0);
        }
    }
    const auto restore = qScopeGuard([&] { chmod(state.c_str(), 0700); });

    Reports reports;
    Journal journal(folder, reports.sink());
    Window log;
    Window errors;
    for (int i = 0; i < 3; ++i) {
        log.add(journal, {numbered(i, 0)}, false);
        errors.add(journal, {numbered(i, 0)}, true);
    }
    // Once a run, however many lines it misses; it names the file.
    QCOMPARE(reports.lines.size(), size_t(1));
    QVERIFY2(reports.lines[0].find(folder + "/tavrel.log") != std::string::npos, reports.lines[0].c_str());
    // What stood in the way is left as it was.
    if (obstacle == "file")
        QCOMPARE(readFile(folder), QByteArray("mine\n"));
    if (obstacle == "link")
        QCOMPARE(readFile(elsewhere), QByteArray("mine\n"));

    if (obstacle == "read-only") {
        // Room made later in the run: the journal takes up again, and says nothing more.
        QCOMPARE(chmod(state.c_str(), 0700), 0);
        log.add(journal, {numbered(7, 0)}, false);
        QCOMPARE(readFile(folder + "/tavrel.log"), QByteArray::fromStdString(stamp + numbered(7, 0) + "\n"));
        QCOMPARE(reports.lines.size(), size_t(1));
    }
}

void TestJournal::fullDiskTakesBackThePartOfABatchWritten()
{
    // A full disk as a file size limit: the write that crosses it goes part way.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string first = stamp + numbered(0, 40) + "\n";
    std::fflush(nullptr);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // By default this signal kills the process that passes the limit; ignored, write() stops
        // short and then fails with EFBIG, much as on a full disk. The limit is set in the child
        // because a lowered hard limit would stay with the test.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0)
            _exit(2);
        Reports reports;
        Journal journal(folder, reports.sink());
        Window log;
        log.add(journal, {numbered(0, 40)}, false);
        std::vector<std::string> many;
        for (int i = 1; i < 100; ++i)
            many.push_back(numbered(i, 40));
        // Lines are 64 bytes, so this batch has 99 * 64 = 6336 while 4096 - 64 = 4032 are left.
        // The part that fits has to be taken back; the repeat of the batch must fail without a
        // second report.
        log.add(journal, many, false);
        log.add(journal, many, false);
        // _exit() ends the child without running the test framework's exit code in a second
        // process. "too large" is from the system's text for EFBIG.
        _exit(reports.lines.size() == 1 && reports.lines[0].find("too large") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
    // The batch that did not fit is gone whole: the file ends at the last whole batch.
    QCOMPARE(readFile(folder + "/tavrel.log"), QByteArray::fromStdString(first));
}

void TestJournal::tornTailIsCutAtTheNextStart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string kept = stamp + numbered(0, 0) + "\n" + stamp + numbered(1, 0) + "\n";
    writeFile(folder + "/tavrel.log", QByteArray::fromStdString(kept + stamp + "line 2 xx"));
    Reports reports;
    Journal journal(folder, reports.sink());
    Window log;
    log.add(journal, {numbered(3, 0)}, false);
    QCOMPARE(readFile(folder + "/tavrel.log"), QByteArray::fromStdString(kept + stamp + numbered(3, 0) + "\n"));
}

void TestJournal::killedWriterLeavesWholeLinesInOrder()
{
    // A child writes batches in a loop and says after each how many lines are written;
    // killed at a random moment, everything it said is there, whole and in order,
    // and at most the batch under way is missing.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString();
    for (int trial = 0; trial < trials(); ++trial) {
        int pipeEnds[2];
        QCOMPARE(pipe(pipeEnds), 0);
        // With lines of 84 bytes a batch is 588 bytes or 33600, the latter more than eight pages
        // of 4096.
        const int perBatch = trial % 2 ? 400 : 7; // some batches of many pages
        std::fflush(nullptr);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            Journal journal(folder, {});
            Window log;
            for (int n = 0;;) {
                std::vector<std::string> texts;
                for (int i = 0; i < perBatch; ++i)
                    texts.push_back(numbered(n++, 60));
                log.add(journal, texts, n % 3 == 0);
                // Told after append() has returned, so the number stays behind the file or level
                // with it, not ahead.
                if (write(pipeEnds[1], &n, sizeof n) != sizeof n)
                    _exit(1);
            }
        }
        ::close(pipeEnds[1]);
        // Between 1 and 100 ms, so the kill can land before the first batch as well as in the
        // middle of a later one.
        usleep(useconds_t(QRandomGenerator::global()->bounded(1000, 100000)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        int said = 0;
        for (int n = 0; read(pipeEnds[0], &n, sizeof n) == sizeof n;)
            said = n;
        ::close(pipeEnds[0]);

        // The next run starts where the killed one stopped.
        Journal journal(folder, {});
        Window log;
        std::vector<int> numbers;
        QByteArray bad;
        // Opening the journal cuts a torn tail, and this marker shows that writing goes on after
        // it. It has to be the last number and is taken off before the order is checked.
        log.add(journal, {numbered(1000000, 0)}, false);
        // A long trial turns the file over: the old generation holds the lines before.
        QVERIFY2(numbersIn(readFile(folder + "/tavrel.log.1") + readFile(folder + "/tavrel.log"), numbers, bad),
                 qPrintable(QStringLiteral("trial %1: a torn line: %2").arg(trial).arg(QString::fromLatin1(bad))));
        QCOMPARE(numbers.back(), 1000000);
        numbers.pop_back();
        QVERIFY(consecutive(numbers));
        const int last = numbers.empty() ? -1 : numbers.back();
        // Numbers start at 0, so last + 1 is the count of lines. With 14 confirmed and batches of
        // 7, anything from 14 to 21 passes: the batch under way may be absent, partly there or
        // complete but not yet confirmed.
        QVERIFY2(last + 1 >= said && last + 1 <= said + perBatch,
                 qPrintable(QStringLiteral("trial %1: %2 lines said written, the journal ends at %3")
                                .arg(trial).arg(said).arg(last + 1)));
        QFile::remove(QString::fromStdString(folder + "/tavrel.log"));
        QFile::remove(QString::fromStdString(folder + "/tavrel.log.1"));
    }
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
