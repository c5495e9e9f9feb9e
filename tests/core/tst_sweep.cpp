// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/Sweep.h"
#include "tests/core/FileSystemTesting.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixFileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "tests/core/SweepTestSupport.h"

#include <QTest>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Without a name this gives the directory itself with no trailing slash, which is the form the
// rules use for a watched path or target. With a name it only joins, so the file need not exist.
std::string path(const QTemporaryDir& dir, const std::string& name = {})
{
    return dir.path().toStdString() + (name.empty() ? "" : "/" + name);
}

// The system's file system as one that can only search one pattern at a
// time: the sweep then gets the owners from FileSystem's own findByPatterns.
class OnePatternAtATime final : public fstest::OnePatternFileSystem {
public:
    std::unique_ptr<DirectorySearch> findFirst(const std::string& pattern) override
    {
        return fstest::findFirst(FileSystem::system(), pattern);
    }
};

} // namespace

class TestSweep : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void ruleOrder_data();
    void ruleOrder();
    void firstRuleOwnsTheEntry_data();
    void firstRuleOwnsTheEntry();
    void existingTarget();
    void keepBothAfterAKnownClash();
    void keepBothIntoItsOwnFolder();
    void exactPaths();
    void everyEntryKind();
    void nothingToSweep();
    void missingTargetFolder();
    void fileHeldOpen_data();
    void fileHeldOpen();
    void ruleFoldersStay();
    void ruleFoldersStayHoweverSpelled_data();
    void ruleFoldersStayHoweverSpelled();
    void downloadsInProgress_data();
    void downloadsInProgress();
    void acrossFileSystems();
    void stopped();
    void stopFlagOwnerGone();
    void stopWhileManyFoldersAreLookedUp();
    void finishedAfterTheEntryUnderWay();
    void popupOfLastMatch_data();
    void popupOfLastMatch();

private:
    // Declared before the sweep that reports into it: members are destroyed in reverse order, so
    // the recorder outlives the sweep when the fixture goes.
    std::unique_ptr<Recorder> m_report;
    std::unique_ptr<Sweep> m_sweep;
};

// Qt Test calls this before each test function and again before each data row, so failures
// remembered by one sweep never reach the next case. The recorder must be made first because the
// sweep is built on it.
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
    // Only the order of the two rules changes. setup.zip fits both and goes to archives or to rest
    // accordingly, while notes.txt fits only "*" and lands in rest either way.
    watchedDirectories rules{{zipFirst ? moveFolders{zip, all} : moveFolders{all, zip}, path(watched)}};

    // The two flags ask for a popup after a move and after a new failure, in that order.
    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(readBytes(path(zipFirst ? archives : rest, "setup.zip")), QByteArray("zip"));
    QCOMPARE(readBytes(path(rest, "notes.txt")), QByteArray("txt"));
    QCOMPARE(m_report->log.size(), size_t(2));
    QVERIFY(m_report->errors.empty());
    QCOMPARE(m_sweep->movedCount(), 2);
    // The count as each file arrives, not only at the sweep's end.
    QCOMPARE(m_report->hints, (std::vector<std::string>{"1 files moved", "2 files moved"}));
    // Two files moved but one popup: the request is made once per sweep, not once per file.
    QCOMPARE(m_report->popups, 1);
    QVERIFY(!m_sweep->lastWasError());
}

void TestSweep::firstRuleOwnsTheEntry_data()
{
    QTest::addColumn<QString>("hindrance"); // what keeps setup.zip from its zip folder at first
    QTest::addColumn<bool>("onePatternAtATime");
    // Three hindrances times two ways of searching give six rows, and the expectations are the
    // same for both ways. The suffix keeps the row names distinct.
    for (const bool one : {false, true}) {
        const char* how = one ? ", one pattern at a time" : "";
        QTest::addRow("name taken under zip%s", how) << "clash" << one;
        QTest::addRow("zip folder missing%s", how) << "missing" << one;
        QTest::addRow("left alone under zip%s", how) << "in use" << one;
    }
}

