// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/WatchRules.h"
#include "platform/text/Text.h"
#include "platform/text/Wildcard.h"

#include <QTest>

// Checks text comparison, the passage of raw bytes through QString, and lookups in the
// watched-directory list. A table of byte pairs drives one function that puts each row through
// sameFileType, foldedCase, wildcardMatch and samePath, so a change to one that leaves the others
// behind shows up as a failed row. The remaining tests carry their own data, and no state passes
// between the functions. Non-ASCII input is spelled as UTF-8 bytes in hex, which lets broken
// sequences stand beside valid ones.
class TestText final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The comparison of file types, the index key and the wildcard are one rule:
    // every row must come out the same in all of them, both ways round.
    // Paths are the other rule: equal only when their bytes are.
    void oneRuleForFileTypes_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("sameType");
        QTest::newRow("same") << QByteArray("zip") << QByteArray("zip") << true;
        QTest::newRow("ASCII case") << QByteArray("ZIP") << QByteArray("zIp") << true;
        QTest::newRow("ASCII path case") << QByteArray("/Down/Setup.ZIP") << QByteArray("/down/setup.zip") << true;
        QTest::newRow("prefix") << QByteArray("zip") << QByteArray("zipx") << false;
        QTest::newRow("trailing separator") << QByteArray("/a/") << QByteArray("/a") << false;
        QTest::newRow("empty") << QByteArray("") << QByteArray("") << true;
        QTest::newRow("accented letters") << QByteArray("\xC3\x89t\xC3\xA9") << QByteArray("\xC3\xA9T\xC3\x89") << true;
        QTest::newRow("Cyrillic") << QByteArray("\xD0\x94") << QByteArray("\xD0\xB4") << true;
        // Simple folding maps one character to one: sharp s is not "ss".
        QTest::newRow("Strasse is not STRASSE") << QByteArray("Stra\xC3\x9F" "e") << QByteArray("STRASSE") << false;
        // The literals are split because a hex escape takes in every hex digit that follows:
        // unsplit, the E after \x9E would become part of the escape.
        QTest::newRow("capital sharp s") << QByteArray("STRA\xE1\xBA\x9E" "E") << QByteArray("stra\xC3\x9F" "e") << true;
        QTest::newRow("Greek sigma") << QByteArray("\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3")
                                     << QByteArray("\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x83") << true;
        QTest::newRow("Greek final sigma") << QByteArray("\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82")
                                           << QByteArray("\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3") << true;
        QTest::newRow("Turkish dotless i is not I") << QByteArray("\xC4\xB1") << QByteArray("I") << false;
        QTest::newRow("Turkish dotless i is not i") << QByteArray("\xC4\xB1") << QByteArray("i") << false;
        // Simple folding has no entry that turns U+0130 into a plain i, so the letter equals only
        // itself.
        QTest::newRow("Turkish dotted I is not i") << QByteArray("\xC4\xB0") << QByteArray("i") << false;
        // The Kelvin sign takes three bytes and k takes one, so 4 bytes equal 2 here: a comparison
        // must not give up because the lengths differ.
        QTest::newRow("Kelvin sign is k") << QByteArray("\xE2\x84\xAA" "b") << QByteArray("kB") << true;
        QTest::newRow("invalid bytes, ASCII case") << QByteArray("\xFFZIP") << QByteArray("\xFFzip") << true;
        QTest::newRow("two invalid bytes differ") << QByteArray("/tmp/\xFF") << QByteArray("/tmp/\xFE") << false;
        QTest::newRow("invalid byte is not the replacement character")
            << QByteArray("/tmp/\xFF") << QByteArray("/tmp/\xEF\xBF\xBD") << false;
        // The first C3 has no continuation byte and stands alone. Decoding has to resume at the
        // very next byte, or the C3 84 after it would not be folded to C3 A4.
        QTest::newRow("invalid byte beside a folded letter") << QByteArray("\xC3\xC3\x84") << QByteArray("\xC3\xC3\xA4")
                                                             << true;
        QTest::newRow("cut sequence is not its letter") << QByteArray("/d/\xC3") << QByteArray("/d/\xC3\x83") << false;
        // C0 AF would come out as 2F, the slash, if a decoder accepted sequences longer than
        // needed.
        QTest::newRow("overlong slash is no slash") << QByteArray("\xC0\xAF") << QByteArray("/") << false;
    }
    void oneRuleForFileTypes()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, sameType);
        const std::string x = a.toStdString();
        const std::string y = b.toStdString();
        QCOMPARE(sameFileType(x, y), sameType);
        QCOMPARE(sameFileType(y, x), sameType);
        QCOMPARE(foldedCase(x) == foldedCase(y), sameType);
        // No row holds * or ?, so a match against the whole pattern amounts to equality under
        // folding.
        QCOMPARE(wildcardMatch(x, y), sameType);
        QCOMPARE(wildcardMatch(y, x), sameType);
        // The usual pattern of a rule, taken by the wildcard's quicker road where it can.
        QCOMPARE(wildcardMatch("*." + x, "name." + y), sameType);
        QCOMPARE(wildcardMatch("*." + y, "name." + x), sameType);
        // Paths take their expected value from the raw bytes instead of the column: "ZIP" and
        // "zIp" are one file type but two paths.
        QCOMPARE(samePath(x, y), a == b);
    }

    void rawBytesSurviveTheWidgets()
    {
        // An ordinary UTF-8 decoder replaces the broken sequences with U+FFFD and may drop the
        // byte-order mark. Either would change a file's name on its way through a widget, so the
        // round trip must give back the exact bytes.
        for (const std::string raw : {"/tmp/na\xFFme \xC3\xA9", "\xC0\x80 overlong", "\xED\xA0\x80 surrogate",
                                      "cut \xE2\x82", "\xF0\x9F\x98\x80 emoji", "\xF4\x90\x80\x80 too high", "\xEF\xBB\xBF byte-order mark"})
            QCOMPARE(fromQString(toQString(raw)), raw);
        // Valid text must also become its real characters; a conversion that merely escaped every
        // high byte would pass the loop above.
        QCOMPARE(toQString("\xC3\xA9t\xC3\xA9"), QStringLiteral("\u00e9t\u00e9"));
        QCOMPARE(fromQString(QStringLiteral("\u00e9")), std::string("\xC3\xA9"));
    }

    void modelFindsAndErases()
    {
        watchedDirectories list = {{{{"zip", "/z"}, {"*", "/all"}}, "/one"}, {{}, "/Two"}, {{}, "/three"}, {{}, "/two"}};
        QCOMPARE(findDirectory(list, "/Two"), 1);
        // "/Two" at 1 and "/two" at 3 differ only in case, so a search that ignored case would
        // stop too early.
        QCOMPARE(findDirectory(list, "/two"), 3);
        QCOMPARE(findDirectory(list, "/TWO"), -1);
        QCOMPARE(findDirectory(list, "/four"), -1);
        QCOMPARE(findExtension(list[0].folders, "Zip"), 0);
        QCOMPARE(findExtension(list[0].folders, "*"), 1);
        // The "*" entry is looked up as a key, not applied as a pattern, so it does not answer for
        // "rar".
        QCOMPARE(findExtension(list[0].folders, "rar"), -1);
        eraseAt(list, 0);
        QCOMPARE(list.size(), size_t(3));
        QCOMPARE(list[0].directory, std::string("/Two"));
        QCOMPARE(list[1].directory, std::string("/three"));
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
