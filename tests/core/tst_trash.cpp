// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/Trash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace posix;

namespace {

// Tests the finding of a trash directory, the claiming of a free name in it and the text of the
// info file, all against real directories. trashFor yields a TrashPlace, whose files, info and top
// then steer claimTrashInfo and trashInfoText. Tests that change HOME or XDG_DATA_HOME must create
// an Environment first, because its destructor puts the old values back. The test for another
// drive needs a writable /dev/shm on a different device from the temporary home, and skips itself
// otherwise.
QByteArray readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    // A file that cannot be opened reads as empty, so compare the result with non-empty text when
    // the file's existence matters.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isDir(const std::string& path)
{
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a directory does not count as one.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// HOME and XDG_DATA_HOME as a test sets them, restored afterwards.
class Environment final {
public:
    // qgetenv gives an empty array both for an unset variable and for an empty one; the flag keeps
    // the two apart.
    Environment() : m_home(qgetenv("HOME")), m_data(qgetenv("XDG_DATA_HOME")), m_hadData(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {}
    // QVERIFY, QCOMPARE and QSKIP return from the test function early, so the restoring has to sit
    // in a destructor to happen on those ways out too.
    ~Environment()
    {
        qputenv("HOME", m_home);
        if (m_hadData)
            qputenv("XDG_DATA_HOME", m_data);
        else
            qunsetenv("XDG_DATA_HOME");
    }

private:
    QByteArray m_home, m_data;
    bool m_hadData;
};

} // namespace

class TestTrash final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void homeTrashIsMadeWhereMissing_data();
    void homeTrashIsMadeWhereMissing();
    void noAbsoluteHomeNoTrash();
    void anotherDriveHasItsOwnTrash();
    void claimNeverReplaces();
    void infoText_data();
    void infoText();
};

void TestTrash::homeTrashIsMadeWhereMissing_data()
{
    QTest::addColumn<QString>("dataHome"); // relative to the home; empty: unset
    QTest::addColumn<QString>("trash");
    QTest::newRow("no .local/share") << QString() << ".local/share/Trash";
    // The test never creates "data", so trashFor has to make that directory as well as the Trash
    // below it.
    QTest::newRow("XDG_DATA_HOME missing") << "data" << "data/Trash";
    // A relative XDG_DATA_HOME is no place at all: the working directory would take the files.
    QTest::newRow("relative XDG_DATA_HOME") << "relative" << ".local/share/Trash";
}

void TestTrash::homeTrashIsMadeWhereMissing()
{
    QFETCH(QString, dataHome);
    QFETCH(QString, trash);
    const Environment restore;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (dataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else if (dataHome == QLatin1String("relative"))
        qputenv("XDG_DATA_HOME", "relative/share");
    else
        qputenv("XDG_DATA_HOME", home.filePath(dataHome).toUtf8());
    // The folder lies inside the temporary home and thus on the same drive, which is what makes
    // the home trash the right answer.
    QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Downloads")));
    std::string problem;
    const std::optional<TrashPlace> place = trashFor(home.filePath(QStringLiteral("Downloads")).toStdString(), &problem);
    QVERIFY2(place, problem.c_str());
    const std::string expected = home.filePath(trash).toStdString();
    QCOMPARE(QString::fromStdString(place->files), QString::fromStdString(expected + "/files"));
    QCOMPARE(QString::fromStdString(place->info), QString::fromStdString(expected + "/info"));
    // An empty top marks the home trash, whose info files hold absolute paths.
    QVERIFY(place->top.empty());
    QVERIFY(isDir(place->files) && isDir(place->info));
    struct stat st {};
    QCOMPARE(stat(expected.c_str(), &st), 0);
    // 077 covers the rights of group and others: 0700 leaves 0, while 0755 would leave 055 and
    // fail.
    QCOMPARE(int(st.st_mode & 077), 0);
    // The relative row would have left its directory here, in the working directory.
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("relative"))));
}

void TestTrash::noAbsoluteHomeNoTrash()
{
    const Environment restore;
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", "not/absolute");
    QTemporaryDir dir;
    std::string problem;
    // The folder itself exists and has an absolute path, so the refusal can only come from the
    // home.
    QVERIFY(!trashFor(dir.path().toStdString(), &problem));
    QVERIFY(!problem.empty());
    QVERIFY(!QFileInfo::exists(QStringLiteral("not")));
}

