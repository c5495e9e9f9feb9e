// SPDX-License-Identifier: GPL-3.0-or-later
// Sweeps on real folders with every form a rule can take: what moves, where
// it arrives, and what undo brings back.
#include "tests/core/SweepTestSupport.h"

#include "mover/SweepUndo.h"
#include "platform/posix/Trash.h"

#include <QDir>
#include <QScopeGuard>

#include <ctime>
#include <sys/time.h>

using namespace std::chrono;

namespace {

// The length is passed because the bytes contain zeros: a QByteArray built from the literal alone
// would stop at the first one and lose the rest. Keep 33 in step with the literal when it changes.
const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

// "A", "B" in a value stand for two target folders.
watchedDirectories rulesFor(const std::string& watched, const QStringList& rules, const std::string& a,
                            const std::string& b)
{
    // Turns "key=value" strings into one watched folder. The rules are added in the order given,
    // and rows such as "too young goes to the next rule" depend on that order.
    watchedDirectory directory;
    directory.directory = watched;
    for (const QString& rule : rules) {
        // The split is at the first '=', so a key cannot contain one but a value can.
        // "!*.torrent=" gives the key "!*.torrent" and an empty value, which is how an exclusion
        // is written.
        const qsizetype eq = rule.indexOf(QLatin1Char('='));
        std::string value = rule.mid(eq + 1).toStdString();
        if (value == "A")
            value = a;
        else if (value == "B")
            value = b;
        directory.folders.push_back({rule.left(eq).toStdString(), value});
    }
    return {directory};
}

// Gives noon of a day in the machine's own time zone. For 2024, 3, 15 the fields are tm_year 124,
// tm_mon 2 and tm_mday 15, as tm counts years from 1900 and months from 0.
std::time_t localTime(int year, int month, int day)
{
    tm when {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    // Noon is far from midnight, so a clock change of an hour cannot push the time into a
    // neighbouring day or month.
    when.tm_hour = 12;
    // A negative value lets mktime work out whether summer time applies on that date. With 0, a
    // summer date would come out shifted in zones that have it.
    when.tm_isdst = -1;
    return mktime(&when);
}

// Sets the access and the modification time to the same second. lutimes changes a symbolic link
// itself, not what it points to. The result must be checked: on failure the file keeps the time it
// was written, and a date test would look in the wrong folder.
bool setModified(const std::string& path, std::time_t at)
{
    const timeval times[2] = {{at, 0}, {at, 0}};
    return lutimes(path.c_str(), times) == 0;
}

// The tests compare this list as it stands with lists written in alphabetical order, so a new
// expectation has to be written in that order too.
QStringList names(const std::string& folder)
{
    QStringList out;
    for (const std::string& name : entries(folder))
        out << QString::fromStdString(name);
    return out;
}

// The rest rule's clock, moved by a test and put back at its end.
struct ClockAhead {
    // The lead is counted from the moment of construction, so files written just before have an
    // age of about that lead. The object must live until the sweep it is meant for has run.
    explicit ClockAhead(nanoseconds ahead) { RestClock::fix(WallTime(system_clock::now().time_since_epoch()) + ahead); }
    // This does not bring back the value from before the constructor: the clock is set to now plus
    // one hour, the same lead that sweeps() uses with 0 days.
    ~ClockAhead() { RestClock::fix(WallTime(system_clock::now().time_since_epoch()) + hours(1)); }
};

// The trash of a test: a home of its own, without .local/share.
struct OwnHome {
    // The old values are read in the initialisers, before the body changes the environment.
    // m_hadData is kept apart because qgetenv gives an empty array both for an unset variable and
    // for an empty one.
    OwnHome()
        : m_home(qgetenv("HOME")), m_data(qgetenv("XDG_DATA_HOME")), m_hadData(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        qputenv("HOME", dir.path().toUtf8());
        // Without XDG_DATA_HOME the data folder falls back to .local/share under HOME, which is
        // the path trash() builds. A value left over from the user's session would lead the tests
        // to the real trash.
        qunsetenv("XDG_DATA_HOME");
    }
    ~OwnHome()
    {
        qputenv("HOME", m_home);
        // A variable that was not set before stays unset. Writing an empty one instead would leave
        // the environment different from how it was found.
        if (m_hadData)
            qputenv("XDG_DATA_HOME", m_data);
    }
    // Builds the path and creates nothing, so a test can also see that the trash was made on the
    // first move into it.
    std::string trash() const { return dir.path().toStdString() + "/.local/share/Trash"; }
    QTemporaryDir dir;

private:
    QByteArray m_home, m_data;
    bool m_hadData;
};

// The system's file system, counting what the sweep asks of each entry beyond its listing.
class CountingFileSystem final : public FileSystem {
public:
    // Raised by the Search objects through their reference to this object, and set back to zero by
    // the test between sweeps.
    int statuses = 0, heads = 0;

    std::unique_ptr<DirectorySearch> findByPatterns(const std::string& folder,
                                                    const std::vector<std::string>& patterns) override
    {
        // Every search is wrapped so that its calls pass through the counters. A null result is
        // handed on as null, so the sweep meets the same failure as with the system's own file
        // system.
        std::unique_ptr<DirectorySearch> inner = FileSystem::system().findByPatterns(folder, patterns);
        return inner ? std::make_unique<Search>(std::move(inner), *this) : nullptr;
    }
    MoveOutcome moveBack(const std::string& current, const std::string& original, const EntryIdentity& expected,
                         StopFlag stop) override
    {
        return FileSystem::system().moveBack(current, original, expected, stop);
    }
    bool addFolderAndAbove(const std::string& path, EntryKeySet& keys) const override
    {
        return FileSystem::system().addFolderAndAbove(path, keys);
    }

private:
    // Hands every call to the real search and counts just status() and head(), the two looks at an
    // entry that go beyond its listing. A new method of DirectorySearch that costs such a look
    // needs a counter here, or the test at rest will not notice it.
    class Search final : public DirectorySearch {
    public:
        Search(std::unique_ptr<DirectorySearch> inner, CountingFileSystem& counts)
            : m_inner(std::move(inner)), m_counts(counts)
        {
        }
        bool next() override { return m_inner->next(); }
        std::string_view name() const override { return m_inner->name(); }
        size_t patternIndex() const override { return m_inner->patternIndex(); }
        MoveOutcome moveTo(const std::string& folder, bool known, StopFlag stop, OnClash onClash) override
        {
            return m_inner->moveTo(folder, known, stop, onClash);
        }
        MoveOutcome moveToName(const std::string& folder, const std::string& name, bool known, StopFlag stop,
                               OnClash onClash) override
        {
            return m_inner->moveToName(folder, name, known, stop, onClash);
        }
        // key(), like the two listing calls after it, passes through uncounted, so the expected
        // numbers say nothing about how often the sweep asks for it.
        bool key(EntryKey& key) override { return m_inner->key(key); }
        std::uint64_t listedInode() const override { return m_inner->listedInode(); }
        int listedAsFolder() const override { return m_inner->listedAsFolder(); }
        bool status(Status& out) override
        {
            // Counted before the call, so a status that fails is included as well.
            ++m_counts.statuses;
            return m_inner->status(out);
        }
        std::string head(size_t bytes) override
        {
            ++m_counts.heads;
            return m_inner->head(bytes);
        }

    private:
        std::unique_ptr<DirectorySearch> m_inner;
        // A reference to the file system that made the search, which therefore has to outlive it.
        CountingFileSystem& m_counts;
    };
};

} // namespace

// Qt Test runs each private slot as a test. A slot that has a partner ending in _data runs once
// per row of that partner, which fills the table first. The tests make their own temporary
// folders, so they do not depend on each other's files; the clock and the environment are shared
// by the process, which is why ClockAhead and OwnHome put them back.
class TestSweepRules final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sweeps_data();
    void sweeps();
    void atRestNoLookBeyondTheListing_data();
    void atRestNoLookBeyondTheListing();
    void ageReachedLaterMoves();
    void dateFoldersAndUndo();
    void dateFoldersNeedTheirBase();
    void trash_data();
    void trash();
    void noTrashNoMove();
    void identicalDuplicatesGoToTheTrash_data();
    void identicalDuplicatesGoToTheTrash();
};

