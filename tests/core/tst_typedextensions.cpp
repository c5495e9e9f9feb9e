// SPDX-License-Identifier: GPL-3.0-or-later
#include "editing/TypedExtensions.h"
#include "model/RuleForm.h"

#include <QStringList>
#include <QTest>
#include <string>

// Checks how typed text becomes a list of rule keys, and how those keys are shown in a prompt.
// Both tests are driven by tables. The parse test compares the two fields of the result, the
// extensions and the problem; the prompt test sends its text through the same parser and hands the
// keys to promptNames, so a fault in parsing can fail its rows too.
class TestTypedExtensions final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void prompt_data();
    void prompt();
};

void TestTypedExtensions::parse_data()
{
    // A row has one of three outcomes: keys and no problem, a problem and no keys, or neither when
    // nothing usable was typed.
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<QString>("problem");

    // A text that reads as no rule: why, then every form there is.
    const auto unread = [](const char* why) {
        // The hint is passed as pointer and length, so the conversion does not rely on a
        // terminating null.
        return QString::fromUtf8(why) + QStringLiteral(":\n") + QString::fromUtf8(ruleFormsHint.data(), qsizetype(ruleFormsHint.size()));
    };
    const auto list = [](std::initializer_list<const char*> items) {
        QStringList out;
        for (const char* item : items)
            out << QString::fromUtf8(item);
        return out;
    };
    QTest::newRow("one") << QByteArray("zip") << list({"zip"}) << QString();
    QTest::newRow("comma and blank") << QByteArray("jpg, png") << list({"jpg", "png"}) << QString();
    // Blanks alone separate as well as commas do, and a run of them yields no empty key.
    QTest::newRow("blanks only between") << QByteArray("jpg png  gif") << list({"jpg", "png", "gif"}) << QString();
    QTest::newRow("tab") << QByteArray("jpg\tpng") << list({"jpg", "png"}) << QString();
    QTest::newRow("empty pieces") << QByteArray("jpg,,png,") << list({"jpg", "png"}) << QString();
    QTest::newRow("outer blanks") << QByteArray("  zip ") << list({"zip"}) << QString();
    QTest::newRow("order typed") << QByteArray("png jpg") << list({"png", "jpg"}) << QString();
    QTest::newRow("leading dot") << QByteArray(".txt") << list({"txt"}) << QString();
    QTest::newRow("star dot") << QByteArray("*.png") << list({"png"}) << QString();
    // Just one dot is taken off: "..txt" leaves ".txt", a key that still begins with a dot.
    QTest::newRow("only the first dot") << QByteArray("..txt") << list({".txt"}) << QString();
    QTest::newRow("inner dot kept") << QByteArray("tar.gz") << list({"tar.gz"}) << QString();
    QTest::newRow("star") << QByteArray("*") << list({"*"}) << QString();
    QTest::newRow("star dot star") << QByteArray("*.*") << list({"*"}) << QString();
    QTest::newRow("star among others") << QByteArray("zip, *") << list({"zip", "*"}) << QString();
    // Duplicates are judged after cleaning and without regard to case: jpg, JPG and .jpg all come
    // down to the first key.
    QTest::newRow("duplicates in any case") << QByteArray("jpg JPG .jpg png") << list({"jpg", "png"})
                                            << QString();
    QTest::newRow("first spelling wins") << QByteArray("Jpg jpg") << list({"Jpg"}) << QString();
    QTest::newRow("utf-8") << QByteArray("\xC3\xA9t\xC3\xA9") << list({"\xC3\xA9t\xC3\xA9"}) << QString();
    QTest::newRow("semicolons") << QByteArray("pdf;doc") << list({"pdf", "doc"}) << QString();
    QTest::newRow("semicolons and commas") << QByteArray("pdf; doc,;txt") << list({"pdf", "doc", "txt"}) << QString();
    // The other forms of a rule, each kept as a key the file reads back.
    QTest::newRow("pattern") << QByteArray("invoice*.pdf") << list({"invoice*.pdf"}) << QString();
    // "*.png" is shortened to "png", but here a wildcard remains after the dot, so the key stays a
    // full pattern. The next row shows ".mp?" being brought to that same form.
    QTest::newRow("wildcard extension keeps its star dot") << QByteArray("*.mp?") << list({"*.mp?"}) << QString();
    QTest::newRow("wildcard extension after a dot") << QByteArray(".mp?") << list({"*.mp?"}) << QString();
    QTest::newRow("kinds") << QByteArray("image/*, application/pdf") << list({"image/*", "application/pdf"})
                           << QString();
    // Cleaning differs behind the bang: the star dot of "!*.torrent" stays, while the lone dot of
    // "!.part" goes.
    QTest::newRow("exclusions") << QByteArray("!*.torrent !keep* !.part") << list({"!*.torrent", "!keep*", "!part"})
                                << QString();
    // The blank before > does not start a new rule. The age joins "iso" alone, and "pdf" stays
    // without one.
    QTest::newRow("age belongs to the rule before") << QByteArray("pdf iso >30d") << list({"pdf", "iso >30d"})
                                                    << QString();
    // However the age was typed, the key has exactly one blank before the >.
    QTest::newRow("age written close") << QByteArray("iso>30d;* >7d") << list({"iso >30d", "* >7d"}) << QString();
    QTest::newRow("age after a cleaned extension") << QByteArray(".pdf >12h") << list({"pdf >12h"}) << QString();
    // The age is part of what makes a key distinct, so these two are not duplicates.
    QTest::newRow("same rule with another age") << QByteArray("iso >30d iso >60d") << list({"iso >30d", "iso >60d"})
                                                << QString();
    QTest::newRow("age alone") << QByteArray(">30d") << QStringList()
                               << unread("an age follows what the rule matches");
    // The second age follows another age instead of a rule. The whole text is refused, so the
    // valid "iso >30d" is not returned either.
    QTest::newRow("two ages") << QByteArray("iso >30d >2d") << QStringList()
                              << unread("an age follows what the rule matches");
    QTest::newRow("bad unit") << QByteArray("iso >3w") << QStringList()
                              << unread("an age is > with a number and m, h or d");
    // "a/" has a slash but no subtype after it, so it is neither an extension nor a kind.
    QTest::newRow("slash") << QByteArray("pdf a/") << QStringList()
                           << unread("an extension cannot contain /, and a kind is type/subtype");
    QTest::newRow("bang alone") << QByteArray("zip !") << QStringList()
                                << unread("an exclusion names what stays");
    // Nothing that names an extension: the dialog asks for one.
    QTest::newRow("empty") << QByteArray("") << QStringList() << QString();
    QTest::newRow("blanks") << QByteArray("   ") << QStringList() << QString();
    QTest::newRow("commas") << QByteArray(", ,") << QStringList() << QString();
    // Once the dot is taken off nothing is left, which counts as nothing typed and not as an
    // error.
    QTest::newRow("dot alone") << QByteArray(".") << QStringList() << QString();
    QTest::newRow("star dot alone") << QByteArray("*.") << QStringList() << QString();
    // What the file cannot hold refuses the whole text, with the reason of the first.
    QTest::newRow("equals") << QByteArray("zip a=b") << QStringList() << QStringLiteral("an extension cannot contain =");
    // The first character is judged after the leading dot is gone: ".[x" is refused because of
    // "[x".
    QTest::newRow("bracket after dot") << QByteArray(".[x") << QStringList()
                                       << QStringLiteral("an extension cannot begin with [ or ;");
    // The semicolons separate, giving jpg, x and [y; it is the bracket that brings the refusal.
    QTest::newRow("semicolon") << QByteArray("jpg ;x;[y") << QStringList()
                               << QStringLiteral("an extension cannot begin with [ or ;");
    // A line break is not a separator as blank and tab are: it refuses the text, even as a
    // carriage return at the very end.
    QTest::newRow("line break") << QByteArray("z\nip") << QStringList()
                                << QStringLiteral("an extension cannot contain a line break");
    QTest::newRow("carriage return") << QByteArray("zip\r") << QStringList()
                                     << QStringLiteral("an extension cannot contain a line break");
    // The length is given because a QByteArray built from the pointer alone would stop at the null
    // and hold just "z".
    QTest::newRow("nul") << QByteArray("z\0ip", 4) << QStringList()
                         << QStringLiteral("an extension cannot contain a null character");
}

