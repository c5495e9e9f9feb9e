#include "mover/Sweep.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "tests/core/SweepTestSupport.h"

#include <QTest>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string path(const QTemporaryDir& dir, const std::string& name = {})
{
    return dir.path().toStdString() + (name.empty() ? "" : "/" + name);
}

} // namespace

class TestSweep : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void ruleOrder_data();
    void ruleOrder();
    void existingTarget();
    void letterCase();
    void everyEntryKind();
    void nothingToSweep();
    void missingTargetFolder();
    void fileHeldOpen();
    void acrossFileSystems();
    void popupOfLastMatch_data();
    void popupOfLastMatch();
    void moveOneFile();

private:
    std::unique_ptr<Recorder> m_report;
    std::unique_ptr<Sweep> m_sweep;
};

void TestSweep::init()
{
    m_report = std::make_unique<Recorder>();
    m_sweep = std::make_unique<Sweep>(FileSystem::system(), *m_report);
}

void TestSweep::ruleOrder_data()
{
    QTest::addColumn<bool>("zipFirst");
    QTest::newRow("zip, then *") << true;
    QTest::newRow("*, then zip") << false;
}

// The earlier rule takes an entry both rules fit; the later one no longer finds it.
void TestSweep::ruleOrder()
{
    QFETCH(bool, zipFirst);
    QTemporaryDir watched, archives, rest;
    writeBytes(path(watched, "setup.zip"), "zip");
    writeBytes(path(watched, "notes.txt"), "txt");
    const moveFolder zip{"zip", path(archives)}, all{"*", path(rest)};
    watchedDirectories rules{{zipFirst ? moveFolders{zip, all} : moveFolders{all, zip}, path(watched)}};

    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(readBytes(path(zipFirst ? archives : rest, "setup.zip")), QByteArray("zip"));
    QCOMPARE(readBytes(path(rest, "notes.txt")), QByteArray("txt"));
    QCOMPARE(m_report->log.size(), size_t(2));
    QVERIFY(m_report->errors.empty());
    QCOMPARE(m_sweep->movedCount(), 2);
    QCOMPARE(m_report->hints, std::vector<std::string>{"2 files moved"});
    QCOMPARE(m_report->popups, 1);
    QVERIFY(!m_sweep->lastWasError());
}

void TestSweep::existingTarget()
{
    QTemporaryDir watched, archives;
    writeBytes(path(watched, "a.zip"), "new");
    writeBytes(path(archives, "a.zip"), "old");
    const watchedDirectories rules{{{{"zip", path(archives)}}, path(watched)}};
    const std::string source = path(watched, "a.zip"), target = path(archives, "a.zip");

    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(m_report->errors, std::vector<std::string>{errorLine(source, target)});
    QVERIFY(m_report->log.empty() && m_report->hints.empty());
    QCOMPARE(m_report->popups, 1);
    QVERIFY(m_sweep->lastWasError());
    QCOMPARE(m_sweep->failedSources(), AnsiStringVector{source});

    // Retried in silence, both files whole.
    m_report->clear();
    m_sweep->TimerCheck_Timer(rules, true, true);
    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty() && m_report->log.empty());
    QCOMPARE(m_report->popups, 0);
    QVERIFY(!m_sweep->lastWasError());
    QCOMPARE(readBytes(source), QByteArray("new"));
    QCOMPARE(readBytes(target), QByteArray("old"));

    // Once the name is free, an ordinary move; the path stays listed.
    QVERIFY(QFile::remove(QString::fromStdString(target)));
    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(source, target)});
    QCOMPARE(m_report->hints, std::vector<std::string>{"1 files moved"});
    QCOMPARE(m_report->popups, 1);
    QVERIFY(!m_sweep->lastWasError());
    QCOMPARE(readBytes(target), QByteArray("new"));
    QCOMPARE(m_sweep->failedSources(), AnsiStringVector{source});
}