// The values of a row follow the order of the columns, and the names and types here must match the
// QFETCH lines in sweeps(), as Qt Test checks them only at run time.
void TestSweepRules::sweeps_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QStringList>("files");   // "name", "name:png", "name:empty", "name/" (a folder)
    QTest::addColumn<int>("daysAhead");       // the clock, beyond the files' making
    QTest::addColumn<QStringList>("staying"); // in the watched folder afterwards
    QTest::addColumn<QStringList>("inA");
    QTest::addColumn<QStringList>("inB");

    // A pattern has to match from the start of the name: "my-invoice.pdf" contains the pattern but
    // does not begin with it, so it stays.
    QTest::newRow("pattern") << QStringList{"invoice*.pdf=A"}
                             << QStringList{"invoice-2024.pdf", "report.pdf", "my-invoice.pdf"} << 0
                             << QStringList{"my-invoice.pdf", "report.pdf"} << QStringList{"invoice-2024.pdf"}
                             << QStringList{};
    // Each question mark stands for exactly one character. "IMG_01.jpg" has two characters where
    // four are asked for, so it falls through to "*".
    QTest::newRow("question marks") << QStringList{"IMG_????.jpg=A", "*=B"}
                                    << QStringList{"IMG_0001.jpg", "IMG_01.jpg"} << 0 << QStringList{}
                                    << QStringList{"IMG_0001.jpg"} << QStringList{"IMG_01.jpg"};
    // The exclusion comes first and ends the search for "a.torrent", although "*" would match it.
    // The row also shows that "*" takes folders.
    QTest::newRow("exclusion above every entry") << QStringList{"!*.torrent=", "*=A"}
                                                 << QStringList{"a.torrent", "b.zip", "sub/"} << 0
                                                 << QStringList{"a.torrent"} << QStringList{"b.zip", "sub"}
                                                 << QStringList{};
    // "photo" has no ending and is recognised by its bytes, while "pic.jpg" is empty and is
    // recognised by its name. "blank" offers neither. "pics.png" is a folder, so an image kind
    // does not take it whatever its name says.
    QTest::newRow("kind by name and by content")
        << QStringList{"image/*=A", "*=B"} << QStringList{"photo:png", "blank:empty", "pic.jpg:empty", "pics.png/"}
        << 0 << QStringList{} << QStringList{"photo", "pic.jpg"} << QStringList{"blank", "pics.png"};
    // "c" has PNG bytes, a kind no rule here names, so it stays where it is.
    QTest::newRow("kind: only what it names") << QStringList{"application/pdf=A"}
                                              << QStringList{"a.pdf", "b.txt", "c:png"} << 0
                                              << QStringList{"b.txt", "c"} << QStringList{"a.pdf"} << QStringList{};
    // The clock is 29 days and one hour ahead, still short of 30 days.
    QTest::newRow("not old enough") << QStringList{"iso >30d=A"} << QStringList{"a.iso"} << 29
                                    << QStringList{"a.iso"} << QStringList{} << QStringList{};
    QTest::newRow("old enough") << QStringList{"iso >30d=A"} << QStringList{"a.iso", "b.img"} << 31
                                << QStringList{"b.img"} << QStringList{"a.iso"} << QStringList{};
    // A rule whose age is not reached does not hold the file back: the search goes on, and "*"
    // takes it on the same sweep.
    QTest::newRow("too young goes to the next rule") << QStringList{"iso >30d=A", "*=B"} << QStringList{"a.iso"} << 29
                                                     << QStringList{} << QStringList{} << QStringList{"a.iso"};
    // One day ahead makes 25 hours with the added hour, which is past 12. The folder is judged by
    // age just as the file is.
    QTest::newRow("age in hours on a folder") << QStringList{"* >12h=A"} << QStringList{"sub/", "c.txt"} << 1
                                              << QStringList{} << QStringList{"c.txt", "sub"} << QStringList{};
    // Keys written before these forms keep their meaning.
    QTest::newRow("old keys") << QStringList{"tar.gz=A", "zip=A", "*=B"} << QStringList{"a.tar.gz", "b.zip", "c.gz"}
                              << 0 << QStringList{} << QStringList{"a.tar.gz", "b.zip"} << QStringList{"c.gz"};
}

