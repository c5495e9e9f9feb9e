#include "logs/LogLine.h"
#include "platform/Clock.h"

#include <QRegularExpression>
#include <QTest>

class TestLogLine final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void line_data();
    void line();
    void stampShape_data();
    void stampShape();
    void clockIsInjected();
    void buffer();
};

namespace {
const QDateTime sampleTime(QDate(2005, 8, 31), QTime(14, 3, 7));
QByteArray stamp() { return "[2005/08/31 14:03:07]  "; }
}

void TestLogLine::line_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray stamp = "[2005/08/31 14:03:07]  ";
    QTest::newRow("empty text keeps stamp and both blanks") << QByteArray() << stamp;
    QTest::newRow("plain text unchanged") << QByteArray("a.zip  >>>  b") << stamp + "a.zip  >>>  b";
    QTest::newRow("one separator stays") << QByteArray("/") << stamp + "/";
    QTest::newRow("two become one") << QByteArray("//") << stamp + "/";
    QTest::newRow("three become two") << QByteArray("///") << stamp + "//";
    QTest::newRow("four become two") << QByteArray("////") << stamp + "//";
    QTest::newRow("five become three") << QByteArray("/////") << stamp + "///";
    QTest::newRow("network path keeps one at its start")
        << QByteArray("//server/share/a.zip") << stamp + "/server/share/a.zip";
    QTest::newRow("folder ending in separator plus separator")
        << QByteArray("/dl//a.zip  >>>  /zips//a.zip") << stamp + "/dl/a.zip  >>>  /zips/a.zip";
    QTest::newRow("backslash is an ordinary character here") << QByteArray("a\\\\b") << stamp + "a\\\\b";
    QTest::newRow("bytes that are not UTF-8 pass through")
        << QByteArray("/dl/\xff\xfe.zip") << stamp + "/dl/\xff\xfe.zip";
}

void TestLogLine::line()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    const std::string line = formatLogLine(sampleTime, text.toStdString());
    QCOMPARE(QByteArray::fromStdString(line), expected);

    // The window's buffer builds the same line in place, between two others.
    LogLines lines;
    lines.append(logStamp(sampleTime), "//before//");
    lines.append(logStamp(sampleTime), text.toStdString());
    lines.append(logStamp(sampleTime), "after");
    QCOMPARE(QByteArray::fromStdString(std::string(lines.line(1))), expected);
    QCOMPARE(QByteArray::fromStdString(std::string(lines.text())),
             stamp() + "/before/\r\n" + expected + "\r\n" + stamp() + "after\r\n");
}

void TestLogLine::buffer()
{
    LogLines lines;
    QVERIFY(lines.empty());
    for (const char* text : {"ab", "", "abcdef", "abc", "\xff\xfe\r\n"})
        lines.append("", text);
    QCOMPARE(lines.size(), size_t(5));
    QCOMPARE(lines.line(1), std::string_view());
    QCOMPARE(lines.line(4), std::string_view("\xff\xfe\r\n")); // a line end inside a text stays in its line
    QCOMPARE(lines.longest(), size_t(2));
    lines.clear();
    QVERIFY(lines.empty());
    QCOMPARE(std::string(lines.text()), std::string());
    lines.append("", "x");
    QCOMPARE(lines.longest(), size_t(0));
    QCOMPARE(std::string(lines.text()), std::string("x\r\n"));
}

void TestLogLine::stampShape_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("midnight, leading zeros")
        << QDateTime(QDate(2024, 1, 2), QTime(0, 0, 0)) << QStringLiteral("[2024/01/02 00:00:00]");
    QTest::newRow("afternoon on the 24-hour clock, no fraction")
        << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)) << QStringLiteral("[1999/12/31 23:59:59]");
    QTest::newRow("one o'clock pm")
        << QDateTime(QDate(2010, 6, 15), QTime(13, 5, 9)) << QStringLiteral("[2010/06/15 13:05:09]");
}

void TestLogLine::stampShape()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, stamp);
    const QString line = QString::fromStdString(formatLogLine(time, "x"));
    QCOMPARE(line, stamp + QStringLiteral("  x"));
}

void TestLogLine::clockIsInjected()
{
    Clock::setSource([] { return sampleTime; });
    QCOMPARE(Clock::now(), sampleTime);
    Clock::setSource({});
    const QString line = QString::fromStdString(formatLogLine(Clock::now(), ""));
    static const QRegularExpression shape(QStringLiteral(R"(^\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\]  $)"));
    QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    QVERIFY(Clock::now() != sampleTime);
}

QTEST_GUILESS_MAIN(TestLogLine)
#include "tst_logline.moc"