// An entry belongs to the first rule that fits it: what that rule cannot move
// yet stays where it is, whatever rule follows, and moves by it once it can.
void TestSweep::firstRuleOwnsTheEntry()
{
    QFETCH(QString, hindrance);
    QFETCH(bool, onePatternAtATime);
    // Declared before the sweep that works through it, so it is destroyed after it.
    OnePatternAtATime onePattern;
    Sweep sweep(onePatternAtATime ? static_cast<FileSystem&>(onePattern) : FileSystem::system(), *m_report);
    QTemporaryDir watched, archivesRoot, rest;
    // The target lies one level below the temporary directory, so that it can be missing at first
    // and be created later by the test.
    const std::string archives = path(archivesRoot, "archives");
    if (hindrance != "missing")
        QVERIFY(QDir().mkpath(QString::fromStdString(archives)));
    const std::string source = path(watched, "setup.zip"), target = archives + "/setup.zip";
    writeBytes(source, "zip");
    writeBytes(path(watched, "notes.txt"), "txt");
    if (hindrance == "clash")
        writeBytes(target, "old");
    std::unique_ptr<Writer> writer;
    // The file is held open for writing until the writer is reset further down, which spans the
    // first two sweeps.
    if (hindrance == "in use") {
        writer = std::make_unique<Writer>(source);
        QVERIFY(writer->isOpen());
    }
    const watchedDirectories rules{{{{"zip", archives}, {"*", path(rest)}}, path(watched)}};

    // The rule "*" could take setup.zip at once, since its folder exists and has no such name.
    // Only notes.txt may arrive there.
    sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(entries(path(watched)), std::vector<std::string>{"setup.zip"});
    QCOMPARE(entries(path(rest)), std::vector<std::string>{"notes.txt"});
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(path(watched, "notes.txt"), path(rest, "notes.txt"))});
    // A file in use is no failure and gives no line. The other two hindrances give exactly one,
    // naming the target under the zip rule and never the one under "*".
    if (hindrance == "in use")
        QVERIFY(m_report->errors.empty());
    else
        QCOMPARE(m_report->errors,
                 std::vector<std::string>{errorLine(source, target, hindrance == "clash" ? "the name is taken"
                                                                                          : "the folder is missing")});
    // Retried under its own rule only.
    sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(entries(path(watched)), std::vector<std::string>{"setup.zip"});
    QCOMPARE(entries(path(rest)), std::vector<std::string>{"notes.txt"});

    // Only the hindrance of this row is lifted. The reset after it closes the file for "in use"
    // and does nothing in the other rows, where the pointer is empty.
    if (hindrance == "clash")
        QVERIFY(QFile::remove(QString::fromStdString(target)));
    else if (hindrance == "missing")
        QVERIFY(QDir().mkpath(QString::fromStdString(archives)));
    writer.reset();
    // Without clearing, the log would still hold the line for notes.txt and the exact comparison
    // below would fail.
    m_report->clear();
    sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(source, target)});
    QCOMPARE(readBytes(target), QByteArray("zip"));
    QCOMPARE(entries(path(watched)), std::vector<std::string>{});
    QCOMPARE(entries(path(rest)), std::vector<std::string>{"notes.txt"});
}

// Follows one clash through its life with the default clash setting: reported with a popup on the
// first sweep, tried again silently on the next two, then moved by the fourth after the old file
// is removed.
void TestSweep::existingTarget()
{
    QTemporaryDir watched, archives;
    writeBytes(path(watched, "a.zip"), "new");
    writeBytes(path(archives, "a.zip"), "old");
    const watchedDirectories rules{{{{"zip", path(archives)}}, path(watched)}};
    const std::string source = path(watched, "a.zip"), target = path(archives, "a.zip");

    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(m_report->errors, std::vector<std::string>{errorLine(source, target, "the name is taken")});
    // A sweep that moved nothing sets no hint, even though it reported a failure.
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
    // The flag speaks of the latest sweep only: it was true after the new failure and is false
    // after a sweep that merely met the known one.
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

// A clash reported before moves on the next sweep once keep both is on: the
// entry arrives under the first free numbered name, which its line names.
void TestSweep::keepBothAfterAKnownClash()
{
    QTemporaryDir watched, archives;
    writeBytes(path(watched, "a.zip"), "new");
    writeBytes(path(archives, "a.zip"), "old");
    // With "a.zip" and "a (1).zip" both taken, the first free name is "a (2).zip". A numbering
    // that tried only one alternative would fail here.
    writeBytes(path(archives, "a (1).zip"), "older");
    const watchedDirectories rules{{{{"zip", path(archives)}}, path(watched)}};
    m_sweep->TimerCheck_Timer(rules, true, true);
    QCOMPARE(m_report->errors.size(), size_t(1));

    m_report->clear();
    // Changed on the same Sweep between two calls, so the entry is already a known failure when
    // the new setting first applies to it.
    m_sweep->setOnClash(OnClash::KeepBoth);
    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty());
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(path(watched, "a.zip"), path(archives, "a (2).zip"))});
    QCOMPARE(readBytes(path(archives, "a (2).zip")), QByteArray("new"));
    QCOMPARE(readBytes(path(archives, "a.zip")), QByteArray("old"));
    QCOMPARE(readBytes(path(archives, "a (1).zip")), QByteArray("older"));
    QCOMPARE(m_sweep->movedCount(), 1);
}

// A rule whose folder is the watched folder itself would rename its files to
// "a (1).zip", then "a (1) (1).zip", sweep after sweep: it stays a failure,
// whose reason says that the entry is already there.
void TestSweep::keepBothIntoItsOwnFolder()
{
    QTemporaryDir watched;
    writeBytes(path(watched, "a.zip"), "a");
    const watchedDirectories rules{{{{"zip", path(watched) + "/"}}, path(watched)}};
    m_sweep->setOnClash(OnClash::KeepBoth);
    for (int i = 0; i < 3; ++i)
        m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->log.empty());
    QCOMPARE(m_report->errors, std::vector<std::string>{errorLine(path(watched, "a.zip"), path(watched) + "//a.zip",
                                                                  "already there")});
    QCOMPARE(entries(path(watched)), std::vector<std::string>{"a.zip"});
}