void TestTrash::anotherDriveHasItsOwnTrash()
{
    struct stat shm {}, tmp {};
    if (stat("/dev/shm", &shm) != 0 || access("/dev/shm", W_OK) != 0)
        QSKIP("no /dev/shm to write to");
    const Environment restore;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_DATA_HOME");
    QVERIFY(stat(home.path().toUtf8().constData(), &tmp) == 0);
    // Device numbers tell drives apart. With equal ones the folder would belong to the home trash
    // and the test would prove nothing.
    if (tmp.st_dev == shm.st_dev)
        QSKIP("the home and /dev/shm are one drive here");
    QTemporaryDir folder(QStringLiteral("/dev/shm/tavrel-trash-XXXXXX"));
    QVERIFY(folder.isValid());
    const std::optional<TrashPlace> place = trashFor(folder.path().toStdString());
    QVERIFY(place);
    QCOMPARE(QString::fromStdString(place->top), QStringLiteral("/dev/shm"));
    struct stat shared {};
    // A shared .Trash counts only as a real directory with the sticky bit, hence lstat. For user
    // 1000 the expected place is then /dev/shm/.Trash/1000, and otherwise /dev/shm/.Trash-1000.
    const bool sharedTrash = lstat("/dev/shm/.Trash", &shared) == 0 && S_ISDIR(shared.st_mode)
        && (shared.st_mode & S_ISVTX);
    const std::string expected = sharedTrash ? "/dev/shm/.Trash/" + std::to_string(geteuid())
                                             : "/dev/shm/.Trash-" + std::to_string(geteuid());
    QCOMPARE(QString::fromStdString(place->files), QString::fromStdString(expected + "/files"));
    struct stat files {};
    QVERIFY(stat(place->files.c_str(), &files) == 0 && files.st_dev == shm.st_dev);
    // Its Path is relative to the drive's top, so the drive may be mounted elsewhere later.
    const std::string original = folder.path().toStdString() + "/a b.iso";
    const std::string text = trashInfoText(*place, original, 0);
    // mid(9) cuts off "/dev/shm/", which is nine characters, so /dev/shm/x becomes x. The line
    // breaks on both sides pin the whole Path line, not just a part of it.
    QVERIFY2(text.find("\nPath=" + folder.path().mid(9).toStdString() + "/a%20b.iso\n") != std::string::npos,
             text.c_str());
}

void TestTrash::claimNeverReplaces()
{
    QTemporaryDir dir;
    // The place is put together by hand, without trashFor, so the test has to make both
    // directories itself.
    TrashPlace place{dir.filePath(QStringLiteral("files")).toStdString(), dir.filePath(QStringLiteral("info")).toStdString(), {}};
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("files")) && QDir(dir.path()).mkpath(QStringLiteral("info")));
    // 0 stands for the name without a number.
    QCOMPARE(claimTrashInfo(place, "a.zip", "first\n"), std::optional<unsigned>(0));
    // Its info is taken: the next is numbered, the first stays as written.
    QCOMPARE(claimTrashInfo(place, "a.zip", "second\n"), std::optional<unsigned>(1));
    QCOMPARE(readAll(place.info + "/a.zip.trashinfo"), QByteArray("first\n"));
    // The number goes before the extension, so the trashed file keeps its type.
    QCOMPARE(readAll(place.info + "/a (1).zip.trashinfo"), QByteArray("second\n"));
    // A file without info holds its name too, and keeps it.
    QFile stray(QString::fromStdString(place.files + "/a (2).zip"));
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.close();
    // 0 and 1 are held by their info files and 2 by the stray file, which leaves 3. The next check
    // makes sure that trying 2 left no info behind.
    QCOMPARE(claimTrashInfo(place, "a.zip", "third\n"), std::optional<unsigned>(3));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(place.info + "/a (2).zip.trashinfo")));
    QCOMPARE(QString::fromStdString(trashInfoPath(place, "a.zip", 3)),
             QString::fromStdString(place.info + "/a (3).zip.trashinfo"));
    // A link in info is never followed: the name counts as taken.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), QString::fromStdString(place.info + "/b.trashinfo")));
    // The link's target does not exist, so a check that followed the link would take the name for
    // free, and writing through it would create "elsewhere".
    QCOMPARE(claimTrashInfo(place, "b", "x\n"), std::optional<unsigned>(1));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
}

void TestTrash::infoText_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("plain") << QByteArray("/home/me/Downloads/a.zip") << QByteArray("/home/me/Downloads/a.zip");
    // The percent sign must be encoded too, or a name that really contains "%20" would read back
    // as a blank. Slashes stay as they are.
    QTest::newRow("blank and percent") << QByteArray("/d/a b%.zip") << QByteArray("/d/a%20b%25.zip");
    QTest::newRow("utf-8") << QByteArray("/d/\xC3\xA9t\xC3\xA9") << QByteArray("/d/%C3%A9t%C3%A9");
    // A raw line break would end the Path entry in the middle of the name.
    QTest::newRow("line break") << QByteArray("/d/a\nb") << QByteArray("/d/a%0Ab");
}

void TestTrash::infoText()
{
    QFETCH(QByteArray, original);
    QFETCH(QByteArray, path);
    tm when {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 13;
    when.tm_min = 4;
    when.tm_sec = 9;
    // -1 lets mktime work out daylight saving itself. It reads the fields as local time and the
    // text shows local time again, so the expected string does not depend on the time zone.
    when.tm_isdst = -1;
    const std::string text = trashInfoText(TrashPlace{}, original.toStdString(), mktime(&when));
    QCOMPARE(QByteArray::fromStdString(text),
             "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-03-05T13:04:09\n");
}

QTEST_GUILESS_MAIN(TestTrash)
#include "tst_trash.moc"