void TestSweepRules::sweeps()
{
    QFETCH(QStringList, rules);
    QFETCH(QStringList, files);
    QFETCH(int, daysAhead);
    QFETCH(QStringList, staying);
    QFETCH(QStringList, inA);
    QFETCH(QStringList, inB);
    QTemporaryDir root;
    const std::string watched = root.filePath(QStringLiteral("watched")).toStdString();
    const std::string a = root.filePath(QStringLiteral("a")).toStdString();
    const std::string b = root.filePath(QStringLiteral("b")).toStdString();
    // The targets are made beforehand, so a row tests the choice of rule and not what happens when
    // a target is missing.
    for (const std::string& folder : {watched, a, b})
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    for (const QString& file : files) {
        // The part before the colon is the name and the part after it the kind: "photo:png" gives
        // "photo" and "png". Without a colon the kind is empty and the file gets plain text.
        const QString name = file.section(QLatin1Char(':'), 0, 0);
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(QString::fromStdString(watched + "/") + name));
            continue;
        }
        const QString kind = file.section(QLatin1Char(':'), 1);
        writeBytes(watched + "/" + name.toStdString(),
                   kind == QLatin1String("png") ? png : kind == QLatin1String("empty") ? QByteArray() : "some text\n");
    }
    // The extra hour keeps the files' making well in the past even with 0 days. It is small enough
    // not to carry 29 days over a limit of 30. The clock is set after the files are written and
    // holds until the end of the test.
    const ClockAhead clock(hours(24 * daysAhead) + hours(1));
    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    sweep.TimerCheck_Timer(rulesFor(watched, rules, a, b), true, true);
    // Errors are compared first, so a failed move shows its reason rather than just a name missing
    // from a list.
    QCOMPARE(report.errors, std::vector<std::string>{});
    QCOMPARE(names(watched), staying);
    QCOMPARE(names(a), inA);
    QCOMPARE(names(b), inB);
}