// Paths compare byte for byte: two names that differ only in case are two
// failures, and folders "Foo" and "foo" are two watched directories.
void TestSweep::exactPaths()
{
    QTemporaryDir root, archives, foo, other;
    const std::string upper = path(root, "Foo"), lower = path(root, "foo");
    QCOMPARE(mkdir(upper.c_str(), 0755), 0);
    // This succeeds only where the file system tells "Foo" from "foo", which the whole test
    // depends on.
    QCOMPARE(mkdir(lower.c_str(), 0755), 0);
    for (const char* name : {"a.zip", "A.ZIP", "b.Zip"})
        writeBytes(upper + "/" + name, name);
    writeBytes(lower + "/c.zip", "c");
    writeBytes(path(archives, "a.zip"), "old");
    writeBytes(path(archives, "A.ZIP"), "old");
    // The pattern "ZIP" is to take a.zip, A.ZIP and b.Zip alike: extensions match without regard
    // to case, although paths do not.
    const watchedDirectories rules{{{{"ZIP", path(archives)}}, upper}, {{{"zip", path(foo)}}, lower}};

    m_sweep->TimerCheck_Timer(rules, false, false);
    // b.Zip is the only one of the three whose name is free in archives. The other two clash, each
    // with the file of exactly its own spelling.
    QCOMPARE(readBytes(path(archives, "b.Zip")), QByteArray("b.Zip"));
    QCOMPARE(readBytes(path(foo, "c.zip")), QByteArray("c"));
    QCOMPARE(entries(path(foo)), std::vector<std::string>{"c.zip"});
    QCOMPARE(m_report->errors.size(), size_t(2));
    QCOMPARE(m_sweep->failedSources().size(), size_t(2));
    QVERIFY(m_sweep->IsFailedSource(upper + "/a.zip"));
    QVERIFY(m_sweep->IsFailedSource(upper + "/A.ZIP"));
    // No file was ever named "A.zip", so a lookup that ignored case would wrongly find it among
    // the failures. The line after it asks the same of the folder's name.
    QVERIFY(!m_sweep->IsFailedSource(upper + "/A.zip"));
    QVERIFY(!m_sweep->IsFailedSource(lower + "/a.zip"));
    // Both popup flags were false, so even two new failures ask for none.
    QCOMPARE(m_report->popups, 0);
}

// Under "*": hidden files, subdirectories and links move too; "." and ".." are never reported.
void TestSweep::everyEntryKind()
{
    QTemporaryDir watched, target;
    writeBytes(path(watched, ".hidden"), "h");
    writeBytes(path(watched, "README"), "r");
    // Makes sub with deeper inside it. The rule sees only the top entry, so the whole tree moves
    // as one.
    QVERIFY(QDir(QString::fromStdString(path(watched))).mkpath(QStringLiteral("sub/deeper")));
    // The link text is relative, so it points at README beside it in the watched folder and again
    // in the target once both have moved.
    QCOMPARE(symlink("README", path(watched, "link").c_str()), 0);
    const watchedDirectories rules{{{{"*", path(target)}}, path(watched)}};

    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty());
    // One line each for .hidden, README, sub and link; the folder inside sub gets none of its own.
    QCOMPARE(m_report->log.size(), size_t(4));
    QCOMPARE(readBytes(path(target, ".hidden")), QByteArray("h"));
    QVERIFY(QFileInfo(QString::fromStdString(path(target, "sub/deeper"))).isDir());
    QVERIFY(QFileInfo(QString::fromStdString(path(target, "link"))).isSymLink());
    // The watched folder is now empty apart from "." and "..", so a sweep that tried those would
    // report them here.
    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty());
    QVERIFY(m_sweep->failedSources().empty());
}

// Covers the ways a sweep can find no work: a watched folder that does not exist, one without
// rules, an empty one, and no watched directories at all. None of them counts as a failure, so
// there are no lines, no popup and no folders to show.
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

// Two files fail in the first sweep, giving two lines but one popup, and the second sweep adds
// nothing. Both files stay where they were.
void TestSweep::missingTargetFolder()
{
    QTemporaryDir watched, target;
    writeBytes(path(watched, "a.zip"), "a");
    writeBytes(path(watched, "b.zip"), "b");
    const watchedDirectories rules{{{{"zip", path(target, "missing")}}, path(watched)}};
    // The popup for moves is off and the one for failures on, so the single popup counted below
    // can come only from the failures.
    m_sweep->TimerCheck_Timer(rules, false, true);
    m_sweep->TimerCheck_Timer(rules, false, true);
    QCOMPARE(m_report->errors.size(), size_t(2));
    QCOMPARE(m_report->popups, 1);
    QVERIFY(exists(path(watched, "a.zip")) && exists(path(watched, "b.zip")));
}