void TestTypedExtensions::parse()
{
    QFETCH(QByteArray, typed);
    QFETCH(QStringList, extensions);
    QFETCH(QString, problem);
    // The view is built from pointer and length so that a null inside the text reaches the parser.
    const TypedExtensions result = parseTypedExtensions(std::string_view(typed.constData(), size_t(typed.size())));
    QStringList got;
    for (const std::string& extension : result.extensions)
        got << QString::fromStdString(extension);
    // The list is compared first, so a row that wrongly yields keys fails here before its problem
    // is looked at.
    QCOMPARE(got, extensions);
    QCOMPARE(QString::fromStdString(result.problem), problem);
}

void TestTypedExtensions::prompt_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QString>("names");
    QTest::newRow("one") << QByteArray("zip") << QStringLiteral("*.zip");
    // The key "*" is shown as "*.*", not as "*.*.*", which simply putting a star dot in front of
    // it would give.
    QTest::newRow("star") << QByteArray("*") << QStringLiteral("*.*");
    // Plain extensions get their star dot back, however they were typed: ".jpg", "*.png" and "gif"
    // end up alike.
    QTest::newRow("several") << QByteArray(".jpg, *.png gif") << QStringLiteral("*.jpg, *.png, *.gif");
    // Patterns, kinds and rules with an age are shown as their keys stand, so "iso >30d" gets no
    // star dot.
    QTest::newRow("other forms as typed") << QByteArray("invoice*.pdf image/* iso >30d")
                                          << QStringLiteral("invoice*.pdf, image/*, iso >30d");
}

void TestTypedExtensions::prompt()
{
    QFETCH(QByteArray, typed);
    QFETCH(QString, names);
    // Only the extensions are passed on and the problem is not looked at, so each row here needs
    // text that parses.
    QCOMPARE(QString::fromStdString(promptNames(parseTypedExtensions(typed.toStdString()).extensions)), names);
}

QTEST_GUILESS_MAIN(TestTypedExtensions)
#include "tst_typedextensions.moc"