void TestSweepRules::atRestNoLookBeyondTheListing_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<int>("firstStatuses"); // per entry, on the first sweep
    QTest::addColumn<int>("firstHeads");
    // None of these patterns matches a note*.txt file, and the names in the listing are enough to
    // tell, so the first sweep needs no further look.
    QTest::newRow("patterns and exclusions") << QStringList{"!*.torrent=", "invoice*.pdf=A", "IMG_????.jpg=A"} << 0 << 0;
    // Both rules match every file by name, and the age needs its status. The expected 1 means that
    // one status serves both rules; asking again for the second would give 2.
    QTest::newRow("ages") << QStringList{"txt >30d=A", "* >7d=A"} << 1 << 0;
    // The .txt ending already settles that the file is none of these kinds, so its content is not
    // read.
    QTest::newRow("kinds by name") << QStringList{"image/*=A", "video/*=A", "application/pdf=A"} << 0 << 0;
}

// Files that no rule moves must not cost anything new on later sweeps. The test counts the looks
// of a first sweep, sets the counters to zero and expects them to stay there.
void TestSweepRules::atRestNoLookBeyondTheListing()
{
    QFETCH(QStringList, rules);
    QFETCH(int, firstStatuses);
    QFETCH(int, firstHeads);
    QTemporaryDir root;
    const std::string watched = root.filePath(QStringLiteral("watched")).toStdString();
    const std::string a = root.filePath(QStringLiteral("a")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(watched)) && QDir().mkpath(QString::fromStdString(a)));
    const int count = 20;
    for (int i = 0; i < count; ++i)
        writeBytes(watched + "/note" + std::to_string(i) + ".txt", "text\n");
    CountingFileSystem counting;
    Recorder report;
    Sweep sweep(counting, report);
    const watchedDirectories model = rulesFor(watched, rules, a, {});
    sweep.TimerCheck_Timer(model, true, true);
    // No file may have moved, as the products below count on all 20 having been looked at.
    QCOMPARE(names(watched).size(), count);
    // The match is exact. For the row "ages" it is 1 * 20 = 20, so a skipped status fails the test
    // as much as a repeated one.
    QCOMPARE(counting.statuses, firstStatuses * count);
    QCOMPARE(counting.heads, firstHeads * count);
    // At rest: what the first sweep learnt keeps; nothing beyond the listing is asked again.
    counting.statuses = counting.heads = 0;
    // Two more sweeps with the same Sweep and the same rules: the second shows that what was
    // learnt also survives a sweep that had nothing to learn.
    sweep.TimerCheck_Timer(model, true, true);
    sweep.TimerCheck_Timer(model, true, true);
    QCOMPARE(counting.statuses, 0);
    QCOMPARE(counting.heads, 0);
    QVERIFY(report.log.empty() && report.errors.empty());
}