void TestSweep::fileHeldOpen_data()
{
    QTest::addColumn<QString>("entry");  // what the rule "*" finds
    QTest::addColumn<QString>("written"); // the file held open for writing, inside it
    QTest::newRow("a download") << "movie.iso" << "movie.iso";
    // The rule finds only the top folder, yet the writer sits three levels down: the check for
    // open files has to go through the whole tree.
    QTest::newRow("a file in a folder") << "Movie (2024)" << "Movie (2024)/part1.mkv";
    QTest::newRow("a file deep in a folder") << "Movie (2024)" << "Movie (2024)/extras/cd2/part2.mkv";
}

// Something still being written stays without a word, and moves on the sweep
// after the writer is done; what the popup shows stays as it was.
void TestSweep::fileHeldOpen()
{
    QFETCH(QString, entry);
    QFETCH(QString, written);
    QTemporaryDir watched, target;
    const std::string file = path(watched, written.toStdString());
    // Makes the folders above the written file. For a plain download that is the watched folder
    // itself, and mkpath also succeeds when the path already exists.
    QVERIFY(QDir(QString::fromStdString(path(watched))).mkpath(QFileInfo(QString::fromStdString(file)).path()));
    writeBytes(file, "part");
    const std::string source = path(watched, entry.toStdString());
    const watchedDirectories rules{{{{"*", path(target)}}, path(watched)}};

    {
        // The block bounds the writer's life: both sweeps in it meet an open file, and closing it
        // at the end of the block lets the next sweep move the entry.
        Writer writer(file);
        QVERIFY(writer.isOpen());
        m_sweep->TimerCheck_Timer(rules, true, true);
        m_sweep->TimerCheck_Timer(rules, true, true);
    }
    QVERIFY(exists(source));
    QVERIFY(!exists(path(target, entry.toStdString())));
    QVERIFY(m_report->errors.empty() && m_report->log.empty());
    QCOMPARE(m_report->popups, 0);
    QVERIFY(m_sweep->failedSources().empty());
    QVERIFY(!m_sweep->lastWasError());
    // An entry left alone does not touch the folders the popup would show. They are still empty
    // because this Sweep has never moved or failed anything.
    QVERIFY(m_sweep->sourceFolder().empty() && m_sweep->targetFolder().empty());

    m_report->clear();
    m_sweep->TimerCheck_Timer(rules, true, true);
    // One line for the top entry, even when the file that was open lies deep inside it.
    QCOMPARE(m_report->log, std::vector<std::string>{moveLine(source, path(target, entry.toStdString()))});
    QCOMPARE(readBytes(path(target, written.toStdString())), QByteArray("part"));
    QVERIFY(m_report->errors.empty());
}

// A folder that a rule watches or fills, or that holds one, is never moved,
// silently; whichever watched directory the rule belongs to.
void TestSweep::ruleFoldersStay()
{
    QTemporaryDir root, elsewhere;
    const std::string inbox = path(root, "Inbox"), other = inbox + "/Other";
    // Under "*", which fills Other, four of these must stay: Archives and Other are targets,
    // Torrents is watched, and Sorted holds the target Pictures. Plain and the lower-case archives
    // belong to no rule, so they move.
    for (const std::string& folder : {inbox, other, inbox + "/Archives", inbox + "/Torrents", inbox + "/Sorted",
                                      inbox + "/Sorted/Pictures", inbox + "/Plain", inbox + "/archives"})
        QCOMPARE(mkdir(folder.c_str(), 0755), 0);
    writeBytes(inbox + "/a.zip", "a");
    writeBytes(inbox + "/Torrents/t.iso", "t");
    const watchedDirectories rules{
        {{{"zip", inbox + "/Archives/"}, {"*", other}}, inbox},
        {{{"iso", path(elsewhere)}}, inbox + "/Torrents"},
        {{{"jpg", inbox + "/Sorted/Pictures"}}, path(elsewhere)},
    };

    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty());
    QCOMPARE(entries(inbox), (std::vector<std::string>{"Archives", "Other", "Sorted", "Torrents"}));
    QCOMPARE(entries(other), (std::vector<std::string>{"Plain", "archives"}));
    QCOMPARE(entries(inbox + "/Archives"), std::vector<std::string>{"a.zip"});
    // t.iso comes from the second watched directory. The third one watches this same folder but
    // asks only for jpg, so the file stays here.
    QCOMPARE(entries(path(elsewhere)), std::vector<std::string>{"t.iso"});
    QVERIFY(m_sweep->failedSources().empty());
}

