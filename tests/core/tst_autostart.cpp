// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/Autostart.h"

#include "tests/core/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A missing or unreadable file gives the same empty array as an empty one, so a comparison with
// non-empty text also shows that the file is there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content and follows a link at the path; the folder must exist. A failure ends
// the whole test program, since no case means anything without its files.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A stand-in for the program: only its identity as a file matters.
QString makeProgram(const QString& path)
{
    writeFile(path, "#!/bin/sh\n");
    // The owner's execute bit lets launch() start the file. Writing new content into it later
    // keeps this mode.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Hidden catches temporaries with a dot name, and System catches dangling links, which QDir
// otherwise leaves out. A folder that does not exist gives an empty list too.
QStringList entriesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A file of another program, and what an entry of ours looks like by hand.
QByteArray entryWithExec(const QByteArray& exec, const QByteArray& more = {})
{
    // The extra lines follow Exec directly, so they belong to the same group; each must bring its
    // own newline.
    return "[Desktop Entry]\nType=Application\nName=Someone\nExec=" + exec + "\n" + more;
}

} // namespace

// Each row works on a real entry file below one temporary folder that all cases share. init()
// names the entry's folder without making it, and cleanup() removes it with its parent, so cases
// that need it beforehand make it themselves. Programs and links beside it outlive a row. Most
// checks go through state(), enable() and disable(), where an empty string means success, and then
// look at the disk itself.
class TestAutostart final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.filePath(QStringLiteral("config/autostart"));
        m_entry = m_folder + QStringLiteral("/tavrel.desktop");
    }
    void cleanup()
    {
        // Removes the parent of the autostart folder as well, so the next row starts with neither.
        // Qt Test calls this after a failed row too.
        QDir(m_dir.filePath(QStringLiteral("config"))).removeRecursively();
    }

    // Written where the folder does not exist yet, read back as ours, removed again.
    void onAndOff_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "tavrel";
        QTest::newRow("blank") << "my tavrel";
        // The file is named t"a$v`r\e'l;&|<>~*?#(), since C++ takes one of the two backslashes. In
        // an Exec value such a name has to be quoted, and the quote, dollar, backtick and
        // backslash escaped inside the quotes.
        QTest::newRow("shell characters") << "t\"a$v`r\\e'l;&|<>~*?#()";
        // The Exec line then holds a second '=', which belongs to the value and must not end the
        // key.
        QTest::newRow("equals and UTF-8") << "tävrel=1";
    }
    void onAndOff()
    {
        QFETCH(QString, name);
        // The blank in the folder's name puts one into every program path, so even the row "plain"
        // needs a quoted Exec value.
        const QString bin = m_dir.filePath(QStringLiteral("bin dir"));
        QVERIFY(QDir().mkpath(bin));
        const std::string program = makeProgram(bin + QLatin1Char('/') + name).toStdString();
        const Autostart autostart(m_folder.toStdString(), program);
        QCOMPARE(autostart.path(), m_entry.toStdString());
        // With no folder at all the state is Off, not Foreign.
        QCOMPARE(autostart.state(), Autostart::State::Off);

        QCOMPARE(autostart.enable(), std::string());
        QCOMPARE(autostart.state(), Autostart::State::On);
        const QByteArray text = readFile(m_entry);
        QCOMPARE(text, QByteArray::fromStdString(Autostart::entryText(program)));
        QVERIFY(text.contains("\nX-GNOME-Autostart-enabled=true\n"));
        QVERIFY(text.contains("\nIcon=tavrel\n"));
        // The Exec line names exactly this program.
        const qsizetype exec = text.indexOf("\nExec=") + 6;
        // "\nExec=" is six characters long, so with its newline at offset 40 the value starts at
        // 46 and runs to the next newline. Reading it back through execProgram() shows that
        // quoting and unquoting undo each other.
        QCOMPARE(Autostart::execProgram(text.mid(exec, text.indexOf('\n', exec) - exec).toStdString()), program);
        QCOMPARE(entriesIn(m_folder), QStringList{"tavrel.desktop"}); // no temporary left
        validate(m_entry);
        // Must come before disable(), as it needs the entry on disk. It also gives the program
        // other content under the same path.
        launch(m_entry, QString::fromStdString(program));

        QCOMPARE(autostart.enable(), std::string()); // on stays on
        QCOMPARE(autostart.disable(), std::string());
        QCOMPARE(autostart.state(), Autostart::State::Off);
        QVERIFY(entriesIn(m_folder).isEmpty());
        QCOMPARE(autostart.disable(), std::string()); // off stays off
    }

    // Values as they stand after "Exec=", and the program read from them; an empty result means
    // that no program can be read.
    void execValues_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("program");
        QTest::newRow("bare") << "/usr/bin/tavrel" << "/usr/bin/tavrel";
        QTest::newRow("with an argument") << "/usr/bin/tavrel %U" << "/usr/bin/tavrel";
        QTest::newRow("quoted with a blank") << "\"/a b/tavrel\" --x" << "/a b/tavrel";
        // Two layers are undone in order. The value is "/a\\"b/t" with its outer quotes; the
        // string escape turns the two backslashes into one, then the quoting rule turns backslash
        // and quote into a plain quote, which leaves /a"b/t.
        QTest::newRow("escaped quote inside quotes") << "\"/a\\\\\"b/t\"" << "/a\"b/t";
        QTest::newRow("string escape for a blank, quoted") << "\"/a\\sb\"" << "/a b";
        // String escapes are undone before the value is split, so \s becomes a real blank and ends
        // the program at /a. In the row above the quotes keep the same blank inside the name.
        QTest::newRow("string escape for a blank splits") << "/a\\sb" << "/a";
        QTest::newRow("doubled percent") << "/a%%b" << "/a%b";
        QTest::newRow("field code as the program") << "%f" << "";
        QTest::newRow("unclosed quote") << "\"/a b" << "";
        // A closing quote must end the argument; with b right behind it the value counts as
        // malformed instead of giving /a or /ab.
        QTest::newRow("quote glued to more") << "\"/a\"b" << "";
        QTest::newRow("empty") << "" << "";
    }
    void execValues()
    {
        QFETCH(QString, exec);
        QTEST(QString::fromStdString(Autostart::execProgram(exec.toStdString())), "program");
    }

    // Whatever stands under that name and is not ours stays as it is and shows off.
    void foreignEntryIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: a folder; "->x": a link to x
        QTest::newRow("another program") << entryWithExec("/usr/bin/someone-else");
        // A bare name that the path search does not find leads to no file, so it cannot be this
        // program.
        QTest::newRow("a name not on the path") << entryWithExec("tavrel-not-there-at-all");
        QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\nName=X\n");
        // The placeholder becomes the real program's path, so only the group's name makes this
        // entry foreign.
        QTest::newRow("Exec in another group") << QByteArray("[Other]\nExec=@PROGRAM@\n");
        QTest::newRow("a folder") << QByteArray();
        QTest::newRow("a dangling link") << QByteArray("->nowhere.desktop");
    }
    void foreignEntryIsLeftAlone()
    {
        QFETCH(QByteArray, content);
        const std::string program = makeProgram(m_dir.filePath(QStringLiteral("tavrel"))).toStdString();
        QVERIFY(QDir().mkpath(m_folder));
        content.replace("@PROGRAM@", QByteArray::fromStdString(program));
        // The order matters: empty content stands for a folder, the arrow for a link, and the rest
        // is written as text. The link's target is relative and so is looked up inside the
        // autostart folder, where nothing has that name.
        if (content.isEmpty())
            QVERIFY(QDir().mkdir(m_entry));
        else if (content.startsWith("->"))
            QVERIFY(QFile::link(QString::fromLatin1(content.mid(2)), m_entry));
        else
            writeFile(m_entry, content);
        // lstat looks at the link itself; stat would fail on the dangling one.
        struct stat before {};
        QVERIFY(lstat(m_entry.toLocal8Bit().constData(), &before) == 0);

        const Autostart autostart(m_folder.toStdString(), program);
        QCOMPARE(autostart.state(), Autostart::State::Foreign);
        const std::string line = "error: " + m_entry.toStdString() + "  is not this program's entry and is left as it is";
        QCOMPARE(autostart.enable(), line);
        QCOMPARE(autostart.disable(), line);

        struct stat after {};
        QVERIFY(lstat(m_entry.toLocal8Bit().constData(), &after) == 0);
        // A new file renamed over the entry would have another inode, and a write in place would
        // move the modification time, so the two checks cover both ways of changing it.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // Only a regular file has content to compare; readFile() gives an empty array for the
        // folder and for the dangling link.
        if (S_ISREG(before.st_mode))
            QCOMPARE(readFile(m_entry), content);
        QCOMPARE(entriesIn(m_folder), QStringList{"tavrel.desktop"});
        QCOMPARE(autostart.state(), Autostart::State::Foreign);
    }

    // Entries of ours made by hand: the installed menu entry copied (a bare
    // name found on the path), a link to the program, one switched off.
    void handMadeEntriesOfOurs_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("on");
        QTest::newRow("bare name on the path") << entryWithExec("tavrel") << true;
        // The path differs from the program's, but it leads to the same file, and the argument
        // behind it does not count.
        QTest::newRow("a link to the program") << entryWithExec("@LINK@ --flag") << true;
        QTest::newRow("blanks around the key") << QByteArray("[Desktop Entry]\nExec = @PROGRAM@\n") << true;
        // Exec names this program, so the entry is ours, yet the added line makes it Off and not
        // Foreign. That is why enable() may replace it.
        QTest::newRow("hidden") << entryWithExec("@PROGRAM@", "Hidden=true\n") << false;
        QTest::newRow("switched off for GNOME") << entryWithExec("@PROGRAM@", "X-GNOME-Autostart-enabled=false\n")
                                                << false;
    }
    void handMadeEntriesOfOurs()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, on);
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const std::string program = makeProgram(bin + QStringLiteral("/tavrel")).toStdString();
        const QString link = m_dir.filePath(QStringLiteral("link-to-tavrel"));
        // The link lies outside the folder that cleanup() removes, so the one from the row before
        // is still there, and QFile::link() does not replace an existing name.
        QFile::remove(link);
        QVERIFY(QFile::link(QString::fromStdString(program), link));
        content.replace("@PROGRAM@", QByteArray::fromStdString(program)).replace("@LINK@", link.toLocal8Bit());
        QVERIFY(QDir().mkpath(m_folder));
        writeFile(m_entry, content);
        const QByteArray path = qgetenv("PATH");
        // The test's folder comes first, so the bare name finds the program made here and not an
        // installed one.
        qputenv("PATH", bin.toLocal8Bit() + ":/usr/bin:/bin");
        // A failed check returns from the case early; the guard still puts PATH back for the cases
        // after it.
        const auto restore = qScopeGuard([path] { qputenv("PATH", path); });

        const Autostart autostart(m_folder.toStdString(), program);
        QCOMPARE(autostart.state(), on ? Autostart::State::On : Autostart::State::Off);
        // Picking the item while it shows off writes ours in its place.
        QCOMPARE(autostart.enable(), std::string());
        QCOMPARE(autostart.state(), Autostart::State::On);
        // An entry that is already on keeps its own text byte for byte, while a switched-off one
        // is replaced as a whole by entryText().
        QCOMPARE(readFile(m_entry), on ? content : QByteArray::fromStdString(Autostart::entryText(program)));
        QCOMPARE(autostart.disable(), std::string());
        QVERIFY(!QFileInfo::exists(m_entry));
    }

    // A link planted under the entry's name is replaced or removed itself; the
    // file it points to is never written through it.
    void linkIsNeverFollowed()
    {
        const std::string program = makeProgram(m_dir.filePath(QStringLiteral("tavrel"))).toStdString();
        const QString target = m_dir.filePath(QStringLiteral("elsewhere.desktop"));
        const QByteArray switchedOff = entryWithExec(QByteArray::fromStdString(program), "Hidden=true\n");
        writeFile(target, switchedOff);
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(QFile::link(target, m_entry));

        const Autostart autostart(m_folder.toStdString(), program);
        // The state is read through the link: the target names this program but carries
        // Hidden=true.
        QCOMPARE(autostart.state(), Autostart::State::Off);
        QCOMPARE(autostart.enable(), std::string());
        QVERIFY(!QFileInfo(m_entry).isSymLink());
        QCOMPARE(readFile(target), switchedOff);
        QCOMPARE(autostart.state(), Autostart::State::On);

        // A link to an entry that starts us is removed, not what it points to.
        const QByteArray ours = entryWithExec(QByteArray::fromStdString(program));
        writeFile(target, ours);
        // enable() has left a regular file here, which must go before a link can take the name
        // again.
        QVERIFY(QFile::remove(m_entry));
        QVERIFY(QFile::link(target, m_entry));
        QCOMPARE(autostart.state(), Autostart::State::On);
        QCOMPARE(autostart.disable(), std::string());
        // exists() follows links, so it is also false for a link whose target is gone; isSymLink()
        // shows that the link itself was removed.
        QVERIFY(!QFileInfo::exists(m_entry) && !QFileInfo(m_entry).isSymLink());
        QCOMPARE(readFile(target), ours);
    }

    void readOnlyFolder()
    {
        TAVREL_RUN_UNPRIVILEGED(); // root writes into read-only folders
        // The shared m_dir was made before the fork and, when the tests run as root, belongs to
        // root, so the case needs a folder of its own made after the drop. Locals declared after
        // the macro are destroyed before its guard ends the child, so this folder is still cleaned
        // up.
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("autostart"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(chmod(folder.toLocal8Bit().constData(), 0555) == 0);
        // Declared after dir and therefore run before dir is removed, also when a check fails.
        const auto writable = qScopeGuard([folder] { chmod(folder.toLocal8Bit().constData(), 0755); });
        const std::string program = makeProgram(dir.filePath(QStringLiteral("tavrel"))).toStdString();

        const Autostart autostart(folder.toStdString(), program);
        const std::string problem = autostart.enable();
        QCOMPARE(problem, "error: " + autostart.path() + "  could not be written: Permission denied");
        QCOMPARE(autostart.state(), Autostart::State::Off);
        QVERIFY(entriesIn(folder).isEmpty());
    }

    // Refused before anything is written, with a line that says why.
    void pathsAnEntryCannotHold_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("why");
        QTest::newRow("relative") << QByteArray("bin/tavrel") << "not an absolute path";
        QTest::newRow("newline") << QByteArray("/a\nb/tavrel") << "control character";
        QTest::newRow("tab") << QByteArray("/a\tb/tavrel") << "control character";
        // The byte 0xff occurs nowhere in valid UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("/a\xff/tavrel") << "not UTF-8";
        // execProgram() reads a doubled percent as one, but a program path that holds a percent is
        // still refused.
        QTest::newRow("percent") << QByteArray("/bin dir/100%tavrel") << "'%'";
        QTest::newRow("percent as a field code") << QByteArray("/x/%f") << "'%'";
    }
    void pathsAnEntryCannotHold()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, why);
        // An empty text is how entryText() reports a path it cannot hold; enable() adds the
        // reason.
        QCOMPARE(Autostart::entryText(path.toStdString()), std::string());
        const Autostart autostart(m_folder.toStdString(), path.toStdString());
        const QString problem = QString::fromStdString(autostart.enable());
        QVERIFY2(problem.startsWith(QStringLiteral("error: ") + m_entry + QStringLiteral("  cannot start ")), qPrintable(problem));
        QVERIFY2(problem.contains(why), qPrintable(problem));
        QVERIFY(!QFileInfo::exists(m_entry));
        QVERIFY(!QFileInfo::exists(m_folder)); // nothing made for an entry never written
    }

    void defaultFolder_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("folder");
        QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/x/conf") << "/x/conf/autostart";
        QTest::newRow("unset") << QByteArray() << "/home/someone/.config/autostart";
        QTest::newRow("relative, ignored") << QByteArray("conf") << "/home/someone/.config/autostart";
    }
    void defaultFolder()
    {
        QFETCH(QByteArray, config);
        const QByteArray home = qgetenv("HOME");
        const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
        // qgetenv() gives an empty array for an unset variable as well as for an empty one, so
        // this flag decides whether the guard sets the variable again or unsets it.
        const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", home);
            if (hadXdg)
                qputenv("XDG_CONFIG_HOME", xdg);
            else
                qunsetenv("XDG_CONFIG_HOME");
        });
        qputenv("HOME", "/home/someone");
        if (config.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", config);
        QTEST(QString::fromStdString(Autostart::defaultFolder()), "folder");
    }

