// SPDX-License-Identifier: GPL-3.0-or-later
#include "SweepTestSupport.h"
#include "mover/SweepController.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <map>

using namespace std::chrono_literals;

namespace {

// Checks that a preview foretells what a sweep does and changes nothing itself. Each test builds
// real folders under a temporary directory, hands their rules to a SweepController and waits in
// previewOf() for the signal that carries the lines. The table-driven test looks at one line per
// row and compares inodes before and after; the other two pass the preview to sweepAfterPreview(),
// which runs the real sweep with the same rules, and compare both lists of moves. The tests share
// the RestClock, which cleanup() sets an hour ahead again after rows that fixed it elsewhere.
std::string madeFolder(const QTemporaryDir& root, const char* name)
{
    const QString path = root.filePath(QString::fromLatin1(name));
    // mkpath() also succeeds for a folder that is already there, so an empty result means only
    // that it could not be made.
    return QDir().mkpath(path) ? path.toStdString() : std::string();
}

// A download's last step: written elsewhere, its time set back, renamed in whole.
void arriveByRename(const QTemporaryDir& root, const std::string& path)
{
    // Beside the watched folder, not in it: the rename stays within the temporary directory, and
    // the watched folder gets the file in one step under its final name.
    const std::string elsewhere = root.filePath(QStringLiteral("arriving")).toStdString();
    writeBytes(elsewhere, "arrived");
    // Access and modification time, in that order. The change time cannot be set this way: it
    // stays at the present, and the resting row counts from it.
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    QCOMPARE(utimensat(AT_FDCWD, elsewhere.c_str(), old, 0), 0);
    QCOMPARE(rename(elsewhere.c_str(), path.c_str()), 0);
}

// Every entry under folder (one level) with its inode: what must not change.
std::map<std::string, ino_t> inodes(const std::string& folder)
{
    // Compared as a whole map, this shows an entry added, removed or renamed by its key, and one
    // replaced under the same name by its inode.
    std::map<std::string, ino_t> found;
    for (const std::string& name : entries(folder)) {
        struct stat st {};
        // lstat, so that a symbolic link counts as itself and not as what it points to.
        if (lstat((folder + "/" + name).c_str(), &st) == 0)
            found.emplace(name, st.st_ino);
    }
    return found;
}

// The spy is made before the request so that it is connected when the result comes, and wait()
// runs the event loop meanwhile. A refused request or ten seconds without an answer gives an empty
// list, which the callers' comparisons then catch.
std::vector<PreviewLine> previewOf(SweepController& controller, const watchedDirectories& rules,
                                   OnClash onClash = OnClash::Fail)
{
    QSignalSpy ready(&controller, &SweepController::previewReady);
    if (!controller.preview(rules, onClash) || !ready.wait(10000))
        return {};
    return ready.at(0).at(0).value<std::vector<PreviewLine>>();
}

// What the preview says would move, and what a sweep right after moves, each sorted.
struct SaidAndDone {
    std::vector<std::string> said, done;
};

// What was said is gathered before the sweep starts. If the sweep is refused or does not finish in
// time, done stays empty beside a filled said, and the caller's comparison fails.
SaidAndDone sweepAfterPreview(SweepController& controller, const watchedDirectories& rules,
                              const std::vector<PreviewLine>& preview, OnClash onClash)
{
    SaidAndDone both;
    // The prefix is 11 characters long, so substr(11) leaves "from  >>>  to", the form in which
    // the sweep reports a move. Lines that start otherwise, such as "stays: ", are passed over.
    for (const PreviewLine& line : preview)
        if (line.text.rfind("would move ", 0) == 0)
            both.said.push_back(line.text.substr(11));
    QSignalSpy finished(&controller, &SweepController::sweepFinished);
    QSignalSpy moved(&controller, &SweepController::moveLines);
    if (!controller.sweepOnce(rules, false, false, onClash) || !finished.wait(10000))
        return both;
    for (const QList<QVariant>& call : moved) {
        // One signal can carry several moves. The text is new for each of them because
        // appendText() adds to what it is given.
        const NamedLines lines = call.at(0).value<NamedLines>();
        for (size_t i = 0; i < lines.lines.size(); ++i) {
            std::string text;
            lines.appendText(i, text);
            both.done.push_back(text);
        }
    }
    // Sorting takes the order of moves out of the comparison but keeps duplicates, so a move
    // reported twice still shows.
    std::sort(both.said.begin(), both.said.end());
    std::sort(both.done.begin(), both.done.end());
    return both;
}

} // namespace

