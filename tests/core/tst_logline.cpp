// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/LogLine.h"
#include "platform/Clock.h"

#include <QRegularExpression>
#include <QTest>

// Checks how LogLines turns a stamp and a text into one displayed line: doubled separators
// collapsed, control and format characters escaped, other bytes left alone. Most tests take rows
// from their _data twin and send the text through storedLine, which also checks the neighbouring
// lines and the saved CR LF text. The named-line test instead builds the same lines in two ways,
// from frames and names and from plain text, and compares the two buffers. The last tests cover
// the stamp's format and the replaceable clock, which is process-wide state and has to be reset
// after use.
class TestLogLine final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a test with its rows by name alone: line_data fills the table, then line runs
    // once for each row. Rename the two together.
    void line_data();
    void line();
    void escapes_data();
    void escapes();
    void escapesAtEveryPlace_data();
    void escapesAtEveryPlace();
    void longest_data();
    void longest();
    void stampShape_data();
    void stampShape();
    void clockIsInjected();
    void buffer();
    void namedLines_data();
    void namedLines();
};

namespace {
const QDateTime sampleTime(QDate(2005, 8, 31), QTime(14, 3, 7));
// Written out instead of calling logStamp, so a change in the stamp's format shows as a mismatch.
// The two blanks at the end belong to the stamp.
QByteArray stamp() { return "[2005/08/31 14:03:07]  "; }

// The line the buffer holds for text, built between two others.
QByteArray storedLine(const QByteArray& text)
{
    LogLines lines;
    lines.append(logStamp(sampleTime), "//before//");
    lines.append(logStamp(sampleTime), text.toStdString());
    lines.append(logStamp(sampleTime), "after");
    const QByteArray line = QByteArray::fromStdString(std::string(lines.line(1)));
    // The saved text is the same lines, each with one CR LF.
    [&] {
        // QCOMPARE leaves its function with a plain return, which a function returning a
        // QByteArray cannot have, hence the lambda. A failure here leaves only the lambda but
        // still marks the test as failed.
        QCOMPARE(lines.size(), size_t(3));
        QCOMPARE(QByteArray::fromStdString(std::string(lines.text())),
                 stamp() + "/before/\r\n" + line + "\r\n" + stamp() + "after\r\n");
    }();
    return line;
}
} // namespace

void TestLogLine::line_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray stamp = "[2005/08/31 14:03:07]  ";
    QTest::newRow("empty text keeps stamp and both blanks") << QByteArray() << stamp;
    QTest::newRow("plain text unchanged") << QByteArray("a.zip  >>>  b") << stamp + "a.zip  >>>  b";
    QTest::newRow("one separator stays") << QByteArray("/") << stamp + "/";
    QTest::newRow("two become one") << QByteArray("//") << stamp + "/";
    // Pairs are taken from the left and the result is not scanned again, so n separators become n
    // / 2 rounded up: three are one pair and a single, giving two; five are two pairs and a
    // single, giving three.
    QTest::newRow("three become two") << QByteArray("///") << stamp + "//";
    QTest::newRow("four become two") << QByteArray("////") << stamp + "//";
    QTest::newRow("five become three") << QByteArray("/////") << stamp + "///";
    QTest::newRow("network path keeps one at its start")
        << QByteArray("//server/share/a.zip") << stamp + "/server/share/a.zip";
    QTest::newRow("folder ending in separator plus separator")
        << QByteArray("/dl//a.zip  >>>  /zips//a.zip") << stamp + "/dl/a.zip  >>>  /zips/a.zip";
    QTest::newRow("pair after a lone separator") << QByteArray("/a//b") << stamp + "/a/b";
    // In bytes, the text is a, two backslashes, b, and the line shows a, four backslashes, b.
    // Collapsing them as if they were separators would leave fewer instead.
    QTest::newRow("backslashes are doubled, never taken for separators") << QByteArray("a\\\\b") << stamp + "a\\\\\\\\b";
    QTest::newRow("bytes that are not UTF-8 pass through")
        << QByteArray("/dl/\xff\xfe.zip") << stamp + "/dl/\xff\xfe.zip";
    // Lines are searched for a pair several bytes at a time: a pair at any
    // place of those bytes, across their edge too, and the last two bytes.
    for (int before = 0; before < 18; ++before)
        QTest::addRow("pair after %d more bytes", before)
            << QByteArray("x").repeated(before) + "/a//b" << stamp + QByteArray("x").repeated(before) + "/a/b";
    // The pair takes offsets 15 and 16 of 17 bytes, with nothing behind it, so a search that stops
    // one byte early would miss it.
    QTest::newRow("pair at the very end") << QByteArray("/downloads/zips//") << stamp + "/downloads/zips/";
}

