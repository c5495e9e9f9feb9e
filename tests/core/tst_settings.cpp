// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/IniFile.h"
#include "model/Settings.h"

#include "platform/posix/SettingsLocation.h"
#include "tests/core/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cctype>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <pwd.h>

// Exercises reading and writing the settings: raw bytes go into a temporary folder, are loaded
// into options and a list of watched folders, and come out as fields and a one-line text that are
// compared with table rows. Save tests compare the written file byte for byte, and failing saves
// must throw std::runtime_error and leave what was under the name as it was. Further tests pick
// the settings path from the executable's path. The file size limit, the SIGXFSZ handler and the
// alarm belong to the whole process, so the tests that set them put them back before checking the
// outcome.
Q_DECLARE_METATYPE(Options)

namespace {

// Returns the path of tavrel.ini inside dir. The folder goes away with dir, so the caller must
// keep dir alive for as long as it uses the path. The QFile closes on return, which puts the bytes
// on disk before the code under test opens the file.
std::string writeFile(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("tavrel.ini"));
    QFile file(path);
    // QVERIFY cannot be used here: it leaves a failed test with a plain return, which does not
    // compile in a function that returns a string. Aborting also keeps a test from running on half
    // a file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file");
    return path.toStdString();
}

// A file that cannot be opened reads as empty, so a comparison with expected text fails instead of
// crashing. An empty file and a missing one look the same to the caller.
QByteArray readFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A compact picture of the model: "dir{ext=folder,ext=folder}|dir{}".
QString describe(const watchedDirectories& list)
{
    QStringList parts;
    for (const watchedDirectory& d : list) {
        // Rules are joined in list order and in their own letter case, so a reordered rule or a
        // changed key shows up as a different string.
        QStringList rules;
        for (const moveFolder& r : d.folders)
            rules << QString::fromStdString(r.extension + "=" + r.folder);
        parts << QString::fromStdString(d.directory) + "{" + rules.join(',') + "}";
    }
    // An empty list gives an empty string, while a folder without rules still gives "/srv/in{}",
    // so the two cases stay apart.
    return parts.join('|');
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows of a slot X from X_data, once per
// row. A failed QCOMPARE or QVERIFY returns from the slot at once, so cleanup that matters has to
// come before the check or live in a destructor.
class TestSettings final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows fix what counts as a number: leading blanks, one optional sign, an optional 0x, 0X
    // or $ prefix, then at least one digit and nothing after it. The value of an invalid row is a
    // filler that integers() does not compare.
    void integers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("decimal") << "45" << true << 45;
        QTest::newRow("hex 0x") << "0x1E" << true << 30;
        QTest::newRow("hex 0X lower digits") << "0Xff" << true << 255;
        QTest::newRow("hex dollar") << "$1e" << true << 30;
        QTest::newRow("leading blanks") << "   12" << true << 12;
        QTest::newRow("plus sign") << "+7" << true << 7;
        QTest::newRow("minus sign") << "-7" << true << -7;
        // The sign stands before the prefix: $10 is 1 * 16 + 0 = 16, negated to -16.
        QTest::newRow("negative hex") << "-$10" << true << -16;
        QTest::newRow("int max") << "2147483647" << true << 2147483647;
        // The range is not symmetric: 2147483648 is accepted after a minus and refused without
        // one, so the range check has to know the sign. The LL suffix makes the constant 64 bits
        // wide before the minus is applied.
        QTest::newRow("int min") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("above range") << "2147483648" << false << 0;
        // Twenty digits exceed even 64 bits, so a parser that adds up all digits first and checks
        // the range afterwards would already have overflowed.
        QTest::newRow("far above range") << "99999999999999999999" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("digits then letters") << "12ab" << false << 0;
        // A trailing blank is refused here, yet the load row "interval =  20  " gives 20: blanks
        // around a value have to be trimmed before it is parsed.
        QTest::newRow("trailing blank") << "12 " << false << 0;
        QTest::newRow("sign alone") << "-" << false << 0;
        QTest::newRow("prefix alone") << "0x" << false << 0;
        QTest::newRow("dollar alone") << "$" << false << 0;
        QTest::newRow("hex digit in decimal") << "1f" << false << 0;
    }
    void integers()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        // No row expects -12345, so a parser that reports success without storing a result is
        // caught.
        int parsed = -12345;
        QCOMPARE(IniFile::parseInteger(text.toStdString(), parsed), valid);
        if (valid)
            QCOMPARE(parsed, value);
    }

    // The last column is the text made by describe(). Where a row's file sets nothing usable, the
    // expected values are the defaults: 60, true, true.
    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("showMessage");
        QTest::addColumn<bool>("showErrorMessage");
        QTest::addColumn<QString>("model");

        QTest::newRow("written by the program")
            << QByteArray("[settings]\ninterval=45\nshowmessage=0\nshowerrormessage=1\n"
                          "[/home/u/Downloads]\nzip=/home/u/Archives\n*=/home/u/Sorted\n[/srv/in]\n")
            << 45 << false << true << "/home/u/Downloads{zip=/home/u/Archives,*=/home/u/Sorted}|/srv/in{}";
        QTest::newRow("no settings section") << QByteArray("[/a]\nzip=/b\n") << 60 << true << true << "/a{zip=/b}";
        // 0x1E is 30, and 2 counts as on because it is a number other than 0. "yes" gives true
        // because a word falls back to the default, which is true, not because the word is
        // understood.
        QTest::newRow("hex and words")
            << QByteArray("[settings]\ninterval=0x1E\nshowmessage=2\nshowerrormessage=yes\n") << 30 << true
            << true << "";
        QTest::newRow("letters, empty") << QByteArray("[settings]\ninterval=abc\nshowmessage=\nshowerrormessage=0\n")
                                         << 60 << true << false << "";
        QTest::newRow("digits then letters") << QByteArray("[settings]\ninterval=12ab\n") << 60 << true << true << "";
        // 4294967296 is 2 to the power of 32 and would become 0 if cut to 32 bits; the default 60
        // shows that it is refused instead.
        QTest::newRow("out of 32 bits") << QByteArray("[settings]\ninterval=4294967296\n") << 60 << true << true << "";
        // Loading does not clamp the interval: a number that fits an int arrives as written, so
        // code that uses it cannot count on 1..300.
        QTest::newRow("outside 1..300 read unchanged")
            << QByteArray("[settings]\ninterval=-5\n") << -5 << true << true << "";
        QTest::newRow("SETTINGS in other case")
            << QByteArray("[SeTTingS]\nINTERVAL=10\n[/x]\n") << 10 << true << true << "/x{}";
        QTest::newRow("blanks around names and values")
            << QByteArray("[ settings ]\n  interval =  20  \n[/d]\n zip = /t \n") << 20 << true << true << "/d{zip=/t}";
        // A line without "=" is still a rule, with an empty folder, the same as "zip=".
        QTest::newRow("key without a value") << QByteArray("[/d]\nzip=\npdf\n") << 60 << true << true
                                             << "/d{zip=,pdf=}";
        // The name runs to the last bracket of the line; stopping at the first one would give
        // "/data/[old". A bracket in a value has no meaning.
        QTest::newRow("section name holding ]")
            << QByteArray("[/data/[old]/in]\nzip=/a]b\n") << 60 << true << true << "/data/[old]/in{zip=/a]b}";
        QTest::newRow("CRLF lines and comments")
            << QByteArray("; made by hand\r\n[settings]\r\ninterval=15\r\n\r\n[/d]\r\n;zip=/no\r\nzip=/yes\r\n")
            << 15 << true << true << "/d{zip=/yes}";
        // A stray CR would not survive a save and a load, so it is a blank.
        QTest::newRow("stray carriage returns") << QByteArray("[/d]\r\r\nzip=/t\r\r\n") << 60 << true << true
                                                << "/d{zip=/t}";
        // The three bytes stand before the bracket. Unless they are skipped, the first line would
        // not be seen as a section and interval=9 would be lost.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[settings]\ninterval=9\n") << 9 << true << true
                                         << "";
        // The second [/d] adds to the first, which keeps its place before /e. ZIP=/second is
        // dropped because keys compare without regard to case and zip is already there; pdf is new
        // and goes to the end.
        QTest::newRow("duplicated section and key, first wins")
            << QByteArray("[/d]\nzip=/first\n[/e]\n[/d]\nZIP=/second\npdf=/p\n") << 60 << true << true
            << "/d{zip=/first,pdf=/p}|/e{}";
        // Folder names compare exactly, unlike keys and the name of the settings section.
        QTest::newRow("paths differing in case are two folders")
            << QByteArray("[/d/Foo]\nzip=/a\n[/d/foo]\nzip=/b\n[/d/FOO]\n") << 60 << true << true
            << "/d/Foo{zip=/a}|/d/foo{zip=/b}|/d/FOO{}";
        // Both sections feed one set of keys: interval stays 7 because the first value wins, while
        // showmessage=0 is taken from the second section, where it appears for the first time.
        QTest::newRow("settings sections in two spellings are one")
            << QByteArray("[Settings]\ninterval=7\n[/d]\n[SETTINGS]\nInterval=8\nshowmessage=0\n") << 7 << false
            << true << "/d{}";
        // A NUL would cut the name short: /a would be watched instead of /a<NUL>b.
        QTest::newRow("NUL in a section name: section and its keys ignored")
            << QByteArrayLiteral("[/c]\n[/a\0b]\nzip=/x\n[/e]\npdf=/p\n") << 60 << true << true << "/c{}|/e{pdf=/p}";
        // The damaged zip line does not count as the first zip, so ZIP=/z is taken and keeps its
        // spelling. QByteArrayLiteral takes its size from the literal; building a QByteArray from
        // a plain char pointer would stop at the NUL.
        QTest::newRow("NUL in a key line: that line ignored")
            << QByteArrayLiteral("[/d]\nzip=/a\0b\nZIP=/z\npdf=/p\n") << 60 << true << true << "/d{ZIP=/z,pdf=/p}";
        // The literal is split after \0 because "\05" would be read as a single octal escape. The
        // bytes are 1, NUL, 5, and neither 1 nor 15 may come out as the interval.
        QTest::newRow("NUL in a settings line: default")
            << QByteArrayLiteral("[settings]\ninterval=1\0" "5\n") << 60 << true << true << "";
        // The line splits at its first "=", so the rest of the value may contain more of them.
        QTest::newRow("value holding =") << QByteArray("[/d]\nzip=/a=b\n") << 60 << true << true << "/d{zip=/a=b}";
        QTest::newRow("keys before any section ignored") << QByteArray("zip=/x\n[/d]\n") << 60 << true << true
                                                         << "/d{}";
        QTest::newRow("empty file") << QByteArray() << 60 << true << true << "";
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QTemporaryDir dir;
        const std::string path = writeFile(dir, file);
        Options options;
        // No row expects -1, so a load that leaves the interval alone when the key is missing or
        // bad fails the test.
        options.interval = -1;
        watchedDirectories model;
        loadSettingsFile(path, options, model);
        QTEST(options.interval, "interval");
        QTEST(options.showMessage, "showMessage");
        QTEST(options.showErrorMessage, "showErrorMessage");
        QTEST(describe(model), "model");
    }

    // Every choice kept in the file, each read and written as every other is:
    // a missing key or a word is its default, any number is read as one; it is
    // written after the three keys only while it is not at its default, so that
    // a file of a user who never picked one stays as it always was.
    void choices_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("choice"); // its row in optionChoices
        QTest::addColumn<int>("value");  // 0 off, 1 on, -1 its default
        QTest::addColumn<QByteArray>("after"); // what the saved file holds after the three keys and the choice
        // A template for one row per choice. In choices_data() KEY and Key are replaced by the
        // real key, so a new entry in optionChoices gets all these cases without further code.
        struct Case {
            const char* name;
            const char* file; // KEY: the choice's key, Key: in another case
            int value;
            const char* after;
        };
        const Case cases[] = {
            {"missing is the default", "[settings]\ninterval=60\n", -1, ""},
            {"1 is on", "[settings]\nKEY=1\ninterval=60\n[/d]\n", 1, "[/d]\n"},
            {"0 is off", "[settings]\nKEY=0\n", 0, ""},
            {"hand edit in other case", "[Settings]\nKey = 1\n", 1, ""},
            {"hex is a number", "[settings]\nKEY=0x1\n", 1, ""},
            {"a word is the default", "[settings]\nKEY=yes\n", -1, ""},
            {"under a watched folder it is a rule", "[/d]\nKEY=1\n", -1, "[/d]\nKEY=1\n"},
            {"a key no row names is not kept", "[settings]\nlater=1\n", -1, ""},
        };
        int row = 0;
        for (const OptionKey& choice : optionChoices) {
            const QByteArray key = QByteArray(choice.key.data(), qsizetype(choice.key.size()));
            QByteArray mixed = key;
            // std::toupper takes an int that must be in the range of unsigned char or EOF; a
            // negative char passed directly would be undefined behaviour.
            mixed[0] = char(std::toupper(static_cast<unsigned char>(mixed[0])));
            for (const Case& c : cases) {
                // The replacement is case-sensitive, so KEY and Key are separate placeholders: for
                // a key "abc" they become "abc" and "Abc".
                const QByteArray file = QByteArray(c.file).replace("KEY", key).replace("Key", mixed);
                QTest::addRow("%s: %s", key.constData(), c.name)
                    << file << row << c.value << QByteArray(c.after).replace("KEY", key);
            }
            ++row;
        }
    }
    void choices()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, choice);
        QFETCH(int, value);
        QFETCH(QByteArray, after);
        const OptionKey& row = optionChoices[choice];
        // The default is read from a fresh Options through the row's member pointer, so the test
        // follows a changed default without being edited.
        const bool byDefault = Options{}.*row.field;
        // -1 stands for the default, 1 for true and 0 for false.
        const bool expected = value < 0 ? byDefault : value == 1;
        QTemporaryDir dir;
        const std::string path = writeFile(dir, file);
        Options options;
        options.*row.field = !expected; // the file decides
        watchedDirectories model;
        loadSettingsFile(path, options, model);
        QCOMPARE(options.*row.field, expected);
        // The others stay at their defaults.
        for (const OptionKey& other : optionChoices)
            if (other.field != row.field)
                QCOMPARE(options.*other.field, Options{}.*other.field);
        saveSettingsFile(path, options, model);
        QByteArray saved("[settings]\ninterval=60\nshowmessage=1\nshowerrormessage=1\n");
        // The key is written only when it differs from the default. With a default of off, "KEY=0"
        // leaves no line after the save; with a default of on, it leaves "=0".
        if (expected != byDefault)
            saved += QByteArray(row.key.data(), qsizetype(row.key.size())) + (expected ? "=1\n" : "=0\n");
        // The save writes from the loaded data and does not edit the old text. That is why the
        // unknown key "later" disappears, while KEY under [/d] survives as an ordinary rule.
        QCOMPARE(readFile(path), saved + after);
    }

    // Choices written together keep the rows' order, whatever the file had.
    void choicesAreWrittenInRowOrder()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("t.ini")).toStdString();
        Options options;
        QByteArray expected("[settings]\ninterval=60\nshowmessage=1\nshowerrormessage=1\n");
        for (const OptionKey& choice : optionChoices) {
            // Flipping each choice away from its default forces each one into the file, so the
            // order of all the rows is visible in one comparison.
            options.*choice.field = !(options.*choice.field);
            expected += QByteArray(choice.key.data(), qsizetype(choice.key.size()))
                        + (options.*choice.field ? "=1\n" : "=0\n");
        }
        saveSettingsFile(path, options, {});
        QCOMPARE(readFile(path), expected);
        Options loaded;
        watchedDirectories model;
        loadSettingsFile(path, loaded, model);
        for (const OptionKey& choice : optionChoices)
            QCOMPARE(loaded.*choice.field, options.*choice.field);
    }

    void missingFileGivesDefaults()
    {
        QTemporaryDir dir;
        // All three values differ from the defaults, so the checks below show that loading a
        // missing file resets them and does not merely leave them alone.
        Options options{7, false, false};
        watchedDirectories model;
        loadSettingsFile(dir.filePath(QStringLiteral("none.ini")).toStdString(), options, model);
        QCOMPARE(options.interval, 60);
        QVERIFY(options.showMessage && options.showErrorMessage);
        QVERIFY(model.empty());
    }

    void saveThenLoadKeepsOrder()
    {
        // Deliberately unsorted: /w/b comes before /w/a and "*" stands between two extensions. The
        // order of rules has to survive because an earlier rule takes a file that a later one fits
        // too.
        watchedDirectories model = {
            {{{"zip", "/z"}, {"*", "/all"}, {"PDF", "/p"}}, "/w/b"},
            {{}, "/w/a"},
            {{{".mp3", "/m m"}}, "/w/[c]"},
        };
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("t.ini")).toStdString();
        saveSettingsFile(path, Options{120, false, true}, model);
        QCOMPARE(readFile(path), QByteArray("[settings]\ninterval=120\nshowmessage=0\nshowerrormessage=1\n"
                                            "[/w/b]\nzip=/z\n*=/all\nPDF=/p\n[/w/a]\n[/w/[c]]\n.mp3=/m m\n"));
        Options options;
        watchedDirectories loaded;
        loadSettingsFile(path, options, loaded);
        QCOMPARE(describe(loaded), describe(model));
        QCOMPARE(options.interval, 120);
        QVERIFY(!options.showMessage);
        QVERIFY(options.showErrorMessage);
    }

    void failedSaveKeepsOldFile()
    {
        TAVREL_RUN_UNPRIVILEGED(); // root writes into read-only folders
        QTemporaryDir dir;
        // The comment line is the tell-tale: a save writes from the loaded data, so even one with
        // the same interval would lose that line.
        const QByteArray old("[settings]\ninterval=5\n; kept byte for byte\n");
        const std::string path = writeFile(dir, old);
        // With 0500 the user can enter and read the folder but not create, rename or remove
        // entries in it. The file itself stays writable, so a save that wrote straight into it
        // would succeed and fail this test.
        QVERIFY(chmod(dir.path().toLocal8Bit().constData(), 0500) == 0);
        try {
            saveSettingsFile(path, Options{}, {});
            QFAIL("the save should fail");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString::fromStdString("Unable to write to " + path));
        }
        // Write permission must be back before dir is destroyed, or QTemporaryDir could not remove
        // the file inside.
        chmod(dir.path().toLocal8Bit().constData(), 0700);
        QCOMPARE(readFile(path), old);
    }

    void writeFailingPartWayKeepsOldFile()
    {
        // The new file cannot grow past a few bytes: the write fails half-way.
        QTemporaryDir dir;
        const QByteArray old("[settings]\ninterval=5\n");
        const std::string path = writeFile(dir, old);
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. While it is
        // ignored, the write returns an error that the save can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = saved;
        // "[settings]" and its newline take 11 bytes, so the limit of 16 is reached within the
        // interval line, after the write has begun. Only the soft limit is lowered, so it can be
        // raised again without privileges.
        tiny.rlim_cur = 16;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &tiny) == 0);
        // The outcome is only noted here. A QFAIL inside the try block would return before the
        // limit and the signal handler are restored.
        bool threw = false;
        try {
            saveSettingsFile(path, Options{}, {{{{"zip", "/a/long/target/folder"}}, "/watched"}});
        } catch (const std::runtime_error&) {
            threw = true;
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QVERIFY(threw);
        QCOMPARE(readFile(path), old);
        // Hidden files are listed too, so a partly written temporary file left beside the settings
        // would be found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"tavrel.ini"});
    }

    // The extension starts at the last dot after the last slash. A dot in a folder name does not
    // count, and a name that begins with its only dot is all extension, so ".tavrel" becomes
    // ".ini".
    void settingsLocation_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("ini");
        QTest::newRow("no extension") << "/opt/t/tavrel" << "/opt/t/tavrel.ini";
        QTest::newRow("extension replaced") << "/opt/t/tavrel.bin" << "/opt/t/tavrel.ini";
        QTest::newRow("dot in a folder only") << "/opt/t.d/tavrel" << "/opt/t.d/tavrel.ini";
        QTest::newRow("hidden-style name") << "/opt/t/.tavrel" << "/opt/t/.ini";
    }
    void settingsLocation()
    {
        QFETCH(QString, exe);
        QTEST(QString::fromStdString(changeFileExt(exe.toStdString(), ".ini")), "ini");
    }

    void settingsLocationFallsBackToConfigFolder()
    {
        TAVREL_RUN_UNPRIVILEGED(); // root writes into read-only folders
        QTemporaryDir dir;
        // The folder can be written, so the file goes beside the program. The program itself does
        // not exist here: only its path is used.
        QCOMPARE(QString::fromStdString(resolveSettingsPath(dir.filePath(QStringLiteral("tavrel")).toStdString())),
                 dir.filePath(QStringLiteral("tavrel.ini")));
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkdir(bin));
        QVERIFY(chmod(QFile::encodeName(bin).constData(), 0500) == 0);
        // The config folder is named but not created; the path is still expected to point into it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        QCOMPARE(QString::fromStdString(resolveSettingsPath((bin + "/tavrel").toStdString())),
                 dir.filePath(QStringLiteral("config/tavrel/tavrel.ini")));
        chmod(QFile::encodeName(bin).constData(), 0700);
    }

    // An installed copy keeps its settings in the configuration folder even for
    // root, who could write beside it into /usr/bin.
    void installedCopyUsesConfigFolder_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<bool>("installed");
        QTest::newRow("/usr/bin") << "/usr/bin/tavrel" << true;
        QTest::newRow("/usr/local/bin") << "/usr/local/bin/tavrel" << true;
        QTest::newRow("below /usr/bin") << "/usr/bin/sub/tavrel" << false;
        QTest::newRow("a name starting alike") << "/usr/binx/tavrel" << false;
        QTest::newRow("a build folder") << "/home/me/tavrel/build/app/tavrel" << false;
    }
    void installedCopyUsesConfigFolder()
    {
        QFETCH(QString, exe);
        QFETCH(bool, installed);
        QCOMPARE(isInstalledCopy(exe.toStdString()), installed);
        // For the other rows the result would depend on whether the program's folder can be
        // written on this machine, so no path is checked.
        if (!installed)
            return;
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        QCOMPARE(QString::fromStdString(resolveSettingsPath(exe.toStdString())),
                 dir.filePath(QStringLiteral("tavrel/tavrel.ini")));
    }

    // Two folders that differ only in letter case are two watched directories,
    // each with its own rules, through a load, a save and a reload.
    void foldersDifferingInCaseSurviveASave()
    {
        QTemporaryDir dir;
        const std::string path =
            writeFile(dir, "[settings]\ninterval=60\n[/w/foo]\nzip=/lower\n[/w/Foo]\nzip=/upper\npdf=/p\n");
        Options options;
        watchedDirectories first;
        loadSettingsFile(path, options, first);
        QCOMPARE(describe(first), QStringLiteral("/w/foo{zip=/lower}|/w/Foo{zip=/upper,pdf=/p}"));
        saveSettingsFile(path, options, first);
        watchedDirectories again;
        loadSettingsFile(path, options, again);
        QCOMPARE(describe(again), describe(first));
    }

    // Something other than a regular file under the settings name: loading gives
    // the defaults at once (a FIFO without a writer would wait for one forever),
    // saving fails and leaves it as it is.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("directory") << "directory";
        QTest::newRow("device") << "device";
    }
    void notARegularFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("tavrel.ini")).toStdString();
        if (kind == "fifo") {
            QVERIFY(mkfifo(path.c_str(), 0600) == 0);
        } else if (kind == "directory") {
            QVERIFY(mkdir(path.c_str(), 0700) == 0);
        } else {
            if (geteuid() != 0)
                QSKIP("only root makes device nodes");
            QVERIFY(mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0); // the null device
        }
        struct stat before {};
        QVERIFY(lstat(path.c_str(), &before) == 0);

        alarm(30); // should the load wait after all, end the test instead of hanging
        Options options{7, false, false};
        watchedDirectories model;
        loadSettingsFile(path, options, model);
        // Cancels the pending alarm; otherwise SIGALRM would end the process during a later test.
        alarm(0);
        QCOMPARE(options.interval, 60);
        QVERIFY(options.showMessage && options.showErrorMessage);
        QVERIFY(model.empty());

        try {
            saveSettingsFile(path, Options{}, {{{{"zip", "/z"}}, "/w"}});
            QFAIL("the save should fail");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromStdString(error.what()), QString::fromStdString("Unable to write to " + path));
        }
        struct stat after {};
        QVERIFY(lstat(path.c_str(), &after) == 0);
        // The same inode and mode mean that the entry was neither replaced by a new file nor
        // changed in its permissions.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        // QDir::System is needed for FIFOs and device nodes, which QDir otherwise leaves out of
        // the list.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{"tavrel.ini"});
    }

    // A settings file without write permission was made read-only on purpose:
    // the save fails and the file stays as it is, even for root, who could write it.
    void readOnlyFileIsKept()
    {
        QTemporaryDir dir;
        const QByteArray old("[settings]\ninterval=5\n; kept byte for byte\n");
        const std::string path = writeFile(dir, old);
        // The folder stays writable, so putting a new file in place of the old one would work. The
        // save has to look at the permissions of the file itself to refuse.
        QVERIFY(chmod(path.c_str(), 0444) == 0);
        try {
            saveSettingsFile(path, Options{}, {});
            QFAIL("the save should fail");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromStdString(error.what()), QString::fromStdString("Unable to write to " + path));
        }
        QCOMPARE(readFile(path), old);
        struct stat st {};
        QVERIFY(stat(path.c_str(), &st) == 0);
        // The mask removes the file type bits and leaves the permission bits for the comparison.
        QCOMPARE(st.st_mode & 07777, mode_t(0444));
        // Loading it is fine.
        Options options;
        watchedDirectories model;
        loadSettingsFile(path, options, model);
        QCOMPARE(options.interval, 5);
    }

    // The settings path leads through a link in a shared folder (sticky, open
    // to all, like /tmp). A link of the user or of root is followed both ways;
    // one planted by another user is not: the load reads nothing from it and
    // the save is refused, so the file it points at stays as it is.
    void settingsThroughLink_data()
    {
        QTest::addColumn<QString>("owner"); // of the link: "reader", "root" or "another"
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("followed");
        QTest::newRow("own link to the file") << "reader" << "file" << true;
        QTest::newRow("own link to a folder on the way") << "reader" << "folder" << true;
        QTest::newRow("root's link, for another user") << "root" << "file" << true;
        QTest::newRow("another user's link to the file") << "another" << "file" << false;
        QTest::newRow("another user's link to a folder on the way") << "another" << "folder" << false;
        // The first link is the reader's own and only the second belongs to someone else, so
        // checking just the link at the settings name would let this one through.
        QTest::newRow("another user's link behind an own link") << "another" << "chain" << false;
    }
    void settingsThroughLink()
    {
        QFETCH(QString, owner);
        QFETCH(QString, shape);
        QFETCH(bool, followed);
        if (owner != "reader" && geteuid() != 0)
            QSKIP("links of another owner need root");
        const passwd* user = Unprivileged::user();
        if (owner != "reader" && !user)
            QSKIP("no unprivileged user (tavrel-test or nobody)");

        QTemporaryDir dir;
        // QTemporaryDir creates its folder for the owner alone; without this the other user could
        // not reach the shared folder inside.
        QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const std::string shared = dir.filePath(QStringLiteral("shared")).toStdString();
        const std::string victimDir = dir.filePath(QStringLiteral("victim")).toStdString();
        const std::string victim = victimDir + "/real.ini";
        // The umask can strip bits from the mode given to mkdir, so chmod sets the sticky,
        // open-to-all mode exactly.
        QVERIFY(mkdir(shared.c_str(), 0700) == 0 && chmod(shared.c_str(), 01777) == 0);
        QVERIFY(mkdir(victimDir.c_str(), 0755) == 0);
        const QByteArray old("[settings]\ninterval=7\n");
        {
            QFile file(QString::fromStdString(victim));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        if (owner == "root") // root's link, the files of the user who reads through it
            QVERIFY(chown(victimDir.c_str(), user->pw_uid, user->pw_gid) == 0
                    && chown(victim.c_str(), user->pw_uid, user->pw_gid) == 0);

        // The link that matters, made by its owner; in "chain" the settings name
        // is a link of the reader's to it.
        const std::string planted = shared + (shape == "folder" ? "/conf" : shape == "file" ? "/tavrel.ini" : "/hop");
        const std::string pointsAt = shape == "folder" ? victimDir : victim;
        if (owner == "another") {
            bool passed = false;
            QByteArray problem;
            const Unprivileged::Role role = Unprivileged::split(true, passed, problem);
            // _exit skips destructors, so the child does not remove the temporary folder that the
            // parent still uses. Its exit code tells whether the link was made.
            if (role == Unprivileged::Role::Child)
                _exit(symlink(pointsAt.c_str(), planted.c_str()) == 0 ? 0 : 1);
            QVERIFY2(passed, problem.constData());
        } else {
            QVERIFY(symlink(pointsAt.c_str(), planted.c_str()) == 0);
        }
        // For "folder" the path is shared/conf/real.ini, with the link in the middle; for "file"
        // it is the link itself; for "chain" it is shared/tavrel.ini, then hop, then the real
        // file.
        const std::string path = shape == "folder" ? planted + "/real.ini" : shared + "/tavrel.ini";
        // The relative target is resolved from the folder that holds the link, so it finds
        // shared/hop.
        if (shape == "chain")
            QVERIFY(symlink("hop", path.c_str()) == 0);

        // Must come after the setup, because the chown above needs root, and before the load and
        // save that are to run as the ordinary user.
        TAVREL_RUN_UNPRIVILEGED_IF(owner == "root");
        Options options;
        watchedDirectories model;
        loadSettingsFile(path, options, model);
        QCOMPARE(options.interval, followed ? 7 : 60);

        // 9 is neither the old value 7 nor the default 60, so finding it in the real file proves
        // that this save went through the link.
        options.interval = 9;
        bool saved = true;
        try {
            saveSettingsFile(path, options, {});
        } catch (const std::runtime_error& error) {
            saved = false;
            QCOMPARE(QString::fromUtf8(error.what()), QString::fromStdString("Unable to write to " + path));
        }
        QCOMPARE(saved, followed);
        QCOMPARE(readFile(victim).contains("interval=9"), followed);
        if (!followed)
            QCOMPARE(readFile(victim), old);
        // The links stay links, and nothing is left beside them.
        struct stat st {};
        // lstat looks at the link and not at its target, so a save that replaced the link with a
        // regular file is caught here.
        QVERIFY(lstat(shape == "folder" ? planted.c_str() : path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        QCOMPARE(QDir(QString::fromStdString(victimDir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{"real.ini"});
    }

    void failedSaveIntoMissingFolder()
    {
        // Also what root meets: a folder that is not there cannot be written.
        QTemporaryDir dir;
        // The parent folder "gone" is never created, and the save is expected to fail and not to
        // make it.
        const std::string path = dir.filePath(QStringLiteral("gone/t.ini")).toStdString();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, saveSettingsFile(path, Options{}, {}));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
