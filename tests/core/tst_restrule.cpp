// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/RestRule.h"
#include "tests/core/FileSystemTesting.h"

#include "tests/core/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

enum class Change { Write, RenameIn, Permission, OldTimesRestored, DeepWrite, DeepUnpack, DeepRemoval, DeepLink };

bool writeFile(const QString& path, const char* data = "data")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(data) == qint64(qstrlen(data));
}

// What an archiver does after writing a file: the times it had when packed.
bool restoreOldTimes(const QString& path)
{
    const timespec old[2] = {{978307200, 0}, {978307200, 0}}; // 2001-01-01
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0) == 0;
}

WallTime coarseNow()
{
    timespec t {};
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return wallTime(t);
}

std::optional<WallTime> changeOf(const QString& path, bool tree)
{
    const QByteArray name = QFile::encodeName(path);
    if (tree)
        return fstest::newestChangeInTree(AT_FDCWD, name.constData());
    struct stat st {};
    if (lstat(name.constData(), &st) != 0)
        return std::nullopt;
    return wallTime(st.st_ctim);
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestRestRule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { RestClock::fix(std::nullopt); }
    void restAfterChange_data();
    void restAfterChange();
    void stampedAhead_data();
    void stampedAhead();
    void timerFiresAfterRestEnd_data();
    void timerFiresAfterRestEnd();
    void treeNotJudged_data();
    void treeNotJudged();
    void linksNotFollowed();
};

// Each change, made to a file or deep in a folder's tree, starts the entry's
// rest again, whatever modification time it leaves; the rest ends exactly
// restPeriod after it, by the clock the rule compares with.
void TestRestRule::restAfterChange_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("tree");
    QTest::addColumn<WallTime>("after");
    const struct {
        const char* name;
        Change change;
        bool tree;
    } changes[] = {
        {"write", Change::Write, false},
        {"rename in", Change::RenameIn, false},
        {"permission change", Change::Permission, false},
        {"old times restored", Change::OldTimesRestored, false},
        {"a file deep in a folder written", Change::DeepWrite, true},
        {"a file unpacked deep in a folder, old times restored", Change::DeepUnpack, true},
        {"a file deep in a folder removed", Change::DeepRemoval, true},
        {"a link made deep in a folder", Change::DeepLink, true},
    };
    for (const auto& c : changes) {
        QTest::addRow("%s, just inside", c.name) << c.change << c.tree << WallTime(restPeriod - 1ns);
        QTest::addRow("%s, just past", c.name) << c.change << c.tree << WallTime(restPeriod);
    }
}

void TestRestRule::restAfterChange()
{
    QFETCH(Change, change);
    QFETCH(bool, tree);
    QFETCH(WallTime, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    const QString deep = root + "/folder/1/2/3/4";
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QDir().mkpath(root + "/elsewhere"));
    QVERIFY(writeFile(root + "/elsewhere/file"));
    QVERIFY(writeFile(root + "/file"));
    QVERIFY(writeFile(deep + "/file"));
    const QString entry = tree ? root + "/folder" : root + "/file";

    const std::optional<WallTime> before = changeOf(entry, tree);
    QVERIFY(before);
    // The kernel stamps ctime from the coarse clock: once that has moved on, a change shows.
    QTRY_VERIFY_WITH_TIMEOUT(coarseNow() > *before, 5000);

    switch (change) {
    case Change::Write:
        QVERIFY(writeFile(entry));
        break;
    case Change::RenameIn:
        QVERIFY(QFile::remove(entry));
        QVERIFY(QFile::rename(root + "/elsewhere/file", entry));
        break;
    case Change::Permission:
        QVERIFY(QFile::setPermissions(entry, QFile::ReadOwner));
        break;
    case Change::OldTimesRestored:
        QVERIFY(writeFile(entry));
        QVERIFY(restoreOldTimes(entry));
        break;
    case Change::DeepWrite:
        QVERIFY(writeFile(deep + "/file"));
        break;
    case Change::DeepUnpack:
        QVERIFY(writeFile(deep + "/unpacked"));
        QVERIFY(restoreOldTimes(deep + "/unpacked"));
        QVERIFY(restoreOldTimes(deep)); // archivers restore the folders' times last
        break;
    case Change::DeepRemoval:
        QVERIFY(QFile::remove(deep + "/file"));
        break;
    case Change::DeepLink:
        QVERIFY(QFile::link(root + "/elsewhere", deep + "/link"));
        break;
    }
    const std::optional<WallTime> changed = changeOf(entry, tree);
    QVERIFY(changed);
    QVERIFY2(*changed > *before, "the change did not move the time the rule looks at");

    RestClock::fix(*changed + after);
    const Rest rest = restOf(*changed, RestClock::now());
    QCOMPARE(rest.rests, after >= restPeriod);
    if (!rest.rests)
        QCOMPARE(rest.ends, *changed + restPeriod);
}