void TestLogLine::line()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(storedLine(text), expected);
}

// A file name may hold any byte but "/" and NUL: nothing in it may start a
// line of its own or turn the line around, in the window or in a saved log.
void TestLogLine::escapes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    // Left raw, the line feed would put the rest of the name on a line of its own that looks like
    // a genuine stamped entry.
    QTest::newRow("line feed forges a line") << QByteArray("a\n[2005/08/31 14:03:07]  b")
                                             << QByteArray("a\\n[2005/08/31 14:03:07]  b");
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray("a\\r\\nb");
    QTest::newRow("tab") << QByteArray("a\tb") << QByteArray("a\\tb");
    QTest::newRow("terminal escape") << QByteArray("\x1b[31mred") << QByteArray("\\x1b[31mred");
    QTest::newRow("other C0 controls and DEL")
        << QByteArray("\x01\x07\x08\x0b\x0c\x1f\x7f", 7) << QByteArray("\\x01\\x07\\x08\\x0b\\x0c\\x1f\\x7f");
    // The length is given because the constructor would otherwise stop at the NUL and test only
    // "a".
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    QTest::newRow("right-to-left override turns the name around")
        << QByteArray("a\u202Etxt.exe") << QByteArray("a\\u202etxt.exe");
    QTest::newRow("every embedding and override")
        << QByteArray("\u202A\u202B\u202C\u202D\u202E") << QByteArray("\\u202a\\u202b\\u202c\\u202d\\u202e");
    QTest::newRow("every isolate") << QByteArray("\u2066\u2067\u2068\u2069")
                                   << QByteArray("\\u2066\\u2067\\u2068\\u2069");
    QTest::newRow("marks") << QByteArray("\u200E\u200F\u061C") << QByteArray("\\u200e\\u200f\\u061c");
    QTest::newRow("line and paragraph separators, next line")
        << QByteArray("a\u2028b\u2029c\u0085d") << QByteArray("a\\u2028b\\u2029c\\u0085d");
    QTest::newRow("other C1 controls") << QByteArray("\u0080\u009b\u009f") << QByteArray("\\u0080\\u009b\\u009f");
    // Doubling keeps a typed-out escape apart from a real one: a name holding the four characters
    // \x1b shows two backslashes, while the escape character itself shows one.
    QTest::newRow("backslashes are doubled")
        << QByteArray("C:\\new\\table\\x1b") << QByteArray("C:\\\\new\\\\table\\\\x1b");
    QTest::newRow("invisible format characters")
        << QByteArray("d\u200b\ufeff\u00ad\u2060\u200c\u200d\u2064\u206a.pdf")
        << QByteArray("d\\u200b\\ufeff\\u00ad\\u2060\\u200c\\u200d\\u2064\\u206a.pdf");
    // Code points that do not fit four hex digits take a capital U and eight digits, so a reader
    // knows from the letter how many digits follow.
    QTest::newRow("format characters beyond the first plane") << QByteArray("a\U000E0041\U0001D173b")
                                                              << QByteArray("a\\U000e0041\\U0001d173b");
    QTest::newRow("Arabic and Syriac format characters")
        << QByteArray("\u0600\u06DD\u070F\u180E") << QByteArray("\\u0600\\u06dd\\u070f\\u180e");
    // Each range must end exactly where it should: U+00AC and U+00AE stand on either side of the
    // soft hyphen, U+2027 just before the line separator, U+202F just after the right-to-left
    // override.
    QTest::newRow("neighbours of the escaped characters stay")
        << QByteArray("\u00a0\u00ac\u00ae\u2027\u202F\u2065\u061B\u061D\u05D0\u0627\ufefe\U0001F600\U000E0100")
        << QByteArray("\u00a0\u00ac\u00ae\u2027\u202F\u2065\u061B\u061D\u05D0\u0627\ufefe\U0001F600\U000E0100");
    // The first two bytes begin a three-byte character that the line feed breaks off. The broken
    // start must not swallow the line feed, and the complete override that follows must still be
    // recognised.
    QTest::newRow("invalid UTF-8 stays, a control beside it is escaped")
        << QByteArray("\xe2\x80\n\xe2\x80\xae\xff\xc2") << QByteArray("\xe2\x80\\n\\u202e\xff\xc2");
    QTest::newRow("half a bidirectional control at the end stays") << QByteArray("a\xe2\x80") << QByteArray("a\xe2\x80");
    // The escaped line feed stands between the first separator and the two after it, so only those
    // two form a pair.
    QTest::newRow("escapes meet separators") << QByteArray("/dl/\n//x") << QByteArray("/dl/\\n/x");
}

