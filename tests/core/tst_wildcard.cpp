// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/text/Wildcard.h"

#include <QRandomGenerator>
#include <QTest>

// Tests wildcardMatch with a table of patterns and names, then with generated byte strings. The
// table fixes the rules for dots, stars, question marks, case folding and invalid UTF-8. The
// generated names have no expected values; they are checked against properties that must hold for
// any name, with appendFoldedCase supplying the folded form.
class TestWildcard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void match_data();
    void match();
    void anyBytes();
};

void TestWildcard::match_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("expected");

    QTest::newRow("extension") << QByteArray("*.zip") << QByteArray("setup.zip") << true;
    QTest::newRow("extension, other case") << QByteArray("*.zip") << QByteArray("SETUP.ZiP") << true;
    QTest::newRow("pattern in capitals") << QByteArray("*.ZIP") << QByteArray("setup.zip") << true;
    QTest::newRow("longer extension") << QByteArray("*.zip") << QByteArray("setup.zipx") << false;
    QTest::newRow("inner extension") << QByteArray("*.zip") << QByteArray("setup.zip.txt") << false;
    QTest::newRow("last of two") << QByteArray("*.gz") << QByteArray("a.tar.gz") << true;
    QTest::newRow("two-part extension") << QByteArray("*.tar.gz") << QByteArray("a.TAR.gz") << true;
    QTest::newRow("hidden file") << QByteArray("*.zip") << QByteArray(".zip") << true;
    // The star may stand for nothing, as in ".zip", but the dot of the pattern has to be in the
    // name.
    QTest::newRow("no dot") << QByteArray("*.zip") << QByteArray("zip") << false;
    QTest::newRow("every entry: plain") << QByteArray("*.*") << QByteArray("a.b") << true;
    // "*.*" is an exception to that: it fits every name, with or without a dot.
    QTest::newRow("every entry: no dot") << QByteArray("*.*") << QByteArray("README") << true;
    QTest::newRow("every entry: hidden") << QByteArray("*.*") << QByteArray(".config") << true;
    // A closing ".*" may be missing from the name altogether, but the stem must still end there,
    // so "food" does not fit.
    QTest::newRow("dot-star without a dot") << QByteArray("foo.*") << QByteArray("FOO") << true;
    QTest::newRow("dot-star, other stem") << QByteArray("foo.*") << QByteArray("food") << false;
    QTest::newRow("dot-star with a dot") << QByteArray("foo.*") << QByteArray("foo.bar") << true;
    // A closing dot after the star asks for a name without any dot.
    QTest::newRow("star-dot: no dot") << QByteArray("*.") << QByteArray("Makefile") << true;
    QTest::newRow("star-dot: a dot") << QByteArray("*.") << QByteArray("a.b") << false;
    QTest::newRow("question mark") << QByteArray("*.t?r") << QByteArray("a.tar") << true;
    QTest::newRow("question mark needs one") << QByteArray("*.t?r") << QByteArray("a.tr") << false;
    // A question mark takes a whole character: C3 A4 is one letter, though two bytes.
    QTest::newRow("question mark, a letter of two bytes") << QByteArray("*.t?r") << QByteArray("a.t\xc3\xa4r") << true;
    QTest::newRow("star inside") << QByteArray("*.z*p") << QByteArray("a.zzzip") << true;
    // The second star first takes "XaY" and the b fits, but then the dot meets another b. The
    // match has to go back and let the star take "XaYb".
    QTest::newRow("star needs backtracking") << QByteArray("*a*b.zip") << QByteArray("aXaYbb.zip") << true;
    QTest::newRow("star in the name is a letter") << QByteArray("a.zip") << QByteArray("*.zip") << false;
    QTest::newRow("umlaut folded") << QByteArray("*.\xc3\x84\xc3\x96") << QByteArray("x.\xc3\xa4\xc3\xb6") << true;
    QTest::newRow("Cyrillic folded") << QByteArray("*.\xd0\x94") << QByteArray("x.\xd0\xb4") << true;
    QTest::newRow("Kelvin sign is a k") << QByteArray("*.kb") << QByteArray("x.\xe2\x84\xaa" "b") << true;
    QTest::newRow("invalid byte fits star") << QByteArray("*.zip") << QByteArray("\xff\xfe.zip") << true;
    QTest::newRow("invalid byte matches itself") << QByteArray("*.\xff") << QByteArray("a.\xff") << true;
    QTest::newRow("invalid bytes differ") << QByteArray("*.\xff") << QByteArray("a.\xfe") << false;
    QTest::newRow("truncated sequence") << QByteArray("*.\xc3") << QByteArray("a.\xc3") << true;
    // The lone C3 must not fit the first half of a valid two-byte letter.
    QTest::newRow("truncated is not the letter") << QByteArray("*.\xc3") << QByteArray("a.\xc3\xa4") << false;
    QTest::newRow("overlong slash is no slash") << QByteArray("*.\xc0\xaf") << QByteArray("a./") << false;
}

void TestWildcard::match()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, name);
    QFETCH(bool, expected);
    QCOMPARE(wildcardMatch(pattern.toStdString(), name.toStdString()), expected);
}

// Random bytes: never a crash, every name fits "*", and a name without
// wildcards fits itself and its own folded form.
void TestWildcard::anyBytes()
{
    // The fixed seed gives the same names on every run, so a failure can be repeated.
    QRandomGenerator random(4711);
    for (int round = 0; round < 2000; ++round) {
        // The upper bound is exclusive: names have 1 to 11 bytes and are never empty.
        std::string name(size_t(random.bounded(1, 12)), '\0');
        for (char& c : name) {
            // Neither * nor ? is among the choices, so a name used as a pattern stands for itself.
            // Lead and continuation bytes are mixed so that both whole and broken sequences turn
            // up.
            const char choices[] = {'a', 'Z', '.', char(0xc3), char(0xa4), char(0xe2), char(0x84), char(0xaa),
                                    char(0xf0), char(0x9f), char(0xff), char(0x80)};
            c = choices[random.bounded(int(sizeof choices))];
        }
        QVERIFY(wildcardMatch("*", name));
        QVERIFY(wildcardMatch("*.*", name));
        QVERIFY2(wildcardMatch(name, name), name.c_str());
        // appendFoldedCase adds to its target, so each round needs a fresh string.
        std::string folded;
        appendFoldedCase(name, folded);
        // Folding can change the length in bytes, so both directions are tried, with the folded
        // form as the pattern and then as the name.
        QVERIFY2(wildcardMatch(folded, name), name.c_str());
        QVERIFY2(wildcardMatch(name, folded), name.c_str());
    }
}

QTEST_GUILESS_MAIN(TestWildcard)
#include "tst_wildcard.moc"