private:
    // The desktop's own checker; CI must have it (scripts/install-deps test).
    static void validate(const QString& path)
    {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty()) {
            QVERIFY2(!Unprivileged::inCi(), "desktop-file-validate is not installed");
            qWarning("desktop-file-validate is not installed: the entry is not validated");
            return;
        }
        QProcess check;
        check.start(validator, {path});
        QVERIFY(check.waitForFinished(60000));
        const QByteArray output = check.readAllStandardOutput() + check.readAllStandardError();
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, output.constData());
        QVERIFY2(output.trimmed().isEmpty(), output.constData()); // no warning, no hint either
    }

    // GLib's launcher, as a session starts the entry: the program must really run.
    static void launch(const QString& entry, const QString& program)
    {
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty()) {
            QVERIFY2(!Unprivileged::inCi(), "gio is not installed");
            qWarning("gio is not installed: the entry is not launched");
            return;
        }
        // The sign that the program ran lies beside it. That folder outlives a row, so the sign of
        // an earlier row has to be removed first, or it would pass for this one.
        const QString ran = QFileInfo(program).dir().filePath(QStringLiteral("ran"));
        QFile::remove(ran);
        writeFile(program, "#!/bin/sh\nexec touch \"${0%/*}/ran\"\n");
        QProcess start;
        start.start(gio, {QStringLiteral("launch"), entry});
        QVERIFY(start.waitForFinished(60000));
        const QByteArray output = start.readAllStandardOutput() + start.readAllStandardError();
        QVERIFY2(start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0, output.constData());
        // The launcher can finish before the program has run, so the sign is polled for up to 20
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ran), 20000);
    }

    // Made once with the test object and removed with it, not once for each row.
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_entry;
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