void TestSweep::ruleFoldersStayHoweverSpelled_data()
{
    // In a fresh tree: real/{f.txt, sub/, x/}, link -> real, out/; "@" is its root.
    QTest::addColumn<QStringList>("watched"); // folder|target of its rule "*" (none when empty)
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // The sweep meets the folder as link/sub while the other entry calls it real/sub. It must stay
    // under either name, while f.txt and x move to out.
    QTest::newRow("watched through a link, a folder in it watched too")
        << QStringList{"@/link|@/out", "@/real/sub|"} << QStringList{"real/sub", "out/f.txt", "out/x"}
        << QStringList{"real/f.txt"};
    // Here x stays as well, though no rule names it: the watched path goes through it before "..",
    // and moving x would break that path.
    QTest::newRow("'..', doubled and trailing separators")
        << QStringList{"@/real|@/out", "@/real//x/../sub/|"} << QStringList{"real/sub", "real/x", "out/f.txt"}
        << QStringList{"real/f.txt"};
    // Compare the row above: no path goes through x this time, so it moves.
    QTest::newRow("doubled separators") << QStringList{"@/real/|@/out", "@//real///sub//|"}
                                        << QStringList{"real/sub", "out/f.txt", "out/x"} << QStringList{"real/x"};
    // link/sub is real/sub, so the target lies inside the watched folder. It stays and receives
    // f.txt and x.
    QTest::newRow("a target through a link") << QStringList{"@/real|@/link/sub"}
                                             << QStringList{"real/sub/f.txt", "real/sub/x"}
                                             << QStringList{"real/f.txt", "real/x"};
    QTest::newRow("'..' in a target") << QStringList{"@/real|@/real/x/../sub"}
                                      << QStringList{"real/sub/f.txt", "real/x"} << QStringList{"real/f.txt"};
    // The root itself is watched and nothing in it may move: out is the target, real holds the
    // watched sub, and link is a step on the way to it.
    QTest::newRow("a watched folder reached through a link beside it")
        << QStringList{"@|@/out", "@/link/sub|"} << QStringList{"real/sub", "real/f.txt", "link", "out"}
        << QStringList{"out/real", "out/link"};
}

// No spelling of a watched folder or target lets the sweep move it, or what
// holds it, or a link its path goes through: folders compare by identity.
void TestSweep::ruleFoldersStayHoweverSpelled()
{
    QFETCH(QStringList, watched);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QTemporaryDir root;
    const std::string base = path(root);
    for (const char* folder : {"real", "real/sub", "real/x", "out"})
        QCOMPARE(mkdir((base + "/" + folder).c_str(), 0755), 0);
    writeBytes(base + "/real/f.txt", "f");
    QCOMPARE(symlink("real", (base + "/link").c_str()), 0);
    watchedDirectories rules;
    // Taken by value because replace changes the string in place.
    for (QString line : watched) {
        // Splitting keeps empty parts, so "@/real/sub|" gives two and the second can be read
        // without a check. Every row needs its bar for that reason.
        const QStringList parts = line.replace(QLatin1String("@"), root.path()).split(QLatin1Char('|'));
        // The reference is used only until the next entry is added, since growing the vector may
        // move its elements.
        watchedDirectory& directory = rules.emplace_back();
        directory.directory = parts[0].toStdString();
        // Without a target the directory gets no rule. Nothing in it is swept, but being watched
        // is enough to keep the folder in place.
        if (!parts[1].isEmpty())
            directory.folders.push_back({"*", parts[1].toStdString()});
    }
    m_sweep->TimerCheck_Timer(rules, false, false);
    QVERIFY(m_report->errors.empty());
    for (const QString& name : present)
        QVERIFY2(exists(base + "/" + name.toStdString()), qPrintable(name));
    for (const QString& name : absent)
        QVERIFY2(!exists(base + "/" + name.toStdString()), qPrintable(name));
}

void TestSweep::downloadsInProgress_data()
{
    QTest::addColumn<QStringList>("files"); // name=content; an empty content makes an empty file
    QTest::addColumn<QStringList>("moved");
    // The random name of the partial file has nothing in common with movie.zip, so the empty
    // placeholder must be held back because a partial download lies beside it, not because the
    // names match.
    QTest::newRow("Firefox, early") << QStringList{"f8qVqVTJ.zip.part=data", "movie.zip="} << QStringList{};
    QTest::newRow("Firefox") << QStringList{"movie.5jeprodQ.zip.part=data", "movie.zip="} << QStringList{};
    QTest::newRow("Firefox, plain .part") << QStringList{"movie.zip.part=data", "movie.zip="} << QStringList{};
    QTest::newRow("Chromium") << QStringList{".org.chromium.Chromium.3RY4r3=data"} << QStringList{};
    QTest::newRow("Chromium, named") << QStringList{"movie.zip.crdownload=data"} << QStringList{};
    QTest::newRow("Chromium, checked before the rename")
        << QStringList{"Unconfirmed 879746.crdownload=data", "movie.zip="} << QStringList{};
    // movie.zip has content and still stays, because a control file with its full name plus
    // ".aria2" lies beside it. The last row shows that film.zip.aria2 does not hold back
    // movie.zip.
    QTest::newRow("aria2") << QStringList{"movie.zip=data", "movie.zip.aria2=ctl", "movie.zip.aria2__temp=ctl"}
                           << QStringList{};
    // A partial download beside them does not hold back files that have content. Write the moved
    // names in sorted order, since they are compared with a sorted list.
    QTest::newRow("whole files beside a partial one")
        << QStringList{"done.zip=data", "notes.txt=n", "other.iso.part=data"} << QStringList{"done.zip", "notes.txt"};
    // With no partial download beside it, an empty file is an ordinary one and moves.
    QTest::newRow("an empty file alone") << QStringList{"empty.zip="} << QStringList{"empty.zip"};
    QTest::newRow("aria2 control of another file") << QStringList{"movie.zip=data", "film.zip.aria2=ctl"}
                                                   << QStringList{"movie.zip"};
}