void TestSweep::letterCase()
{
    QTemporaryDir watched, archives;
    // Two names that differ only in case: the second failure is a known one.
    for (const char* name : {"a.zip", "A.ZIP", "b.Zip"})
        writeBytes(path(watched, name), name);
    writeBytes(path(archives, "a.zip"), "old");
    writeBytes(path(archives, "A.ZIP"), "old");
    const watchedDirectories rules{{{{"ZIP", path(archives)}}, path(watched)}};

    m_sweep->TimerCheck_Timer(rules, false, false);
    QCOMPARE(readBytes(path(archives, "b.Zip")), QByteArray("b.Zip"));
    QCOMPARE(m_report->errors.size(), size_t(1));
    QCOMPARE(m_sweep->failedSources().size(), size_t(1));
    QVERIFY(m_sweep->IsFailedSource(path(watched, "a.zip")));
    QVERIFY(m_sweep->IsFailedSource(path(watched, "A.zip")));
    QVERIFY(m_sweep->IsFailedSource(path(watched).append("/A.ZIP")));
    QVERIFY(!m_sweep->IsFailedSource(path(watched, "b.zip")));
    QCOMPARE(m_report->popups, 0);
}

// Under "*": hidden files, subdirectories and links move too; "." and ".." are never reported.
void TestSweep::everyEntryKind()
{
    QTemporaryDir watched, target;
    writeBytes(path(watched, ".hidden"), "h");
    writeBytes(path(watched, "README"), "r");
    QVERIFY(QDir(QString::fromStdString(path(watched))).mkpath(QStringLiteral("sub/deeper")));
    QCOMPARE(symlink("README", path(watched, "link").c_str()), 0);
    const watchedDirectories rules{{{{"*", path(target)}}, path(watched)}};

    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty());
    QCOMPARE(m_report->log.size(), size_t(4));
    QCOMPARE(readBytes(path(target, ".hidden")), QByteArray("h"));
    QVERIFY(QFileInfo(QString::fromStdString(path(target, "sub/deeper"))).isDir());
    QVERIFY(QFileInfo(QString::fromStdString(path(target, "link"))).isSymLink());
    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty());
    QVERIFY(m_sweep->failedSources().empty());
}

void TestSweep::nothingToSweep()
{
    QTemporaryDir target, empty;
    const watchedDirectories rules{{{{"*", path(target)}}, path(target, "missing")},
                                   {{}, path(target)},
                                   {{{"*", path(target)}}, path(empty)}};
    m_sweep->TimerCheck_Timer(rules, true, true);
    m_sweep->TimerCheck_Timer({}, true, true);
    QVERIFY(m_report->log.empty() && m_report->errors.empty() && m_report->hints.empty());
    QCOMPARE(m_report->popups, 0);
    QVERIFY(m_sweep->targetFolder().empty() && m_sweep->sourceFolder().empty());
}

void TestSweep::missingTargetFolder()
{
    QTemporaryDir watched, target;
    writeBytes(path(watched, "a.zip"), "a");
    writeBytes(path(watched, "b.zip"), "b");
    const watchedDirectories rules{{{{"zip", path(target, "missing")}}, path(watched)}};
    m_sweep->TimerCheck_Timer(rules, false, true);
    m_sweep->TimerCheck_Timer(rules, false, true);
    QCOMPARE(m_report->errors.size(), size_t(2));
    QCOMPARE(m_report->popups, 1);
    QVERIFY(exists(path(watched, "a.zip")) && exists(path(watched, "b.zip")));
}

// A download still being written stays, and moves on the sweep after the writer is done.
void TestSweep::fileHeldOpen()
{
    QTemporaryDir watched, target;
    const std::string source = path(watched, "movie.iso");
    writeBytes(source, "part");
    const watchedDirectories rules{{{{"iso", path(target)}}, path(watched)}};

    int ready[2];
    QCOMPARE(pipe(ready), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(source.c_str(), O_WRONLY | O_APPEND);
        const char byte = fd >= 0 ? 1 : 0;
        [[maybe_unused]] ssize_t written = write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    [[maybe_unused]] ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    close(ready[1]);
    m_sweep->TimerCheck_Timer(rules, true, true);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    QCOMPARE(byte, char(1));
    QVERIFY(exists(source));
    QCOMPARE(m_report->errors.size(), size_t(1));

    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(source, path(target, "movie.iso"))});
    QCOMPARE(readBytes(path(target, "movie.iso")), QByteArray("part"));
}

