#include "model/WatchRules.h"
#include "platform/Text.h"

#include <QTest>

class TestText final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void equality_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("/home/u/Downloads") << QByteArray("/home/u/Downloads") << true;
        QTest::newRow("letter case") << QByteArray("/HOME/u/downloads") << QByteArray("/home/U/Downloads") << true;
        QTest::newRow("extension case") << QByteArray("ZIP") << QByteArray("zip") << true;
        QTest::newRow("accented letters fold") << QByteArray("/tmp/\xC3\x89t\xC3\xA9") << QByteArray("/tmp/\xC3\xA9T\xC3\x89")
                                               << true;
        QTest::newRow("prefix") << QByteArray("zip") << QByteArray("zipx") << false;
        QTest::newRow("trailing separator") << QByteArray("/a/") << QByteArray("/a") << false;
        QTest::newRow("two invalid names differ") << QByteArray("/tmp/\xFF") << QByteArray("/tmp/\xFE") << false;
        QTest::newRow("invalid name, ASCII case") << QByteArray("/TMP/\xFF") << QByteArray("/tmp/\xFF") << true;
        QTest::newRow("invalid against replacement char")
            << QByteArray("/tmp/\xFF") << QByteArray("/tmp/\xEF\xBF\xBD") << false;
    }
    void equality()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(textEquals(a.toStdString(), b.toStdString()), equal);
        QCOMPARE(AnsiCompareText(b.toStdString(), a.toStdString()) == 0, equal);
    }

    void rawBytesSurviveTheWidgets()
    {
        for (const std::string raw : {"/tmp/na\xFFme \xC3\xA9", "\xC0\x80 overlong", "\xED\xA0\x80 surrogate",
                                      "cut \xE2\x82", "\xF0\x9F\x98\x80 emoji", "\xF4\x90\x80\x80 too high", "\xEF\xBB\xBF byte-order mark"})
            QCOMPARE(fromQString(toQString(raw)), raw);
        QCOMPARE(toQString("\xC3\xA9t\xC3\xA9"), QStringLiteral("\u00e9t\u00e9"));
        QCOMPARE(fromQString(QStringLiteral("\u00e9")), std::string("\xC3\xA9"));
    }

    void modelFindsAndErases()
    {
        watchedDirectories list = {{{{"zip", "/z"}, {"*", "/all"}}, "/one"}, {{}, "/Two"}, {{}, "/three"}};
        QCOMPARE(findDirectory(list, "/TWO"), 1);
        QCOMPARE(findDirectory(list, "/four"), -1);
        QCOMPARE(findExtension(list[0].folders, "Zip"), 0);
        QCOMPARE(findExtension(list[0].folders, "*"), 1);
        QCOMPARE(findExtension(list[0].folders, "rar"), -1);
        eraseAt(list, 0);
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(list[0].directory, std::string("/Two"));
        QCOMPARE(list[1].directory, std::string("/three"));
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