// Lets a QVariant hold the enum, which the onClash column of the test table needs. It has to stand
// at global scope and before the first use.
Q_DECLARE_METATYPE(OnClash)

class TestPreview : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        // Releases the fixed time first, so that the next line adds its hour to the running clock
        // and not to the time a row had set.
        RestClock::fix(std::nullopt);
        RestClock::fix(RestClock::now() + std::chrono::hours(1));
    }
    void eachEntryWithWhatTheNextSweepDoes_data();
    void eachEntryWithWhatTheNextSweepDoes();
    void aSweepRightAfterAgrees();
    void aSweepRightAfterAgreesOnSharedNames();
};

// Qt Test calls the test once for each row. The first column picks the setup there, so rows with
// the same entry differ only in how a clash is handled; the values must follow the order and types
// of the columns.
void TestPreview::eachEntryWithWhatTheNextSweepDoes_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<OnClash>("onClash");
    QTest::addColumn<QString>("expected"); // W: the watched folder, T: the target
    QTest::newRow("free") << "free" << OnClash::Fail << "would move W/a.zip  >>>  T/a.zip";
    QTest::newRow("name taken") << "taken" << OnClash::Fail << "stays: the name is taken";
    QTest::newRow("name taken, keep both") << "taken" << OnClash::KeepBoth << "would move W/a.zip  >>>  T/a (1).zip";
    // The seconds here and in the next row depend on the clock, which the test fixes half a second
    // after the file's last change.
    QTest::newRow("arrived whole, resting") << "resting" << OnClash::Fail << "stays: resting for 2 s more";
    QTest::newRow("written in place, waiting for quiet") << "quiet" << OnClash::Fail
                                                         << "stays: waiting for quiet, 30 s more";
    QTest::newRow("in use") << "in use" << OnClash::Fail << "stays: in use by a program";
    QTest::newRow("partial download") << "partial" << OnClash::Fail << "stays: a partial download";
    QTest::newRow("placeholder beside its partial download") << "placeholder" << OnClash::Fail
                                                             << "stays: a partial download";
    QTest::newRow("a target folder inside the watched one") << "kept" << OnClash::Fail
                                                            << "stays: it holds a watched or target folder";
    QTest::newRow("an exclusion before the rule") << "excluded" << OnClash::Fail << "stays: an exclusion";
    QTest::newRow("no rule") << "no rule" << OnClash::Fail << "stays: no rule";
    QTest::newRow("target folder missing") << "no target" << OnClash::Fail << "stays: the folder is missing";
    // Rows from here on look at a second watched folder, V, swept after W into the same target.
    QTest::newRow("two folders, one name") << "two folders" << OnClash::Fail << "stays: the name is taken";
    // Nothing has moved yet, so T/a.zip is not on disk: the name counts as taken because the line
    // for W/a.zip claimed it first.
    QTest::newRow("two folders, one name, keep both") << "two folders" << OnClash::KeepBoth
                                                      << "would move V/a.zip  >>>  T/a (1).zip";
    // T/a.zip exists and W/a.zip claims a (1).zip, which leaves a (2).zip for the one from V.
    QTest::newRow("name taken, then a second of it") << "taken twice" << OnClash::KeepBoth
                                                     << "would move V/a.zip  >>>  T/a (2).zip";
    // The files are dated 1700000000, in November 2023. W/a.zip claims T/2023/a.zip, so V/a.zip
    // gets the number although the folder does not exist.
    QTest::newRow("two folders, a date folder not made yet") << "date folder" << OnClash::KeepBoth
                                                             << "would move V/a.zip  >>>  T/2023/a (1).zip";
    // The opposite case: T/a.zip is still on disk during the preview, but an earlier rule would
    // have moved it on, so even Fail lets the second file have its name.
    QTest::newRow("the name left free by an earlier move") << "left free" << OnClash::Fail
                                                           << "would move V/a.zip  >>>  T/a.zip";
}