void TestSweep::acrossFileSystems()
{
    QTemporaryDir watched;
    QTemporaryDir target(QStringLiteral("/dev/shm/tst_sweep-XXXXXX"));
    struct stat a {}, b {};
    if (!target.isValid() || stat(path(watched).c_str(), &a) != 0 || stat(path(target).c_str(), &b) != 0
        || a.st_dev == b.st_dev)
        QSKIP("no second file system");
    QByteArray content(2 * 1024 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 3);
    writeBytes(path(watched, "data.bin"), content);
    const watchedDirectories rules{{{{"bin", path(target)}}, path(watched)}};

    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty());
    QVERIFY(!exists(path(watched, "data.bin")));
    QVERIFY(readBytes(path(target, "data.bin")) == content);
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"data.bin"});
}

// The popup request and the look are those of the last match of the sweep.
void TestSweep::popupOfLastMatch_data()
{
    QTest::addColumn<QString>("outcomes"); // per watched directory, in order: m moved, n new failure, k known failure, - none
    QTest::addColumn<bool>("showMessage");
    QTest::addColumn<bool>("showErrorMessage");
    QTest::addColumn<bool>("popup");
    QTest::addColumn<bool>("lastWasError");
    QTest::newRow("moved") << "m" << true << true << true << false;
    QTest::newRow("moved, moves not shown") << "m" << false << true << false << false;
    QTest::newRow("new failure") << "n" << true << true << true << true;
    QTest::newRow("new failure, errors not shown") << "n" << true << false << false << true;
    QTest::newRow("moved, then new failure") << "mn" << true << true << true << true;
    QTest::newRow("new failure, then moved") << "nm" << true << true << true << false;
    QTest::newRow("moved, then known failure") << "mk" << true << true << false << false;
    QTest::newRow("known failure, then nothing") << "k-" << true << true << false << false;
    QTest::newRow("nothing at all") << "--" << true << true << false << false;
}

void TestSweep::popupOfLastMatch()
{
    QFETCH(QString, outcomes);
    QFETCH(bool, showMessage);
    QFETCH(bool, showErrorMessage);
    QFETCH(bool, popup);
    QFETCH(bool, lastWasError);

    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    watchedDirectories rules;
    std::string lastSource, lastTarget;
    for (QChar outcome : outcomes) {
        QTemporaryDir* watched = folders.emplace_back(std::make_unique<QTemporaryDir>()).get();
        QTemporaryDir* target = folders.emplace_back(std::make_unique<QTemporaryDir>()).get();
        rules.push_back({{{"*", path(*target)}}, path(*watched)});
        if (outcome == u'-')
            continue;
        writeBytes(path(*watched, "f"), "f");
        if (outcome != u'm')
            writeBytes(path(*target, "f"), "taken");
        if (outcome == u'k')
            QVERIFY(!m_sweep->MoveOneFile(path(*watched, "f"), path(*target, "f")));
        lastSource = path(*watched);
        lastTarget = path(*target);
    }
    m_report->clear();
    m_sweep->TimerCheck_Timer(rules, showMessage, showErrorMessage);
    QCOMPARE(m_report->popups, popup ? 1 : 0);
    QCOMPARE(m_sweep->lastWasError(), lastWasError);
    QCOMPARE(m_sweep->sourceFolder(), lastSource);
    QCOMPARE(m_sweep->targetFolder(), lastTarget);
}

void TestSweep::moveOneFile()
{
    QTemporaryDir from, to;
    writeBytes(path(from, "x"), "x");
    QVERIFY(m_sweep->MoveOneFile(path(from, "x"), path(to, "y")));
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(path(from, "x"), path(to, "y"))});
    QCOMPARE(m_report->hints, std::vector<std::string>{"1 files moved"});
    // "." and ".." name the folder itself and its parent: never moved, remembered once.
    QVERIFY(!m_sweep->MoveOneFile(path(from, "."), path(to, ".")));
    QVERIFY(!m_sweep->MoveOneFile(path(from, "."), path(to, ".")));
    QVERIFY(!m_sweep->MoveOneFile(path(from, ".."), path(to, "..")));
    QCOMPARE(m_sweep->failedSources(), (AnsiStringVector{path(from, "."), path(from, "..")}));
    QVERIFY(m_report->errors.empty());
    QVERIFY(exists(path(from)));
}

QTEST_GUILESS_MAIN(TestSweep)
#include "tst_sweep.moc"