void TestLogLine::escapes()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    const QByteArray line = storedLine(name);
    QCOMPARE(line, stamp() + shown);
    // Holds for whatever the row expects: a raw line end in a stored line would split it in the
    // saved text.
    QVERIFY(!line.contains('\n') && !line.contains('\r'));
}

// Plain bytes are passed over several at a time: a character to escape is
// found wherever it falls among them, at a word's edge or across one.
void TestLogLine::escapesAtEveryPlace_data()
{
    QTest::addColumn<QByteArray>("character");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("line feed") << QByteArray("\n") << QByteArray("\\n");
    // The length of 1 is needed here too, since a lone NUL would otherwise give an empty array.
    QTest::newRow("the lowest control") << QByteArray("\0", 1) << QByteArray("\\x00");
    QTest::newRow("the highest control") << QByteArray("\x1f") << QByteArray("\\x1f");
    QTest::newRow("DEL") << QByteArray("\x7f") << QByteArray("\\x7f");
    QTest::newRow("backslash") << QByteArray("\\") << QByteArray("\\\\");
    QTest::newRow("right-to-left override") << QByteArray("\u202E") << QByteArray("\\u202e");
    QTest::newRow("next line") << QByteArray("\u0085") << QByteArray("\\u0085");
    QTest::newRow("a letter beyond ASCII stays") << QByteArray("\u00e9") << QByteArray("\u00e9");
    // The printable neighbours of the escaped ranges: space is 0x20, just above the highest
    // control 0x1f, and tilde is 0x7e, just below DEL at 0x7f.
    QTest::newRow("space and tilde stay") << QByteArray(" ~") << QByteArray(" ~");
}

void TestLogLine::escapesAtEveryPlace()
{
    QFETCH(QByteArray, character);
    QFETCH(QByteArray, shown);
    // Holds no backslash and no doubled separator, so the inserted character is the one thing that
    // can change.
    const QByteArray plain = "/home/user/Downloads/a-rather-long-name";
    // The bound is inclusive: the last round puts the character behind the whole name, where no
    // plain byte follows.
    for (int at = 0; at <= plain.size(); ++at) {
        const QByteArray name = plain.left(at) + character + plain.mid(at);
        QCOMPARE(storedLine(name), stamp() + plain.left(at) + shown + plain.mid(at));
    }
}

void TestLogLine::longest_data()
{
    // A negative length stands for that many escape characters instead of plain letters.
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<int>("longest");
    QTest::newRow("longer line comes last after the longest") << QList<int>{5, 200, 4} << 1;
    QTest::newRow("longest last") << QList<int>{5, 200, 4, 300} << 3;
    QTest::newRow("growing") << QList<int>{1, 2, 3} << 2;
    QTest::newRow("shrinking") << QList<int>{3, 2, 1} << 0;
    QTest::newRow("tie keeps the first") << QList<int>{7, 9, 9, 2} << 1;
    QTest::newRow("one empty line") << QList<int>{0} << 0;
    QTest::newRow("longest right after the last longest") << QList<int>{200, 201, 3} << 1;
    // Three escape characters are shown as \x1b each, 12 bytes in all, which beats the 5 plain
    // letters.
    QTest::newRow("an escape counts as what is shown") << QList<int>{-3, 5} << 0;
}

