// SPDX-License-Identifier: GPL-3.0-or-later
#include "editing/RuleCompare.h"

#include <QTest>
#include <string>

class TestRuleCompare final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void compare_data();
    void compare();
};

void TestRuleCompare::compare_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("sign");

    QTest::newRow("abc before ABD") << QByteArray("abc") << QByteArray("ABD") << -1;
    QTest::newRow("ABD after abc") << QByteArray("ABD") << QByteArray("abc") << 1;
    QTest::newRow("prefix first") << QByteArray("abc") << QByteArray("abcd") << -1;
    QTest::newRow("longer after prefix") << QByteArray("abcd") << QByteArray("abc") << 1;
    QTest::newRow("empty first") << QByteArray("") << QByteArray("a") << -1;
    QTest::newRow("both empty") << QByteArray("") << QByteArray("") << 0;
    QTest::newRow("Zip level zip") << QByteArray("Zip") << QByteArray("zip") << 0;
    QTest::newRow("case decides nothing") << QByteArray("ZIP") << QByteArray("zip") << 0;
    // Folding goes to upper case: 'a' (as 'A', 0x41) comes before '_' (0x5F) and '['.
    QTest::newRow("folded to upper") << QByteArray("a") << QByteArray("_") << -1;
    // '[' is 0x5B, just above 'Z' at 0x5A, so it sorts after the folded 'z'. Folding to lower case
    // would turn this row round, as 'z' is 0x7A.
    QTest::newRow("bracket after letters") << QByteArray("[x") << QByteArray("zzz") << 1;
    // é is C3 A9, É is C3 89 in UTF-8: not folded, so they differ.
    QTest::newRow("accent not folded") << QByteArray("\xC3\xA9") << QByteArray("\xC3\x89") << 1;
    // Bytes count as 0..255: a byte above 127 sorts after every letter.
    QTest::newRow("high byte unsigned") << QByteArray("\xC3\xA9") << QByteArray("z") << 1;
    // '*' is 0x2A and '.' is 0x2E.
    QTest::newRow("star first") << QByteArray("*") << QByteArray(".zip") << -1;
}

void TestRuleCompare::compare()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, sign);
    const int result = compareRuleText(std::string(first.constData(), size_t(first.size())),
                                       std::string(second.constData(), size_t(second.size())));
    // Only the sign counts: a result of 32 becomes 1 - 0 = 1, and -5 becomes 0 - 1 = -1.
    QCOMPARE((result > 0) - (result < 0), sign);
}

QTEST_GUILESS_MAIN(TestRuleCompare)
#include "tst_rulecompare.moc"