// One entry of each kind: its line, and afterwards everything where it was,
// and neither the journal nor the history written.
void TestPreview::eachEntryWithWhatTheNextSweepDoes()
{
    QFETCH(QString, entry);
    QFETCH(OnClash, onClash);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const std::string watch = madeFolder(root, "watch");
    std::string target = madeFolder(root, "target");
    const std::string history = root.filePath(QStringLiteral("state/history.sqlite")).toStdString();
    std::string name = "a.zip";
    // The folder whose line is compared at the end: W, or V in the rows with two watched folders.
    std::string checked = watch;
    watchedDirectories rules = {{{{"zip", target}}, watch}};
    if (entry == "two folders" || entry == "taken twice" || entry == "date folder" || entry == "left free") {
        checked = madeFolder(root, "second");
        writeBytes(checked + "/a.zip", "the second a");
        rules.push_back({{{"zip", target}}, checked});
        if (entry != "left free")
            writeBytes(watch + "/a.zip", "a");
    }
    if (entry == "taken twice") {
        writeBytes(target + "/a.zip", "the other a");
    } else if (entry == "date folder") {
        const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
        for (const std::string& folder : {watch, checked})
            QCOMPARE(utimensat(AT_FDCWD, (folder + "/a.zip").c_str(), old, 0), 0);
        // Only the rules get the pattern. target keeps the plain path, which the checks at the end
        // need.
        rules[0].folders[0].folder = rules[1].folders[0].folder = target + "/{year}";
    } else if (entry == "left free") {
        // The target is watched itself, swept first: its a.zip goes on before the second comes.
        writeBytes(target + "/a.zip", "moves on");
        rules.insert(rules.begin(), {{{"zip", madeFolder(root, "onwards")}}, target});
    }
    // Declared outside the branches so that the file is still open while the preview runs.
    std::unique_ptr<Writer> writer;
    if (entry == "free" || entry == "quiet" || entry == "in use")
        writeBytes(watch + "/a.zip", "a");
    if (entry == "taken") {
        writeBytes(watch + "/a.zip", "a");
        writeBytes(target + "/a.zip", "the other a");
    } else if (entry == "resting") {
        arriveByRename(root, watch + "/a.zip");
        struct stat st {};
        QCOMPARE(lstat((watch + "/a.zip").c_str(), &st), 0);
        // Counted from the change time, since the modification time was set back to 2023. The
        // quiet row fixes the clock the same way but writes its file in place, so only the manner
        // of arrival differs.
        RestClock::fix(wallTime(st.st_ctim) + 500ms);
    } else if (entry == "quiet") {
        struct stat st {};
        QCOMPARE(lstat((watch + "/a.zip").c_str(), &st), 0);
        RestClock::fix(wallTime(st.st_ctim) + 500ms);
    } else if (entry == "in use") {
        writer = std::make_unique<Writer>(watch + "/a.zip");
        QVERIFY(writer->isOpen());
    } else if (entry == "partial") {
        name = "a.zip.part";
        writeBytes(watch + "/a.zip.part", "half");
        // The rule matches any name, so the file cannot be staying for want of a rule.
        rules = {{{{"*", target}}, watch}};
    } else if (entry == "placeholder") {
        writeBytes(watch + "/a.zip", "");
        writeBytes(watch + "/a.zip.part", "half");
    } else if (entry == "kept") {
        name = "inner";
        QVERIFY(QDir().mkpath(QString::fromStdString(watch + "/inner")));
        rules = {{{{"*", watch + "/inner"}}, watch}};
        // The target is now the inner folder, so the snapshot and the checks below look there.
        target = watch + "/inner";
    } else if (entry == "excluded") {
        name = "a.torrent";
        writeBytes(watch + "/a.torrent", "t");
        rules = {{{{"!*.torrent", ""}, {"*", target}}, watch}};
    } else if (entry == "no rule") {
        name = "notes.txt";
        writeBytes(watch + "/notes.txt", "n");
    } else if (entry == "no target") {
        writeBytes(watch + "/a.zip", "a");
        rules = {{{{"zip", root.filePath(QStringLiteral("gone")).toStdString()}}, watch}};
    }
    // Taken after the whole setup and before the controller exists, so a difference later can only
    // come from the preview.
    const auto before = inodes(watch);
    const auto checkedBefore = inodes(checked);
    const auto targetBefore = inodes(target);
    SweepController controller(FileSystem::system(), nullptr);
    controller.setHistoryPath(history);
    QSignalSpy lines(&controller, &SweepController::moveLines);
    const std::vector<PreviewLine> preview = previewOf(controller, rules, onClash);

    // Word by word: a folder's random name may hold "T/" itself.
    QStringList words = expected.split(QLatin1Char(' '));
    // Only the letter is replaced and the slash stays: "T/a" becomes the target's path and "/a",
    // while "(1).zip", a word of its own, is left alone.
    const std::pair<const char*, std::string> folders[] = {{"W/", watch}, {"T/", target}, {"V/", checked}};
    for (QString& word : words)
        for (const auto& [letter, folder] : folders)
            if (word.startsWith(QLatin1String(letter)))
                word.replace(0, 1, QString::fromStdString(folder));
    // The split kept the empty words between double spaces, so joining restores the spacing around
    // ">>>" exactly.
    const QString text = words.join(QLatin1Char(' '));
    QStringList found;
    for (const PreviewLine& line : preview)
        if (line.entry == checked + "/" + name)
            found << QString::fromStdString(line.text);
    // Comparing lists also catches an entry with no line or with two.
    QCOMPARE(found, QStringList {text});
    QCOMPARE(inodes(watch), before);
    QCOMPARE(inodes(checked), checkedBefore);
    QVERIFY(!exists(target + "/2023"));
    QCOMPARE(inodes(target), targetBefore);
    QVERIFY(lines.isEmpty());
    QVERIFY(!QFile::exists(QString::fromStdString(history)));
}