void TestLogLine::longest()
{
    QFETCH(QList<int>, lengths);
    QFETCH(int, longest);
    LogLines lines;
    for (int length : lengths)
        lines.append("", length >= 0 ? std::string(size_t(length), 'x') : std::string(size_t(-length), '\x1b'));
    QCOMPARE(lines.longest(), size_t(longest));
    // Measured again from the finished lines, so the index is checked against what the buffer
    // really holds and not only against the row.
    size_t widest = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        widest = std::max(widest, lines.line(i).size());
    QCOMPARE(lines.line(lines.longest()).size(), widest);
}

void TestLogLine::buffer()
{
    LogLines lines;
    QVERIFY(lines.empty());
    for (const char* text : {"ab", "", "abcdef", "abc", "\xff\xfe\r\n"})
        lines.append("", text);
    QCOMPARE(lines.size(), size_t(5));
    QCOMPARE(lines.line(1), std::string());
    QCOMPARE(lines.line(4), std::string("\xff\xfe\\r\\n")); // a line end inside a text stays in its line
    // The last line is a tie: two raw bytes and two escapes of two characters make 6 bytes, as
    // many as "abcdef", and the earlier line keeps its place.
    QCOMPARE(lines.longest(), size_t(2));
    lines.clear();
    QVERIFY(lines.empty());
    QCOMPARE(std::string(lines.text()), std::string());
    lines.append("", "x");
    // Clearing must forget the old longest line too. Were its length of 6 kept, the one-byte line
    // could not take its place.
    QCOMPARE(lines.longest(), size_t(0));
    QCOMPARE(std::string(lines.text()), std::string("x\r\n"));
}

// A move kept as its name in a frame, with its own target name or not, reads,
// is saved and is measured exactly as the same line given as text, between
// lines given as text and across batches that share frames under another stamp.
void TestLogLine::namedLines_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("middle");
    QTest::newRow("plain move") << QByteArray("/dl/") << QByteArray("a.zip") << QByteArray("  >>>  /zips/");
    QTest::newRow("escapes in the name")
        << QByteArray("/dl/") << QByteArray("a\n[2005/08/31 14:03:07]  b\u202Etxt\x1b\x7f\u0085")
        << QByteArray("  >>>  /zips/");
    QTest::newRow("half a character at the name's end")
        << QByteArray("/dl/") << QByteArray("x\xe2\x80") << QByteArray("  >>>  /zips/");
    // The name ends in C2 and the middle starts with 85. Together they are U+0085, which must be
    // escaped, so the two parts cannot simply be escaped apart and joined.
    QTest::newRow("lead byte at the name's end") << QByteArray("/dl/") << QByteArray("x\xc2") << QByteArray("\x85/t/");
    // The runs of separators lie at the ends of the frame's parts, next to where a name is put in.
    QTest::newRow("doubled separators across the parts")
        << QByteArray("//server//dl//") << QByteArray("a") << QByteArray("  >>>  /zips///");
    QTest::newRow("empty name") << QByteArray("/dl/") << QByteArray() << QByteArray("  >>>  /zips/");
    // A plain name does not make a plain line: here the frame brings the tab, the override, the
    // broken character and the doubled separators.
    QTest::newRow("plain name between frames that are escaped and collapsed")
        << QByteArray("//d\tl\u202e\xe2\x80") << QByteArray("a.zip") << QByteArray("\x85  >>>  //z\\///");
    QTest::newRow("not UTF-8 and backslashes")
        << QByteArray("/d\xffl/") << QByteArray("\xfe\\n\\") << QByteArray("  >>>  /z/");
}