void TestSweepRules::ageReachedLaterMoves()
{
    // What one sweep found too young is left out of the next listings only
    // until its age may be reached; then it moves.
    QTemporaryDir root;
    const std::string watched = root.filePath(QStringLiteral("watched")).toStdString();
    const std::string a = root.filePath(QStringLiteral("a")).toStdString();
    const std::string b = root.filePath(QStringLiteral("b")).toStdString();
    for (const std::string& folder : {watched, a, b})
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    writeBytes(watched + "/disk.iso", "iso");
    // The name has no ending, so its kind has to come from the content. This way the age is tested
    // together with a kind read from the bytes.
    writeBytes(watched + "/photo", png);
    Recorder report;
    // One Sweep serves all four sweeps of the test. A new one for each step would have learnt
    // nothing and could not show that a file left out earlier is taken up again.
    Sweep sweep(FileSystem::system(), report);
    const watchedDirectories model = rulesFor(watched, {"iso >30d=A", "image/* >2d=B"}, a, b);
    {
        // At 25 hours both files are too young, one for 2 days and the other for 30. The second
        // sweep runs with what the first one found.
        const ClockAhead young(hours(24));
        sweep.TimerCheck_Timer(model, true, true);
        sweep.TimerCheck_Timer(model, true, true);
    }
    QCOMPARE(names(watched), (QStringList{"disk.iso", "photo"}));
    {
        // 73 hours is past the 48 of the image rule but far from 30 days, so the photo moves
        // alone.
        const ClockAhead days(hours(24 * 3));
        sweep.TimerCheck_Timer(model, true, true);
    }
    QCOMPARE(names(b), QStringList{"photo"});
    QCOMPARE(names(watched), QStringList{"disk.iso"});
    {
        // 31 days and one hour is past the limit of the remaining rule.
        const ClockAhead month(hours(24 * 31));
        sweep.TimerCheck_Timer(model, true, true);
    }
    QCOMPARE(names(a), QStringList{"disk.iso"});
    QVERIFY(names(watched).isEmpty());
    QCOMPARE(report.errors, std::vector<std::string>{});
}