// A browser's partial download, its empty placeholder and a download tool's
// control file stay without a word, under rules "zip" and "*".
void TestSweep::downloadsInProgress()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, moved);
    QTemporaryDir watched, zips, rest;
    for (const QString& file : files) {
        // Cuts at the first "=": "movie.zip=" gives the name movie.zip and empty content. Each
        // entry must hold the sign, or the cut has no place.
        const qsizetype equals = file.indexOf(u'=');
        writeBytes(path(watched, file.left(equals).toStdString()), file.mid(equals + 1).toUtf8());
    }
    const watchedDirectories rules{{{{"zip", path(zips)}, {"*", path(rest)}}, path(watched)}};
    m_sweep->TimerCheck_Timer(rules, true, true);
    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty());
    QVERIFY(m_sweep->failedSources().empty());
    // A file may arrive through either rule, so the contents of both targets are merged and sorted
    // before the comparison.
    std::vector<std::string> arrived = entries(path(zips)), stayed = entries(path(watched));
    for (const std::string& name : entries(path(rest)))
        arrived.push_back(name);
    std::sort(arrived.begin(), arrived.end());
    std::vector<std::string> want;
    for (const QString& name : moved)
        want.push_back(name.toStdString());
    QCOMPARE(arrived, want);
    // What stayed and what arrived must add up to the files written, so none was lost or left in
    // both places.
    QCOMPARE(stayed.size() + arrived.size(), size_t(files.size()));
    // At most one popup over the two sweeps, since the second finds nothing new to move or report.
    QCOMPARE(m_report->popups, moved.isEmpty() ? 0 : 1);
}

// Moves a file where a rename alone cannot do it and the content has to be copied. The source must
// be gone afterwards and the copy equal byte for byte.
void TestSweep::acrossFileSystems()
{
    QTemporaryDir watched;
    const auto across = targetRoot(true);
    if (!across)
        QSKIP("no second file system");
    const QTemporaryDir& target = *across;
    // Two mebibytes and three bytes, 2097155 in all, so that a copy in even blocks ends with a
    // short piece. The loop below fills each byte, hence no initial value.
    QByteArray content(2 * 1024 * 1024 + 3, Qt::Uninitialized);
    // Neighbouring bytes differ: i = 0, 1, 2 gives 0, 989, 1979 before the cut to char. A few
    // bytes dropped or repeated would therefore break the comparison.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 3);
    writeBytes(path(watched, "data.bin"), content);
    const watchedDirectories rules{{{{"bin", path(target)}}, path(watched)}};

    m_sweep->TimerCheck_Timer(rules, true, true);
    QVERIFY(m_report->errors.empty());
    QVERIFY(!exists(path(watched, "data.bin")));
    QVERIFY(readBytes(path(target, "data.bin")) == content);
    // Hidden names are listed too, so a temporary file left behind by the copy would show up.
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"data.bin"});
}

// A stop flag set from another thread ends the sweep within a copy: nothing
// is lost, nothing is reported as a failure, and the next sweep moves it all.
void TestSweep::stopped()
{
    QTemporaryDir watched;
    const auto across = targetRoot(true);
    if (!across)
        QSKIP("no second file system");
    const QTemporaryDir& target = *across;
    const QByteArray content(8 * 1024 * 1024, 'x');
    writeBytes(path(watched, "a.bin"), content);
    writeBytes(path(watched, "b.bin"), content);
    // A file system of its own, so that the hook set on it does not reach other tests through the
    // process-wide one.
    PosixFileSystem fs;
    std::atomic<bool> stop = false;
    // Raises the flag once part of the data is written. The stop thus falls inside the first copy
    // on every run, without depending on timing.
    fs.setStageHook([&](PosixFileSystem::CopyStage reached) {
        if (reached == PosixFileSystem::CopyStage::DataPartlyCopied)
            stop = true;
    });
    Sweep sweep(fs, *m_report);
    sweep.setStopFlag(&stop);
    const watchedDirectories rules{{{{"bin", path(target)}}, path(watched)}};
    sweep.TimerCheck_Timer(rules, true, true);
    QVERIFY(sweep.wasStopped());
    QVERIFY(m_report->errors.empty() && m_report->log.empty());
    QCOMPARE(m_report->popups, 0);
    QVERIFY(sweep.failedSources().empty());
    // Both sources are whole and the target is empty: the partial copy was removed and the second
    // file was not moved.
    QCOMPARE(entries(path(watched)), (std::vector<std::string>{"a.bin", "b.bin"}));
    QCOMPARE(entries(path(target)), std::vector<std::string>{});

    // Hook and flag both have to be reset before the next sweep. With either left as it was, that
    // sweep would be stopped too.
    fs.setStageHook({});
    stop = false;
    sweep.TimerCheck_Timer(rules, true, true);
    // The stopped state belongs to the latest sweep and does not stick to the object.
    QVERIFY(!sweep.wasStopped());
    QCOMPARE(m_report->log.size(), size_t(2));
    QVERIFY(readBytes(path(target, "a.bin")) == content);
    QCOMPARE(entries(path(watched)), std::vector<std::string>{});
}

