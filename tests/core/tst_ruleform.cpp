// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RuleForm.h"
#include "model/Settings.h"
#include "platform/text/Wildcard.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace std::chrono;

namespace {

// An entry whose facts the test gives; it counts what the matcher asked.
class FakeEntry final : public EntryFacts {
public:
    // The facts are fixed when the entry is made, so a test sets the age by passing a change time
    // relative to its own "now".
    FakeEntry(std::string name, bool folder, nanoseconds changed, std::string content)
        : m_name(std::move(name)), m_folder(folder), m_changed(changed), m_content(std::move(content))
    {
    }
    std::string_view name() const override { return m_name; }
    bool isFolder() override { return m_folder; }
    // The flag is ignored: a file and a folder both answer with the time the test gave.
    std::optional<nanoseconds> changed(bool) override
    {
        // Counted before the answer is given, so a test can tell that the matcher decided without
        // asking for the time.
        ++stats;
        return m_changed;
    }
    std::string head(size_t bytes) override
    {
        // A request longer than the content gives all of it, and empty content gives an empty
        // string, as substr() from 0 never throws.
        ++reads;
        return m_content.substr(0, bytes);
    }
    int stats = 0;
    int reads = 0;

private:
    std::string m_name;
    bool m_folder;
    nanoseconds m_changed;
    std::string m_content;
};

// The size is given because the bytes contain NULs: without it QByteArray would stop at the first
// one and keep only 8 of the 33.
const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

// Keeps the order of the list, since the tests name a rule by its index in it.
std::vector<std::string> keys(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& key : list)
        out.push_back(key.toStdString());
    return out;
}

} // namespace

class TestRuleForm final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readKey_data();
    void readKey();
    void match_data();
    void match();
    void nameOnlyRulesAskNothingMore();
    void oldWildcardExtensionStillMatches();
    void problem_data();
    void problem();
    void target_data();
    void target();
    void dateFolders();
    void settingsFileKeepsEveryForm();
};

void TestRuleForm::readKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("form");
    QTest::addColumn<bool>("exclusion");
    QTest::addColumn<QString>("subject");
    // Seconds, 0 for a key without an age. The rows write 0LL because QTest wants the value's type
    // to be the column's, and a plain 0 is an int.
    QTest::addColumn<qint64>("age");
    QTest::addColumn<QString>("pattern");
    const int ext = int(RuleMatch::Form::Extension), pat = int(RuleMatch::Form::Pattern),
              kind = int(RuleMatch::Form::Kind);
    // An extension is stored bare and gets its "*." only in namePattern(): "zip" gives "*.zip".
    QTest::newRow("extension") << "zip" << ext << false << "zip" << 0LL << "*.zip";
    QTest::newRow("two extensions") << "tar.gz" << ext << false << "tar.gz" << 0LL << "*.tar.gz";
    // A lone star counts as an extension, so its pattern becomes "*.*". That pattern has to fit
    // names without a dot too: match() checks it against the folder "sub".
    QTest::newRow("every entry") << "*" << ext << false << "*" << 0LL << "*.*";
    QTest::newRow("pattern") << "invoice*.pdf" << pat << false << "invoice*.pdf" << 0LL << "invoice*.pdf";
    QTest::newRow("question marks") << "IMG_????.jpg" << pat << false << "IMG_????.jpg" << 0LL << "IMG_????.jpg";
    // A wildcard makes the key a pattern, and a pattern is used as written: no "*." is put in
    // front.
    QTest::newRow("old wildcard extension") << "mp?" << pat << false << "mp?" << 0LL << "mp?";
    // A name alone cannot rule a kind out, so the name pattern lets every entry through and the
    // kind is tested later.
    QTest::newRow("kind family") << "image/*" << kind << false << "image/*" << 0LL << "*";
    QTest::newRow("whole kind") << "application/pdf" << kind << false << "application/pdf" << 0LL << "*";
    // The "!" only sets the flag; form, subject and pattern are read from what follows it.
    QTest::newRow("exclusion") << "!*.torrent" << pat << true << "*.torrent" << 0LL << "*.torrent";
    QTest::newRow("excluded extension") << "!part" << ext << true << "part" << 0LL << "*.part";
    // The age is cut off together with the blank before it, so the subject is "iso", and 30 days
    // become 30 * 86400 = 2592000 seconds.
    QTest::newRow("age in days") << "iso >30d" << ext << false << "iso" << 30LL * 86400 << "*.iso";
    QTest::newRow("age in hours") << "pdf >12h" << ext << false << "pdf" << 12LL * 3600 << "*.pdf";
    QTest::newRow("age in minutes") << "* >5m" << ext << false << "*" << 300LL << "*.*";
    QTest::newRow("age without blank") << "iso>30d" << ext << false << "iso" << 30LL * 86400 << "*.iso";
    QTest::newRow("excluded kind with age") << "!video/* >7d" << kind << true << "video/*" << 7LL * 86400 << "*";
    // What reads as no age is part of the extension, as it always was.
    QTest::newRow("unknown unit") << "iso >30y" << ext << false << "iso >30y" << 0LL << "*.iso >30y";
    QTest::newRow("age alone") << ">30d" << ext << false << ">30d" << 0LL << "*.>30d";
    QTest::newRow("bang alone") << "!" << ext << false << "!" << 0LL << "*.!";
}