void TestSweepRules::dateFoldersAndUndo()
{
    QTemporaryDir root;
    const std::string watched = root.filePath(QStringLiteral("watched")).toStdString();
    const std::string base = root.filePath(QStringLiteral("photos")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(watched)) && QDir().mkpath(QString::fromStdString(base)));
    // A folder of the date that is there already stays after the undo.
    QVERIFY(QDir().mkpath(QString::fromStdString(base + "/2023/12")));
    writeBytes(watched + "/march.jpg", png);
    writeBytes(watched + "/march2.jpg", png);
    writeBytes(watched + "/december.jpg", png);
    // The modification time decides the date folders. It is set after the bytes are written, as
    // writing would replace it with the present.
    QVERIFY(setModified(watched + "/march.jpg", localTime(2024, 3, 15)));
    // The first of the month is the day nearest to the month before. It has to end up in 2024/03
    // beside the file of the 15th, whatever the time zone.
    QVERIFY(setModified(watched + "/march2.jpg", localTime(2024, 3, 1)));
    QVERIFY(setModified(watched + "/december.jpg", localTime(2023, 12, 24)));
    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    SweepUndo undo;
    // Set before the sweep, so that its moves and the folders it makes are recorded for the undo
    // below.
    sweep.setUndoRecord(&undo);
    sweep.TimerCheck_Timer(rulesFor(watched, {"jpg=" + QString::fromStdString(base) + "/{year}/{month}"}, {}, {}),
                           true, true);
    QCOMPARE(report.errors, std::vector<std::string>{});
    QCOMPARE(names(base + "/2024/03"), (QStringList{"march.jpg", "march2.jpg"}));
    QCOMPARE(names(base + "/2023/12"), QStringList{"december.jpg"});
    QVERIFY(names(watched).isEmpty());
    // The order of the log follows that of the listing, which a file system does not promise. A
    // sorted copy makes the comparison stable.
    std::vector<std::string> sorted = report.log;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, (std::vector<std::string>{moveLine(watched + "/december.jpg", base + "/2023/12/december.jpg"),
                                               moveLine(watched + "/march.jpg", base + "/2024/03/march.jpg"),
                                               moveLine(watched + "/march2.jpg", base + "/2024/03/march2.jpg")}));

    // Cleared so that the check after the undo sees the errors of the undo alone.
    report.clear();
    undo.undo(FileSystem::system(), report);
    QCOMPARE(report.errors, std::vector<std::string>{});
    QCOMPARE(names(watched), (QStringList{"december.jpg", "march.jpg", "march2.jpg"}));
    // The folders it made are gone; the one the user had stays.
    QCOMPARE(names(base), QStringList{"2023"});
    // 2023/12 is empty again at this point, just as 2024/03 was. It stays because the sweep did
    // not make it: being empty is not enough to be removed.
    QCOMPARE(names(base + "/2023"), QStringList{"12"});
}

void TestSweepRules::dateFoldersNeedTheirBase()
{
    QTemporaryDir root;
    const std::string watched = root.filePath(QStringLiteral("watched")).toStdString();
    // Never created. The year and month folders may be made by a sweep, but the part of the path
    // before them has to be there.
    const std::string base = root.filePath(QStringLiteral("missing")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(watched)));
    writeBytes(watched + "/a.jpg", png);
    QVERIFY(setModified(watched + "/a.jpg", localTime(2024, 3, 15)));
    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    sweep.TimerCheck_Timer(rulesFor(watched, {"jpg=" + QString::fromStdString(base) + "/{year}/{month}"}, {}, {}),
                           true, true);
    // The message names the target with the date already filled in, 2024/03, and not the pattern
    // of the rule.
    QCOMPARE(report.errors,
             std::vector<std::string>{errorLine(watched + "/a.jpg", base + "/2024/03/a.jpg", "the folder is missing")});
    QVERIFY(!exists(base));
    QCOMPARE(names(watched), QStringList{"a.jpg"});
}

void TestSweepRules::trash_data()
{
    QTest::addColumn<bool>("otherDrive");
    QTest::newRow("home trash, made where missing") << false;
    QTest::newRow("the drive's own trash") << true;
}