// A folder of every kind of entry at once: the sweep right after the preview
// moves what it said would move, to the names it said, and leaves the rest.
void TestPreview::aSweepRightAfterAgrees()
{
    QTemporaryDir root;
    const std::string watch = madeFolder(root, "watch"), target = madeFolder(root, "target"),
                      texts = madeFolder(root, "texts");
    for (const char* file : {"a.zip", "b.zip", "c.txt", "d.zip.part", "e.jpg", ".hidden.zip"})
        writeBytes(watch + "/" + file, file);
    writeBytes(target + "/b.zip", "the other b");
    writeBytes(watch + "/f.txt", "in use");
    // Stays open to the end of the test, so f.txt is in use during the preview and during the
    // sweep.
    Writer writer(watch + "/f.txt");
    QVERIFY(writer.isOpen());
    QVERIFY(QDir().mkpath(QString::fromStdString(watch + "/folder.zip")));
    const watchedDirectories rules = {{{{"zip", target}, {"txt", texts}}, watch}};
    SweepController controller(FileSystem::system(), nullptr);
    const std::vector<PreviewLine> preview = previewOf(controller, rules, OnClash::KeepBoth);
    // Every entry gets a line, also those that stay.
    QCOMPARE(preview.size(), entries(watch).size());

    const auto [said, done] = sweepAfterPreview(controller, rules, preview, OnClash::KeepBoth);
    QCOMPARE(done, said);
    // Without this count two empty lists would agree and the test would pass with nothing moved.
    QCOMPARE(said.size(), size_t(5)); // a, b as b (1), c, .hidden, the folder
    for (const PreviewLine& line : preview)
        if (line.text.rfind("stays: ", 0) == 0)
            QVERIFY2(exists(line.entry), line.entry.c_str());
}

// Folders whose entries claim the same names in one target, and a date
// folder not made yet: each would-be name is the one the sweep then gives.
void TestPreview::aSweepRightAfterAgreesOnSharedNames()
{
    QTemporaryDir root;
    const std::string first = madeFolder(root, "first"), second = madeFolder(root, "second"),
                      target = madeFolder(root, "target");
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const std::string& folder : {first, second})
        for (const char* file : {"a.zip", "b.zip", "c.pdf"}) {
            // The content names its folder, so files of the same name differ.
            writeBytes(folder + "/" + file, QByteArray::fromStdString(folder + file));
            QCOMPARE(utimensat(AT_FDCWD, (folder + "/" + file).c_str(), old, 0), 0);
        }
    writeBytes(target + "/b.zip", "the other b");
    const watchedDirectories rules = {{{{"zip", target}, {"pdf", target + "/{year}"}}, first},
                                      {{{"zip", target}, {"pdf", target + "/{year}"}}, second}};
    SweepController controller(FileSystem::system(), nullptr);
    const std::vector<PreviewLine> preview = previewOf(controller, rules, OnClash::KeepBoth);
    const auto [said, done] = sweepAfterPreview(controller, rules, preview, OnClash::KeepBoth);
    QCOMPARE(done, said);
    // Three files from each of the two folders.
    QCOMPARE(said.size(), size_t(6));
    // Seven names for six moves, as b.zip was there before: the first folder's b becomes b
    // (1).zip, the second's b (2).zip.
    for (const char* name : {"a.zip", "a (1).zip", "b.zip", "b (1).zip", "b (2).zip", "2023/c.pdf", "2023/c (1).pdf"})
        QVERIFY2(exists(target + "/" + name), name);
}

// A QCoreApplication without a display is enough: it provides the event loop in which the spies
// wait.
QTEST_GUILESS_MAIN(TestPreview)
#include "tst_preview.moc"