void TestRuleForm::readKey()
{
    QFETCH(QString, key);
    QFETCH(int, form);
    QFETCH(bool, exclusion);
    QFETCH(QString, subject);
    QFETCH(qint64, age);
    QFETCH(QString, pattern);
    // Malformed keys get a reading too, as the last rows show; saying what is wrong with them is
    // left to ruleKeyProblem().
    const RuleMatch match = readRuleKey(key.toStdString());
    QCOMPARE(int(match.form), form);
    QCOMPARE(match.exclusion, exclusion);
    QCOMPARE(QString::fromStdString(match.subject), subject);
    QCOMPARE(qint64(match.age.count()), age);
    QCOMPARE(QString::fromStdString(match.namePattern()), pattern);
}

void TestRuleForm::match_data()
{
    // Tried in list order; the first rule that fits the entry is the answer, so the expected
    // number also shows which rules were passed over.
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("ageDays");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("rule"); // -1: none

    QTest::newRow("pattern fits") << QStringList{"invoice*.pdf"} << "invoice-2024.pdf" << false << 0 << QByteArray()
                                  << 0;
    QTest::newRow("pattern ignores case") << QStringList{"invoice*.pdf"} << "Invoice-2024.PDF" << false << 0
                                          << QByteArray() << 0;
    QTest::newRow("pattern is the whole name") << QStringList{"invoice*.pdf"} << "old-invoice.pdf" << false << 0
                                               << QByteArray() << -1;
    QTest::newRow("question marks count") << QStringList{"IMG_????.jpg"} << "IMG_12345.jpg" << false << 0
                                          << QByteArray() << -1;
    // An exclusion is reported like any other match, by its own index: here 0, although "*" at
    // index 1 would fit as well.
    QTest::newRow("exclusion above every entry") << QStringList{"!*.torrent", "*"} << "a.torrent" << false << 0
                                                 << QByteArray() << 0;
    QTest::newRow("exclusion lets others pass") << QStringList{"!*.torrent", "*"} << "a.zip" << false << 0
                                                << QByteArray() << 1;
    QTest::newRow("kind by name") << QStringList{"image/*"} << "photo.JPG" << false << 0 << QByteArray() << 0;
    // The name has no extension to go by, so the content decides.
    QTest::newRow("kind by content") << QStringList{"image/*"} << "photo" << false << 0 << png << 0;
    QTest::newRow("empty file is of no kind") << QStringList{"image/*"} << "photo" << false << 0 << QByteArray()
                                              << -1;
    // The same bytes as above, but ".txt" already gives a kind, so they are not taken into account
    // and no rule fits.
    QTest::newRow("name decides over content") << QStringList{"image/*"} << "notes.txt" << false << 0 << png << -1;
    // The name looks like an image, yet a folder passes the kind rule by and falls to "*" at index
    // 1.
    QTest::newRow("folder is of no kind") << QStringList{"image/*", "*"} << "pics.png" << true << 0 << QByteArray()
                                          << 1;
    QTest::newRow("whole kind") << QStringList{"application/pdf"} << "a.pdf" << false << 0 << QByteArray() << 0;
    // CSV is a kind of its own that descends from text/plain, so a rule for the ancestor takes it.
    QTest::newRow("whole kind by ancestor") << QStringList{"text/plain"} << "a.csv" << false << 0 << QByteArray()
                                            << 0;
    QTest::newRow("old enough") << QStringList{"iso >30d"} << "a.iso" << false << 31 << QByteArray() << 0;
    QTest::newRow("too young") << QStringList{"iso >30d"} << "a.iso" << false << 29 << QByteArray() << -1;
    // A rule whose age is not reached is skipped rather than ending the search: 29 days fail the
    // 30 of rule 0, and rule 1 takes the file.
    QTest::newRow("too young goes on") << QStringList{"iso >30d", "*"} << "a.iso" << false << 29 << QByteArray()
                                       << 1;
    QTest::newRow("young folder") << QStringList{"* >7d"} << "sub" << true << 1 << QByteArray() << -1;
    QTest::newRow("old folder") << QStringList{"* >7d"} << "sub" << true << 8 << QByteArray() << 0;
    // An age limits an exclusion in the same way: at 8 days it holds the file back, while in the
    // next row, at 1 day, the file goes on to "zip" at index 1.
    QTest::newRow("excluded when old") << QStringList{"!* >7d", "zip"} << "a.zip" << false << 8 << QByteArray() << 0;
    QTest::newRow("young passes the exclusion") << QStringList{"!* >7d", "zip"} << "a.zip" << false << 1
                                                << QByteArray() << 1;
}