void TestLogLine::namedLines()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, middle);
    const std::string kept = name.toStdString();
    NamedLines batch;
    batch.frames = {{"/other/", "  >>>  /o/"}, {head.toStdString(), middle.toStdString()}};
    // Each entry gives the index of its frame, the name and an optional target name. Frame 0 comes
    // between uses of frame 1, and the first and last entries are equal, which gives a tie in
    // length.
    batch.lines = {{1, kept, {}}, {0, "short", {}}, {1, kept, kept + " (2)"}, {1, kept, {}}};
    const std::string later = logStamp(sampleTime.addSecs(1));

    LogLines named, asText;
    for (LogLines* lines : {&named, &asText})
        lines->append(logStamp(sampleTime), "before");
    named.append(logStamp(sampleTime), batch);
    named.append(later, batch);
    // Mirrors the two appends above in the same order. Both buffers then hold "before" at 0, the
    // first batch at 1 to 4 and the second at 5 to 8; later indexes rely on this.
    for (const std::string& stamp : {logStamp(sampleTime), later})
        for (size_t k = 0; k < batch.lines.size(); ++k) {
            std::string text;
            batch.appendText(k, text);
            asText.append(stamp, text);
        }
    // The last batch as the journal reads it, at once, and once its text is forgotten.
    for (const bool forgotten : {false, true}) {
        // The second pass must give the same lines after the built text is dropped, so they have
        // to come from the kept names and frames.
        if (forgotten)
            named.forgetBuilt();
        QCOMPARE(named.size(), asText.size());
        for (size_t i = 0; i < named.size(); ++i)
            QCOMPARE(QByteArray::fromStdString(named.line(i)), QByteArray::fromStdString(asText.line(i)));
    }
    for (LogLines* lines : {&named, &asText})
        lines->append(later, "after");
    // Each named line measured to the byte: behind a line of its length less
    // one it is the longest, behind a line of its length it is not (a tie).
    for (size_t k = 0; k < batch.lines.size(); ++k) {
        NamedLines one;
        // All frames are copied, not just the one in use, because the line refers to its frame by
        // index.
        one.frames = batch.frames;
        one.lines = {batch.lines[k]};
        const size_t width = asText.line(1 + k).size();
        // For a line of 40 bytes, 39 letters before it make it the longest, index 1, while 40
        // letters tie and leave index 0. A length wrong by one byte in either direction fails one
        // of the two.
        for (const size_t before : {width - 1, width}) {
            LogLines probe;
            probe.append("", std::string(before, 'x'));
            probe.append(logStamp(sampleTime), one);
            QCOMPARE(probe.longest(), size_t(before < width ? 1 : 0));
        }
    }

    QCOMPARE(named.size(), asText.size());
    for (size_t i = 0; i < named.size(); ++i)
        QCOMPARE(QByteArray::fromStdString(named.line(i)), QByteArray::fromStdString(asText.line(i)));
    QCOMPARE(QByteArray::fromStdString(named.text()), QByteArray::fromStdString(asText.text()));
    QCOMPARE(named.longest(), asText.longest());

    named.clear();
    QVERIFY(named.text().empty());
    named.append(later, batch);
    QCOMPARE(QByteArray::fromStdString(named.line(2)), QByteArray::fromStdString(asText.line(7)));
}

void TestLogLine::stampShape_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("midnight, leading zeros")
        << QDateTime(QDate(2024, 1, 2), QTime(0, 0, 0)) << QStringLiteral("[2024/01/02 00:00:00]");
    // The 999 milliseconds are cut off, not rounded up, which would have carried the stamp into
    // the next year.
    QTest::newRow("afternoon on the 24-hour clock, no fraction")
        << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)) << QStringLiteral("[1999/12/31 23:59:59]");
    QTest::newRow("one o'clock pm")
        << QDateTime(QDate(2010, 6, 15), QTime(13, 5, 9)) << QStringLiteral("[2010/06/15 13:05:09]");
}

void TestLogLine::stampShape()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, stamp);
    LogLines lines;
    lines.append(logStamp(time), "x");
    QCOMPARE(QString::fromStdString(std::string(lines.line(0))), stamp + QStringLiteral("  x"));
}

void TestLogLine::clockIsInjected()
{
    Clock::setSource([] { return sampleTime; });
    QCOMPARE(Clock::now(), sampleTime);
    // An empty function takes the fixed source away again. The source outlives this test, so
    // leaving it set would freeze the time for whatever runs next.
    Clock::setSource({});
    const QString line = QString::fromStdString(logStamp(Clock::now()));
    static const QRegularExpression shape(QStringLiteral(R"(^\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\]  $)"));
    QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    QVERIFY(Clock::now() != sampleTime);
}

// Supplies a main without a GUI application, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLogLine)
#include "tst_logline.moc"