// The flag belongs to whoever runs the sweep and is handed to each move for
// that move only: once its owner is gone, a later move across file systems
// through the same process-wide file system never looks at it (a use after
// free that the sanitizer build reports).
void TestSweep::stopFlagOwnerGone()
{
    QTemporaryDir watched;
    const auto across = targetRoot(true);
    if (!across)
        QSKIP("no second file system");
    const QTemporaryDir& target = *across;
    writeBytes(path(watched, "a.bin"), QByteArray(3 * 1024 * 1024, 'a'));
    const watchedDirectories rules{{{{"bin", path(target)}}, path(watched)}};
    {
        auto stop = std::make_unique<std::atomic<bool>>(false);
        Recorder report;
        Sweep owner(FileSystem::system(), report);
        owner.setStopFlag(stop.get());
        owner.TimerCheck_Timer(rules, false, false);
        QCOMPARE(report.log.size(), size_t(1));
    }
    writeBytes(path(watched, "b.bin"), QByteArray(3 * 1024 * 1024, 'b'));
    m_sweep->TimerCheck_Timer(rules, false, false);
    QCOMPARE(m_report->log.size(), size_t(1));
    writeBytes(path(watched, "c.bin"), "c");
    QCOMPARE(fstest::renameFile(FileSystem::system(), path(watched, "c.bin"), path(target, "c.bin"), nullptr).result,
             MoveResult::Moved);
    QCOMPARE(entries(path(target)), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
}

// With tens of thousands of watched folders the set of folders never to move
// takes a while to build: a stop meanwhile ends the sweep there, before any
// folder is listed.
void TestSweep::stopWhileManyFoldersAreLookedUp()
{
    struct Counting final : fstest::OnePatternFileSystem {
        mutable std::atomic<bool> stop = false;
        mutable int lookedUp = 0;
        int searched = 0;
        std::unique_ptr<DirectorySearch> findFirst(const std::string& pattern) override
        {
            ++searched;
            return fstest::findFirst(FileSystem::system(), pattern);
        }
        bool addFolderAndAbove(const std::string& path, EntryKeySet& keys) const override
        {
            if (++lookedUp == 100)
                stop = true;
            return FileSystem::addFolderAndAbove(path, keys);
        }
    } fileSystem;
    QTemporaryDir root;
    watchedDirectories rules;
    for (int d = 0; d < 50000; ++d)
        rules.push_back({{{"*", path(root, "t" + std::to_string(d))}}, path(root, "w" + std::to_string(d))});
    Sweep sweep(fileSystem, *m_report);
    sweep.setStopFlag(&fileSystem.stop);
    sweep.TimerCheck_Timer(rules, true, true);
    QVERIFY(sweep.wasStopped());
    QVERIFY2(fileSystem.lookedUp <= 101, QByteArray::number(fileSystem.lookedUp).constData());
    QCOMPARE(fileSystem.searched, 0);
}

// A finish flag set during a move lets that move end and tries no further
// entry, of this rule or a later one; the sweep ends as usual.
void TestSweep::finishedAfterTheEntryUnderWay()
{
    QTemporaryDir watched, target, other;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        writeBytes(path(watched, name), name);
    writeBytes(path(watched, "d.txt"), "d");
    std::atomic<bool> finish = false;
    // Passes everything on to the fixture's recorder, so the checks below can read it as usual,
    // and raises the finish flag when the line of a move arrives.
    struct FinishingReport final : SweepReport {
        Recorder& recorder;
        std::atomic<bool>& finish;
        FinishingReport(Recorder& r, std::atomic<bool>& f)
            : recorder(r)
            , finish(f)
        {
        }
        void addLogLine(std::string text) override
        {
            finish = true; // as if switched off while the first move ran
            recorder.addLogLine(std::move(text));
        }
        void addErrorLine(std::string text) override { recorder.addErrorLine(std::move(text)); }
        void setHint(const std::string& hint) override { recorder.setHint(hint); }
        void showMoveMessage() override { recorder.showMoveMessage(); }
    } report(*m_report, finish);
    Sweep sweep(FileSystem::system(), report);
    sweep.setFinishFlag(&finish);
    const watchedDirectories rules{{{{"bin", path(target)}, {"txt", path(other)}}, path(watched)}};

    sweep.TimerCheck_Timer(rules, true, true);
    // Finishing is not stopping: the sweep counts as a normal one and still gives its hint and
    // popup.
    QVERIFY(!sweep.wasStopped());
    QCOMPARE(m_report->log.size(), size_t(1));
    // Only numbers are checked, because the order in which a directory lists its files is not
    // fixed and any of the three .bin files may come first.
    QCOMPARE(entries(path(target)).size(), size_t(1));
    QCOMPARE(entries(path(watched)).size(), size_t(3));
    QCOMPARE(m_report->hints, std::vector<std::string>{"1 files moved"});
    QCOMPARE(m_report->popups, 1);

    // Cleared, the next sweep takes the rest.
    finish = false;
    // The report raises the flag again with each line it gets, so resetting it is not enough: if
    // it stayed attached, this sweep would also end after one file.
    sweep.setFinishFlag(nullptr);
    sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(entries(path(watched)), std::vector<std::string>{});
    // One line from the first sweep and three from this one, d.txt under the later rule included.
    QCOMPARE(m_report->log.size(), size_t(4));
}

// The popup request and the look are those of the last move or new failure
// of the sweep; a known failure tried again changes nothing the popup shows.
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
    // The look and the request are separate: no popup is asked for, yet the sweep still counts as
    // ending in an error.
    QTest::newRow("new failure, errors not shown") << "n" << true << false << false << true;
    QTest::newRow("moved, then new failure") << "mn" << true << true << true << true;
    QTest::newRow("new failure, then moved") << "nm" << true << true << true << false;
    // The known failure comes last but does not count, so the look stays that of the move before
    // it.
    QTest::newRow("moved, then known failure") << "mk" << true << true << true << false;
    QTest::newRow("new failure, then known failure") << "nk" << true << true << true << true;
    QTest::newRow("known failure, then nothing") << "k-" << true << true << false << false;
    QTest::newRow("nothing at all") << "--" << true << true << false << false;
}