// The same steps run for two trashes: the one in the home folder, and the one at the top of
// another file system for files that live there. The paths expected in each case are worked out
// first, then the checks are shared.
void TestSweepRules::trash()
{
    QFETCH(bool, otherDrive);
    // Made before the sweep so that the home trash is looked up in the temporary home.
    const OwnHome home;
    const std::unique_ptr<QTemporaryDir> root = otherDrive ? targetRoot(true) : std::make_unique<QTemporaryDir>();
    if (!root)
        QSKIP("no second file system (/dev/shm) here");
    const std::string watched = root->filePath(QStringLiteral("watched")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(watched)));
    writeBytes(watched + "/old disk.iso", "first");
    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    SweepUndo undo;
    sweep.setUndoRecord(&undo);
    const watchedDirectories rules = rulesFor(watched, {"iso=trash:"}, {}, {});
    sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(report.errors, std::vector<std::string>{});

    std::string files, info, path;
    if (otherDrive) {
        // The freedesktop.org trash specification gives a drive two places: .Trash with a folder
        // per user id inside, or .Trash-uid at the top. With user id 1000 these are .Trash/1000
        // and .Trash-1000.
        const std::string trash = "/dev/shm/.Trash-" + std::to_string(geteuid());
        struct stat shared {};
        // The shared .Trash counts only with its sticky bit set, as the specification asks.
        // Whether a machine has one varies, so the test looks instead of assuming.
        const bool sharedTrash = lstat("/dev/shm/.Trash", &shared) == 0 && (shared.st_mode & S_ISVTX);
        const std::string top = sharedTrash ? "/dev/shm/.Trash/" + std::to_string(geteuid()) : trash;
        files = top + "/files";
        info = top + "/info";
        // On a drive's own trash the path is written relative to the top of that drive.
        // "/dev/shm/" has 9 characters, and mid(9) leaves the rest without a leading slash. The
        // space is written as %20, as in the home trash below, where the path is absolute.
        path = root->path().mid(9).toStdString() + "/watched/old%20disk.iso";
        // The home trash must not have received anything: either it was not made at all or it is
        // empty.
        QVERIFY(!exists(home.trash()) || entries(home.trash() + "/files").empty());
    } else {
        files = home.trash() + "/files";
        info = home.trash() + "/info";
        path = watched + "/old%20disk.iso";
    }
    // The drive's trash lies outside the temporary folder and would keep these files after the
    // test. The guard also runs when a failed check returns early. It removes the two names the
    // test can produce, so a further name needs adding here.
    const auto cleanUp = qScopeGuard([&] {
        for (const char* name : {"/old disk.iso", "/old disk (1).iso"}) {
            unlink((files + name).c_str());
            unlink((info + name + ".trashinfo").c_str());
        }
    });
    QCOMPARE(readBytes(files + "/old disk.iso"), QByteArray("first"));
    const QByteArray trashInfo = readBytes(info + "/old disk.iso.trashinfo");
    // The date depends on when the test runs, so the comparison ends after the first two digits of
    // the year.
    QVERIFY2(trashInfo.startsWith("[Trash Info]\nPath=" + QByteArray::fromStdString(path) + "\nDeletionDate=20"),
             trashInfo.constData());
    QCOMPARE(report.log, std::vector<std::string>{moveLine(watched + "/old disk.iso", files + "/old disk.iso")});

    // A second of the same name never replaces the first.
    writeBytes(watched + "/old disk.iso", "second");
    report.clear();
    sweep.TimerCheck_Timer(rules, true, true);
    // The number goes before the ending, and the info file takes the full new name, "old disk
    // (1).iso.trashinfo", so that the pair still belongs together.
    QCOMPARE(readBytes(files + "/old disk (1).iso"), QByteArray("second"));
    QVERIFY(exists(info + "/old disk (1).iso.trashinfo"));
    QCOMPARE(readBytes(files + "/old disk.iso"), QByteArray("first"));

    // Undo brings the last one back and takes its info away; the first stays in the trash.
    report.clear();
    undo.undo(FileSystem::system(), report);
    QCOMPARE(report.errors, std::vector<std::string>{});
    QCOMPARE(readBytes(watched + "/old disk.iso"), QByteArray("second"));
    QVERIFY(!exists(files + "/old disk (1).iso"));
    QVERIFY(!exists(info + "/old disk (1).iso.trashinfo"));
    QVERIFY(exists(info + "/old disk.iso.trashinfo"));
}

void TestSweepRules::noTrashNoMove()
{
    // Without a home there is no trash to look in: the file stays, said once.
    const OwnHome home;
    // A relative path cannot serve as a home. This replaces the value OwnHome has just set; its
    // destructor still puts the first one back.
    qputenv("HOME", "not/absolute");
    QTemporaryDir root;
    const std::string watched = root.filePath(QStringLiteral("watched")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(watched)));
    writeBytes(watched + "/a.iso", "iso");
    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    const watchedDirectories model = rulesFor(watched, {"iso=trash:"}, {}, {});
    sweep.TimerCheck_Timer(model, true, true);
    // The second sweep meets the same obstacle again, yet the list below holds a single error.
    sweep.TimerCheck_Timer(model, true, true);
    // No path in a trash could be worked out, so the message gives the rule's own value "trash:"
    // as the target.
    QCOMPARE(report.errors, std::vector<std::string>{errorLine(watched + "/a.iso", "trash:", "the trash cannot be used")});
    QCOMPARE(names(watched), QStringList{"a.iso"});
    QVERIFY(report.log.empty());
    // A trash built from the relative home would have appeared in the current folder of the test.
    QVERIFY(!QFileInfo::exists(QStringLiteral("not")));
}