void TestRuleForm::match()
{
    QFETCH(QStringList, rules);
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(int, ageDays);
    QFETCH(QByteArray, content);
    QFETCH(int, rule);
    // A fixed moment instead of the real clock keeps the ages exact: ageDays 31 puts the change
    // 744 hours before it.
    const nanoseconds now = seconds(1'800'000'000);
    FakeEntry entry(name.toStdString(), folder, now - hours(24 * ageDays), content.toStdString());
    const RuleMatcher matcher(keys(rules));
    const size_t found = matcher.ruleFor(entry, 0, now);
    // ruleFor() answers size() when no rule fits; the table writes that as -1.
    QCOMPARE(found == matcher.size() ? -1 : int(found), rule);
    // The listing's pattern keeps every entry that some rule takes.
    if (rule >= 0)
        QVERIFY(wildcardMatch(matcher.rule(size_t(rule)).namePattern(), name.toStdString()));
}

void TestRuleForm::nameOnlyRulesAskNothingMore()
{
    // Patterns, exclusions and extensions cost nothing beyond the name; a kind
    // reads content only where the name says nothing; an age costs one look.
    const nanoseconds now = seconds(1'800'000'000);
    // PNG bytes under a .pdf name: were the content consulted, the image rule further down could
    // win, and the counter would show it.
    FakeEntry named("invoice-1.pdf", false, now, png.toStdString());
    RuleMatcher byName(keys({"!*.torrent", "invoice*.pdf", "zip", "*"}));
    QVERIFY(byName.namesDecide());
    QCOMPARE(byName.ruleFor(named, 0, now), size_t(1));
    // Neither counter goes down, so a sum of 0 means that both are 0.
    QCOMPARE(named.stats + named.reads, 0);

    RuleMatcher kinds(keys({"image/*", "video/*", "application/pdf"}));
    QVERIFY(!kinds.namesDecide());
    // The name settles it: a PDF is neither image nor video, so the answer is rule 2, with no
    // content read.
    QCOMPARE(kinds.ruleFor(named, 0, now), size_t(2));
    QCOMPARE(named.reads, 0);
    FakeEntry nameless("photo", false, now, png.toStdString());
    QCOMPARE(kinds.ruleFor(nameless, 0, now), size_t(0));
    // Only that content was read is checked, not how often: the matcher may ask for more than one
    // head.
    QVERIFY(nameless.reads >= 1);

    // 40 days satisfy the first rule but not the second, so index 0 also shows that the age is
    // compared with each rule's own limit.
    FakeEntry old("a.iso", false, now - hours(24 * 40), {});
    RuleMatcher aged(keys({"iso >30d", "iso >60d"}));
    QCOMPARE(aged.ruleFor(old, 0, now), size_t(0));
    FakeEntry other("a.zip", false, now, {});
    QCOMPARE(aged.ruleFor(other, 0, now), aged.size());
    // The name fits neither rule, so the time must not be asked for at all: the name is tested
    // before the age.
    QCOMPARE(other.stats, 0);
}

void TestRuleForm::oldWildcardExtensionStillMatches()
{
    // "mp?" read as "*.mp?" before; "*.mp?" is how it is written now, and fits the same names.
    const WildcardPattern before("*.mp?");
    const RuleMatcher now(keys({"*.mp?"}));
    const nanoseconds t = seconds(1'800'000'000);
    for (const char* name : {"a.mp3", "a.MP4", "mp3", "a.mp", "a.mp33", "b.c.mpg", ".mp3", "a mp3", "song.mp3.part"}) {
        FakeEntry entry(name, false, t, {});
        // No expected answer is written down for each name; the two ways only have to agree, on
        // names that fit and on names that do not.
        QVERIFY2((now.ruleFor(entry, 0, t) == 0) == before.matches(name), name);
    }
}

void TestRuleForm::problem_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("problem"); // a part of it; empty: none
    // Each good key is its own row name, and the empty string stands for "no problem".
    for (const char* good : {"zip", "tar.gz", "*", "invoice*.pdf", "IMG_????.jpg", "*.mp?", "image/*",
                             "application/pdf", "!*.torrent", "!keep*", "iso >30d", "* >7d", "pdf >12h", "!zip"})
        QTest::newRow(good) << QString::fromUtf8(good) << QString();
    QTest::newRow("slash in an extension") << "a/" << "cannot contain /";
    QTest::newRow("path as pattern") << "dir/*.pdf" << "cannot contain /";
    QTest::newRow("two slashes") << "a/b/c" << "cannot contain /";
    QTest::newRow("unknown kind") << "nothing/such" << "knows no kind nothing/such";
    QTest::newRow("unknown family") << "nothingsuch/*" << "knows no kind";
    QTest::newRow("bad unit") << "iso >30y" << "an age is";
    // The unit is known here, but an age of zero is refused with the same message as a bad unit.
    QTest::newRow("zero age") << "iso >0d" << "an age is";
    QTest::newRow("age alone") << ">30d" << "an age follows";
    QTest::newRow("bang alone") << "!" << "an exclusion names";
    QTest::newRow("two bangs") << "!!zip" << "one !";
    // The settings file writes a rule as key=target, so a "=" inside the key would blur where the
    // key ends.
    QTest::newRow("equals") << "a=b" << "cannot contain =";
}

void TestRuleForm::problem()
{
    QFETCH(QString, key);
    QFETCH(QString, problem);
    const QString got = QString::fromStdString(ruleKeyProblem(key.toStdString()));
    if (problem.isEmpty())
        QCOMPARE(got, QString());
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
    // What the file could hold but no rule reads says every form there is; the file's own limits do not.
    const bool unread = !problem.isEmpty() && !problem.contains(QLatin1Char('='));
    // Checked in both directions: a good key gives an empty text, which cannot end with the hint,
    // and "a=b" must give its message without it.
    QCOMPARE(got.endsWith(QString::fromUtf8(ruleFormsHint.data(), qsizetype(ruleFormsHint.size()))), unread);
}

void TestRuleForm::target_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("base");
    const int folder = int(RuleTarget::Kind::Folder), dates = int(RuleTarget::Kind::DateFolders),
              trash = int(RuleTarget::Kind::Trash);
    QTest::newRow("folder") << "/home/me/Archives" << folder << "/home/me/Archives";
    // Trash has no folder to start from, so the base stays empty.
    QTest::newRow("trash") << "trash:" << trash << "";
    // Only the whole value "trash:" means the trash; a path that ends that way is a plain folder.
    QTest::newRow("a folder named trash") << "/home/me/trash:" << folder << "/home/me/trash:";
    QTest::newRow("year and month") << "/home/me/Pictures/{year}/{month}" << dates << "/home/me/Pictures";
    // The base stops before the first path part that holds a placeholder, so all of
    // "photos-{year}" is left out, not just the braces.
    QTest::newRow("placeholder inside a name") << "/p/photos-{year}" << dates << "/p";
    // Nothing but the root is left above the placeholder, and the base is then "/" and not empty.
    QTest::newRow("under the root") << "/{year}" << dates << "/";
    QTest::newRow("other braces are a folder") << "/p/{album}" << folder << "/p/{album}";
}

void TestRuleForm::target()
{
    QFETCH(QString, value);
    QFETCH(int, kind);
    QFETCH(QString, base);
    const RuleTarget target = readRuleTarget(value.toStdString());
    QCOMPARE(int(target.kind), kind);
    QCOMPARE(QString::fromStdString(target.base), base);
}

void TestRuleForm::dateFolders()
{
    // tm counts years from 1900 and months from 0, so this is 5 March 2024. mktime() reads it as
    // local time, and noon keeps it well away from a change of day.
    tm march {};
    march.tm_year = 2024 - 1900;
    march.tm_mon = 2;
    march.tm_mday = 5;
    march.tm_hour = 12;
    // A negative value makes mktime() work out for itself whether summer time applies.
    march.tm_isdst = -1;
    const std::int64_t at = mktime(&march);
    QCOMPARE(QString::fromStdString(expandDateFolders("/p/{year}/{month}", at)), QStringLiteral("/p/2024/03"));
    // Month and day are padded to two digits, 3 to "03" and 5 to "05", and a placeholder may occur
    // more than once.
    QCOMPARE(QString::fromStdString(expandDateFolders("/p/{year}-{month}-{day}/{day}", at)),
             QStringLiteral("/p/2024-03-05/05"));
    // Unknown braces are copied as they stand while the known placeholder beside them is still
    // filled in.
    QCOMPARE(QString::fromStdString(expandDateFolders("/p/{album}/{year}", at)), QStringLiteral("/p/{album}/2024"));
}

void TestRuleForm::settingsFileKeepsEveryForm()
{
    // Written without blank lines or extra spaces, the shape to which the saved text is reduced
    // for the comparison at the end.
    const QByteArray text = "[settings]\ninterval=60\nshowmessage=1\nshowerrormessage=1\n"
                            "[/home/me/Downloads]\n"
                            "!*.torrent=\n"
                            "invoice*.pdf=/home/me/Invoices\n"
                            "image/*=/home/me/Pictures/{year}/{month}\n"
                            "iso >30d=trash:\n"
                            "tar.gz=/home/me/Archives\n"
                            "zip=/home/me/Archives\n"
                            "*.mp?=/home/me/Music\n"
                            "*=/home/me/Sorted\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavrel.ini"));
    {
        // The block closes the file, and so flushes it, before it is loaded.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    Options options;
    watchedDirectories model;
    loadSettingsFile(path.toStdString(), options, model);
    QCOMPARE(model.size(), size_t(1));
    QCOMPARE(model[0].folders.size(), size_t(8));
    // The blank and the age are part of the stored key; they are not split off on loading.
    QCOMPARE(QString::fromStdString(model[0].folders[3].extension), QStringLiteral("iso >30d"));
    // An exclusion has no target, so its value is empty, but the rule itself must be kept.
    QCOMPARE(QString::fromStdString(model[0].folders[0].folder), QString());
    const QString again = dir.filePath(QStringLiteral("again.ini"));
    // A second file, so that what is read back can only come from the writer.
    saveSettingsFile(again.toStdString(), options, model);
    QFile saved(again);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray written = saved.readAll();
    // Blank lines and spacing are the writer's; every key and value comes back as it was.
    QByteArray compact;
    for (const QByteArray& line : written.split('\n'))
        if (!line.trimmed().isEmpty())
            compact += line.trimmed() + '\n';
    // The order is compared too: the first fitting rule wins, so a reordered file would sort
    // entries differently.
    QCOMPARE(compact, text);
}

QTEST_GUILESS_MAIN(TestRuleForm)
#include "tst_ruleform.moc"