// A status change stamped after now: a little (the kernel's coarse clock, a
// file server's clock) waits out its rest as usual; far ahead means the clock
// was set back, and the entry is not held until the clock catches up.
void TestRestRule::stampedAhead_data()
{
    QTest::addColumn<WallTime>("ahead");
    QTest::addColumn<bool>("rests");
    QTest::newRow("a moment ahead") << WallTime(10ms) << false;
    QTest::newRow("one second ahead") << WallTime(1s) << false;
    QTest::newRow("the rest period ahead") << WallTime(restPeriod) << false;
    QTest::newRow("an hour ahead") << WallTime(1h) << true;
}

void TestRestRule::stampedAhead()
{
    QFETCH(WallTime, ahead);
    QFETCH(bool, rests);
    const WallTime now = WallTime(1'700'000'000s);
    const Rest rest = restOf(now + ahead, now);
    QCOMPARE(rest.rests, rests);
    if (!rests) {
        QCOMPARE(rest.ends, now + ahead + restPeriod);
        QVERIFY(rest.ends - now <= 2 * restPeriod);
    }
}

// The controller's single-shot timer counts whole milliseconds: it must not
// fire before the rest ends, or the look it starts finds the entry still resting.
void TestRestRule::timerFiresAfterRestEnd_data()
{
    QTest::addColumn<WallTime>("left");
    QTest::newRow("a nanosecond") << WallTime(1ns);
    QTest::newRow("a millisecond and a nanosecond") << WallTime(1ms + 1ns);
    QTest::newRow("a whole rest") << WallTime(restPeriod);
    QTest::newRow("ended") << WallTime(-1ns);
    QTest::newRow("a century") << WallTime(std::chrono::hours(24 * 365 * 100));
}

void TestRestRule::timerFiresAfterRestEnd()
{
    QFETCH(WallTime, left);
    const WallTime now = WallTime(1'700'000'000s);
    const int delay = restTimerDelay(now + left, now);
    QVERIFY(delay >= 0);
    QVERIFY(WallTime(std::chrono::milliseconds(delay)) >= left || delay == INT_MAX);
    QVERIFY(delay <= 1 || WallTime(std::chrono::milliseconds(delay)) < left + 50ms);
}

// A tree that cannot be looked at fully has no newest change: the sweep
// leaves such a folder as it leaves one whose leases cannot be tested.
void TestRestRule::treeNotJudged_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("judged");
    QTest::newRow("nested 64 deep") << "nest 64" << true;
    QTest::newRow("nested 65 deep") << "nest 65" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a link to a folder") << "link" << false;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("an unreadable folder inside") << "unreadable" << false;
}

void TestRestRule::treeNotJudged()
{
    QFETCH(QString, layout);
    QFETCH(bool, judged);
    TAVREL_RUN_UNPRIVILEGED_IF(layout == "unreadable");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString top = dir.path() + "/top";
    if (layout.startsWith("nest")) {
        QString path = top;
        for (int i = 0; i < layout.section(' ', 1).toInt(); ++i)
            path += "/d";
        QVERIFY(QDir().mkpath(path));
        QVERIFY(writeFile(path + "/file"));
    } else if (layout == "file") {
        QVERIFY(writeFile(top));
    } else if (layout == "link") {
        QVERIFY(QDir().mkpath(dir.path() + "/real"));
        QVERIFY(QFile::link(dir.path() + "/real", top));
    } else if (layout == "unreadable") {
        QVERIFY(QDir().mkpath(top + "/closed"));
        QVERIFY(writeFile(top + "/closed/file"));
        QVERIFY(QFile::setPermissions(top + "/closed", QFile::WriteOwner));
    }
    const auto reopen = qScopeGuard(
        [&] { QFile::setPermissions(top + "/closed", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    QCOMPARE(fstest::newestChangeInTree(AT_FDCWD, QFile::encodeName(top).constData()).has_value(), judged);
}

// A link in the tree counts by its own change: what it points to is not part
// of the folder and does not move with it.
void TestRestRule::linksNotFollowed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString top = dir.path() + "/top";
    QVERIFY(QDir().mkpath(top));
    QVERIFY(QDir().mkpath(dir.path() + "/outside"));
    QVERIFY(QFile::link(dir.path() + "/outside", top + "/link"));
    const std::optional<WallTime> before = fstest::newestChangeInTree(AT_FDCWD, QFile::encodeName(top).constData());
    QVERIFY(before);
    QTRY_VERIFY_WITH_TIMEOUT(coarseNow() > *before, 5000);
    QVERIFY(writeFile(dir.path() + "/outside/file"));
    QCOMPARE(fstest::newestChangeInTree(AT_FDCWD, QFile::encodeName(top).constData()), before);
}

QTEST_GUILESS_MAIN(TestRestRule)
#include "tst_restrule.moc"