// Builds one watched directory and one target for each letter, works out which pair the popup
// should show, then sweeps twice. The second sweep must ask for no popup and leave the shown
// folders unchanged.
void TestSweep::popupOfLastMatch()
{
    QFETCH(QString, outcomes);
    QFETCH(bool, showMessage);
    QFETCH(bool, showErrorMessage);
    QFETCH(bool, popup);
    QFETCH(bool, lastWasError);

    // Keeps all the directories until the test ends, since each would delete its folder when
    // destroyed. Being on the heap, they stay put while the vector grows, so the raw pointers in
    // the loop remain valid.
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    watchedDirectories rules;
    std::string lastSource, lastTarget, earlierSource, earlierTarget;
    for (QChar outcome : outcomes) {
        QTemporaryDir* watched = folders.emplace_back(std::make_unique<QTemporaryDir>()).get();
        QTemporaryDir* target = folders.emplace_back(std::make_unique<QTemporaryDir>()).get();
        // Added for "-" too, which leaves an empty watched folder in the sweep.
        rules.push_back({{{"*", path(*target)}}, path(*watched)});
        if (outcome == u'-')
            continue;
        writeBytes(path(*watched, "f"), "f");
        if (outcome != u'm')
            writeBytes(path(*target, "f"), "taken");
        if (outcome == u'k') {
            // A sweep before this one failed it: the last new failure so far, until the sweep below has its own.
            m_sweep->TimerCheck_Timer({rules.back()}, false, false);
            QCOMPARE(m_sweep->failedSources().back(), path(*watched, "f"));
            earlierSource = path(*watched);
            earlierTarget = path(*target);
            continue;
        }
        // Later letters overwrite earlier ones, so for "mn" the folders of n remain and for "mk"
        // those of m, as k never gets here.
        lastSource = path(*watched);
        lastTarget = path(*target);
    }
    // Reached when no letter was a move or a new failure. For "k-" the folders of the beforehand
    // sweep are still shown; for "--" both pairs are empty and the sweep must show nothing.
    if (lastSource.empty()) {
        lastSource = earlierSource;
        lastTarget = earlierTarget;
    }
    // Drops what the beforehand sweeps reported, so the popup counted below belongs to the main
    // sweep alone.
    m_report->clear();
    m_sweep->TimerCheck_Timer(rules, showMessage, showErrorMessage);
    QCOMPARE(m_report->popups, popup ? 1 : 0);
    QCOMPARE(m_sweep->lastWasError(), lastWasError);
    QCOMPARE(m_sweep->sourceFolder(), lastSource);
    QCOMPARE(m_sweep->targetFolder(), lastTarget);

    // The next sweep retries the failures in silence and leaves all of it as it was.
    m_report->clear();
    m_sweep->TimerCheck_Timer(rules, showMessage, showErrorMessage);
    QCOMPARE(m_report->popups, 0);
    QVERIFY(!m_sweep->lastWasError());
    QCOMPARE(m_sweep->sourceFolder(), lastSource);
    QCOMPARE(m_sweep->targetFolder(), lastTarget);
}

// Supplies a main without a graphical application, so the tests run with no display. The include
// after it brings in the code generated for Q_OBJECT, which is needed because the class is
// declared in a source file.
QTEST_GUILESS_MAIN(TestSweep)
#include "tst_sweep.moc"
