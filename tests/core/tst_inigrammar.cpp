// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/IniGrammar.h"
#include "model/Settings.h"

#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>
#include <string>

// What the editing handlers accept must come back unchanged from the settings
// file, and what they refuse is what the file would change or not write at all.
class TestIniGrammar final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the function with the _data suffix first to fill a table, then calls its
    // partner once for each row.
    void extension_data();
    void extension();
    void path_data();
    void path();
};

namespace {

// Saves one rule and reads it back.
moveFolder roundTrip(const std::string& directory, const std::string& extension, const std::string& folder)
{
    // Each call gets its own folder, so a file written for one row can never be read back for
    // another.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("tavrel.ini")).toStdString();
    watchedDirectories saved(1);
    saved[0].directory = directory;
    saved[0].folders.push_back({extension, folder});
    try {
        saveSettingsFile(path, Options(), saved);
    } catch (const std::runtime_error&) {
        // Neither marker equals a text in the tables, so a refused save and a lost rule both
        // compare as changed in the callers.
        return {"<refused>", "<refused>"};
    }
    Options options;
    watchedDirectories loaded;
    loadSettingsFile(path, options, loaded);
    // The directory is compared here because only the inner rule is returned; a section name that
    // changed on the way therefore ends as lost.
    if (loaded.size() != 1 || loaded[0].directory != directory || loaded[0].folders.size() != 1)
        return {"<lost>", "<lost>"};
    return loaded[0].folders[0];
}

} // namespace

void TestIniGrammar::extension_data()
{
    QTest::addColumn<QByteArray>("extension");
    QTest::addColumn<bool>("storable");

    QTest::newRow("zip") << QByteArray("zip") << true;
    QTest::newRow("star") << QByteArray("*") << true;
    QTest::newRow("leading dot") << QByteArray(".zip") << true;
    QTest::newRow("inner blank") << QByteArray("tar gz") << true;
    QTest::newRow("inner bracket and semicolon") << QByteArray("a[b;c]") << true;
    // The UTF-8 bytes of "été", five in all; the t is no hex digit, so it ends the escape before
    // it.
    QTest::newRow("accented") << QByteArray("\xC3\xA9t\xC3\xA9") << true;
    QTest::newRow("equals sign") << QByteArray("a=b") << false;
    QTest::newRow("opens a section") << QByteArray("[zip]") << false;
    QTest::newRow("a comment") << QByteArray(";zip") << false;
    QTest::newRow("leading blank") << QByteArray(" zip") << false;
    QTest::newRow("trailing tab") << QByteArray("zip\t") << false;
    QTest::newRow("blanks only") << QByteArray("   ") << false;
    QTest::newRow("line feed") << QByteArray("z\nip") << false;
    QTest::newRow("carriage return") << QByteArray("zip\r") << false;
    // The length is given because the constructor would otherwise stop at the NUL and test a plain
    // "z" instead of four bytes.
    QTest::newRow("NUL") << QByteArray("z\0ip", 4) << false;
}

void TestIniGrammar::extension()
{
    QFETCH(QByteArray, extension);
    QFETCH(bool, storable);
    const std::string text = extension.toStdString();
    // An empty problem text means accepted, so the handler's verdict must agree with the row
    // before the file is tried at all.
    QCOMPARE(IniGrammar::extensionProblem(text).empty(), storable);
    // A carriage return inside a key happens to survive our reader; it is refused
    // anyway, as most readers and editors take it for a line break.
    if (storable)
        QCOMPARE(roundTrip("/watched", text, "/target").extension, text);
    else if (!extension.contains('\r'))
        QVERIFY(roundTrip("/watched", text, "/target").extension != text);
}

void TestIniGrammar::path_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("storable");

    QTest::newRow("plain") << QByteArray("/home/user/Downloads") << true;
    QTest::newRow("brackets, equals, semicolon") << QByteArray("/a]b/[c=d;e") << true;
    QTest::newRow("inner blank") << QByteArray("/my files") << true;
    QTest::newRow("trailing blank") << QByteArray("/downloads ") << false;
    QTest::newRow("line feed") << QByteArray("/down\nloads") << false;
    QTest::newRow("carriage return at end") << QByteArray("/downloads\r") << false;
}

void TestIniGrammar::path()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, storable);
    const std::string text = path.toStdString();
    QCOMPARE(IniGrammar::pathProblem(text).empty(), storable);
    // The same text as watched directory and as target.
    const moveFolder asTarget = roundTrip("/watched", "zip", text);
    // Here the tested text becomes the section name, where brackets matter, while above it was the
    // value after the equals sign.
    const moveFolder asWatched = roundTrip(text, "zip", "/target");
    // A storable path has to survive in both roles, while for a refused one it is enough that
    // either role fails. The second half compares "/target" because roundTrip has already checked
    // the directory.
    QCOMPARE(asTarget.folder == text && asWatched.folder == "/target", storable);
}

QTEST_GUILESS_MAIN(TestIniGrammar)
#include "tst_inigrammar.moc"