void TestSweepRules::identicalDuplicatesGoToTheTrash_data()
{
    QTest::addColumn<bool>("keepBoth");
    QTest::newRow("clash fails") << false;
    QTest::newRow("keep both") << true;
}

// One pair with equal bytes and one with different bytes share their names with files in the
// target. The equal one goes to the trash in both rows, while the other follows the choice made
// for a clash.
void TestSweepRules::identicalDuplicatesGoToTheTrash()
{
    QFETCH(bool, keepBoth);
    const OwnHome home;
    QTemporaryDir root;
    const std::string watched = root.filePath(QStringLiteral("watched")).toStdString();
    const std::string target = root.filePath(QStringLiteral("target")).toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(watched)) && QDir().mkpath(QString::fromStdString(target)));
    writeBytes(target + "/a.zip", "same bytes");
    writeBytes(watched + "/a.zip", "same bytes");
    // Both texts are 11 bytes long, so a comparison of sizes alone would take the two files for
    // duplicates and the checks on b.zip would fail.
    writeBytes(target + "/b.zip", "these bytes");
    writeBytes(watched + "/b.zip", "other bytes");
    Recorder report;
    Sweep sweep(FileSystem::system(), report);
    SweepUndo undo;
    sweep.setUndoRecord(&undo);
    sweep.setDropDuplicates(true);
    // Without this call the sweep keeps its default, which the row "clash fails" relies on.
    if (keepBoth)
        sweep.setOnClash(OnClash::KeepBoth);
    sweep.TimerCheck_Timer(rulesFor(watched, {"zip=A"}, target, {}), true, true);

    const std::string files = home.trash() + "/files";
    QCOMPARE(readBytes(files + "/a.zip"), QByteArray("same bytes"));
    QVERIFY(exists(home.trash() + "/info/a.zip.trashinfo"));
    QCOMPARE(readBytes(target + "/a.zip"), QByteArray("same bytes"));
    // The log names the file in the target that made this one a duplicate, so the line is more
    // than a plain move line.
    const std::string dropped = moveLine(watched + "/a.zip", files + "/a.zip") + "  (identical to " + target + "/a.zip)";
    QVERIFY(std::find(report.log.begin(), report.log.end(), dropped) != report.log.end());
    // With keep both, the duplicate and "b (1).zip" are logged, 2 lines. Otherwise b.zip does not
    // move and appears as an error, which leaves 1.
    QCOMPARE(report.log.size(), size_t(keepBoth ? 2 : 1));
    // Different bytes: as without the choice.
    if (keepBoth) {
        QCOMPARE(readBytes(target + "/b (1).zip"), QByteArray("other bytes"));
        QCOMPARE(report.errors, std::vector<std::string>{});
    } else {
        QCOMPARE(readBytes(watched + "/b.zip"), QByteArray("other bytes"));
        QCOMPARE(report.errors,
                 std::vector<std::string>{errorLine(watched + "/b.zip", target + "/b.zip", "the name is taken")});
    }
    // In both rows the file already in the target keeps its bytes.
    QCOMPARE(readBytes(target + "/b.zip"), QByteArray("these bytes"));

    // Undo takes the duplicate out of the trash again.
    report.clear();
    undo.undo(FileSystem::system(), report);
    QCOMPARE(readBytes(watched + "/a.zip"), QByteArray("same bytes"));
    // The duplicate and its info file have to go together: one left alone would be an entry
    // without a file or a file without its origin.
    QVERIFY(entries(files).empty());
    QVERIFY(entries(home.trash() + "/info").empty());
}

// Starts the tests with a QCoreApplication, so they need no display. The moc file is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSweepRules)
#include "tst_sweeprules.moc"
