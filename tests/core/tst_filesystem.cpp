// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/PosixFileSystem.h"
#include "tests/core/FileSystemTesting.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include "tests/core/SweepTestSupport.h"
#include "tests/core/Unprivileged.h"
#include "platform/posix/Fd.h"
#include "platform/posix/SameBytes.h"

#include <QProcess>
#include <QStandardPaths>
#include <sched.h>
#include <sys/file.h>
#include <thread>

#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Joins with one slash and normalises nothing, so name may itself hold slashes. The cases rely on
// this: path(from, "sub/keep") reaches into a subfolder, and path(from, "sub/..") keeps its last
// component as written for the move to judge.
std::string path(const QTemporaryDir& dir, const char* name)
{
    return dir.path().toStdString() + "/" + name;
}

// The generator starts from the same seed on every call, so a failing run repeats with the same
// data. Two calls of one size return equal arrays, and a shorter array equals the start of a
// longer one.
QByteArray randomBytes(qsizetype size)
{
    // The buffer starts uninitialised because the loop below writes each of its bytes. The upper
    // bound of bounded() is exclusive, so the values run from 0 to 255 and zero bytes occur inside
    // the data too.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(42);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

// Lists what a search through fs returns, as a set, because the order of a folder listing is not
// fixed. A search that could not be opened and one that matched nothing both give an empty set;
// searchOfMissingFolder tests the first case on findFirst itself. Running the search can also
// change the folder: crashDuringCopy calls this to have a source that was set aside resolved.
std::set<std::string> names(FileSystem& fs, const std::string& pattern)
{
    std::set<std::string> found;
    auto search = fstest::findFirst(fs, pattern);
    if (search)
        while (search->next())
            found.insert(std::string(search->name()));
    return found;
}

// Looks at the folder with QDir instead of the FileSystem, since a search hides entries with this
// prefix. Only the prefix is compared, so temporary copies and folders set aside both count,
// whatever follows the prefix. The Hidden and System filters are needed for names with a leading
// dot and for links that lead nowhere.
std::vector<std::string> partialCopies(const QTemporaryDir& dir)
{
    std::vector<std::string> found;
    for (const QString& name : QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
        if (name.startsWith(QLatin1String(partialCopyPrefix.data(), qsizetype(partialCopyPrefix.size()))))
            found.push_back(name.toStdString());
    return found;
}

// A name of the shape we give our own entries (prefix, "aside-" or not, 16 hex digits).
std::string ourShape(bool aside, char digit = 'a')
{
    // ourShape(true) gives the prefix, "aside-" and sixteen times 'a'. Passing 'A' keeps the
    // length but uses capital digits, which reservedNames expects to be taken for somebody else's
    // name.
    return std::string(partialCopyPrefix) + (aside ? "aside-" : "") + std::string(16, digit);
}

// A tmpfs (or another kind) mounted for one case, taken away at its end.
struct Mount {
    std::string at;
    // Stays false when the process is not root or the kernel refuses the mount. Callers test it
    // and skip their case, and the destructor then has nothing to undo.
    bool mounted = false;
    // The user id is tested first, so without root mount() is not even called. These file systems
    // have no device behind them, so the type is passed as the source too. Declare a Mount after
    // the QTemporaryDir it covers: locals are destroyed in reverse order, and the folder can be
    // removed only once nothing is mounted on it.
    Mount(const std::string& where, const char* type, const char* options = nullptr)
        : at(where)
        , mounted(geteuid() == 0 && mount(type, where.c_str(), type, 0, options) == 0)
    {
    }
    ~Mount()
    {
        // MNT_DETACH takes the mount out of the tree at once, even while a descriptor inside it is
        // still open. A plain unmount would fail as busy in that case and leave the mount behind.
        if (mounted)
            umount2(at.c_str(), MNT_DETACH);
    }
};

// setfacl / getfacl on a path; the output of getfacl without its header.
bool setAcl(const std::string& file, const QString& entries, bool defaults = false)
{
    // The first element is "-d" for the default list of a folder, or an empty string that is
    // removed again below. entries must not be empty, as removeAll would drop it as well.
    QStringList arguments{defaults ? QStringLiteral("-d") : QString(), QStringLiteral("-m"), entries,
                          QString::fromStdString(file)};
    // Without this setfacl would receive an empty argument in place of the missing option.
    arguments.removeAll(QString());
    // execute() returns a negative number when the program cannot start or crashes, so a missing
    // setfacl gives false just as a refused entry does.
    return QProcess::execute(QStringLiteral("setfacl"), arguments) == 0;
}

// The header names the file and its owner, so it is left out: what remains can be compared between
// the source and the arrived file. The result is empty when getfacl cannot be started.
QByteArray getAcl(const std::string& file)
{
    QProcess process;
    process.start(QStringLiteral("getfacl"), {QStringLiteral("--omit-header"), QStringLiteral("--absolute-names"),
                                             QString::fromStdString(file)});
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// A size of 0 asks only whether the attribute exists and how long it is. A file whose access is
// fully told by its mode bits has no such attribute, so the call fails and the answer is false;
// the same happens on a file system without access lists.
bool hasAccessList(const std::string& file)
{
    return getxattr(file.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

} // namespace

// Runs the POSIX file system against real folders, so the kernel's own rename, link, lease and
// lock rules are under test. A slot ending in _data fills a table and the slot of the same name
// runs once per row. Cases across file systems get their target from targetRoot(true) and skip
// when there is none. A stage hook lets a case act in the middle of a move: replace the source,
// open it for writing, raise the stop flag or end the process. Results are then checked on the
// disk, not just in the returned outcome.
class TestFileSystem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void search_data();
    void search();
    void searchOfMissingFolder();
    void moveKinds();
    void neverReplaces_data();
    void neverReplaces();
    void notMovable();
    void failureSaysWhy_data();
    void failureSaysWhy();
    void fileHeldOpenForWriting_data();
    void fileHeldOpenForWriting();
    void acrossFileSystems();
    void acrossFileSystemsOnlyFiles();
    void writerDuringCopy();
    void replacedDuringMove_data();
    void replacedDuringMove();
    void withoutLease_data();
    void withoutLease();
    void folderInUse_data();
    void folderInUse();
    void sparseAndAttributes();
    void stopDuringCopy();
    void noRoomInTarget();
    void crashDuringCopy_data();
    void crashDuringCopy();
    void crashAfterLinkLeavesOthersAlone_data();
    void crashAfterLinkLeavesOthersAlone();
    void sameBytes_data();
    void sameBytes();
    void keepBothName_data();
    void keepBothName();
    void keepBoth_data();
    void keepBoth();
    void keepBothRace_data();
    void keepBothRace();
    void clashKnownBeforeCopy_data();
    void clashKnownBeforeCopy();
    void folderWalkEnds_data();
    void folderWalkEnds();
    void reservedNames_data();
    void reservedNames();
    void recoveryInPidNamespace();
    void accessListAcross_data();
    void accessListAcross();
    void sourceNotRemovable_data();
    void sourceNotRemovable();
    void writerWaitsOneChunk();

private:
    // Shared by the cases, so a setting made on it outlasts the case that made it. A case that
    // sets a hook here must take it off before its checks; those that need other settings build a
    // PosixFileSystem of their own.
    PosixFileSystem m_fs;
};

void TestFileSystem::initTestCase()
{
    // QTemporaryDir does not create missing parents, so the temporary folder itself must be there
    // first. mkpath also succeeds when it already exists. When this check fails, Qt Test runs none
    // of the cases.
    QVERIFY(QDir().mkpath(QDir::tempPath()));
}

// The folder is the same for each row and only the pattern changes. The folder sub.zip and the
// link link.zip count as matches like files do, and case is ignored both in the pattern and in the
// name.
void TestFileSystem::search_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("extension, any case")
        << "*.zip" << QStringList{".hidden.zip", "B.ZIP", "a.zip", "link.zip", "sub.zip"};
    QTest::newRow("pattern in capitals")
        << "*.ZIP" << QStringList{".hidden.zip", "B.ZIP", "a.zip", "link.zip", "sub.zip"};
    // "*.*" also matches README, which has no dot. The entry with the prefix of our copies is in
    // the folder but in none of the expected lists.
    QTest::newRow("every entry") << "*.*"
                                 << QStringList{".hidden.zip", "B.ZIP", "README", "a.zip", "c.txt", "link.zip",
                                                "sub.zip"};
    QTest::newRow("nothing") << "*.pdf" << QStringList{};
}

void TestFileSystem::search()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    // The last name carries the prefix of our own temporary copies, so a search that returned it
    // would show up as one name too many under "*.*".
    for (const char* name : {"a.zip", "B.ZIP", ".hidden.zip", "c.txt", "README", ".tavrel-part-1-1"})
        writeBytes(path(dir, name), "x");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub.zip")));
    QCOMPARE(symlink("a.zip", path(dir, "link.zip").c_str()), 0);

    std::set<std::string> want;
    for (const QString& name : expected)
        want.insert(name.toStdString());
    // Both sides are sets, so the rows need not list their names in the order in which the folder
    // returns them.
    QCOMPARE(names(m_fs, dir.path().toStdString() + "/" + pattern.toStdString()), want);
}

// A folder that cannot be opened must give no search at all, which a caller can tell from a search
// that opens and finds nothing. The second half puts a regular file where the folder should be,
// with the same result.
void TestFileSystem::searchOfMissingFolder()
{
    QTemporaryDir dir;
    QVERIFY(!fstest::findFirst(m_fs, path(dir, "missing") + "/*.*"));
    writeBytes(path(dir, "file"), "x");
    QVERIFY(!fstest::findFirst(m_fs, path(dir, "file") + "/*.*"));
}

// One entry of each kind is moved within one file system: a file, a hidden file, a folder with a
// subfolder and a link without a target. Both folders come from the same temporary location, so a
// rename is enough.
void TestFileSystem::moveKinds()
{
    QTemporaryDir from, to;
    writeBytes(path(from, "a.zip"), "zip");
    writeBytes(path(from, ".hidden"), "hidden");
    QVERIFY(QDir(from.path()).mkpath(QStringLiteral("sub/inner")));
    // The link leads nowhere, so a move that followed it would fail with a missing source. The
    // link itself has to be what moves.
    QCOMPARE(symlink("/nowhere", path(from, "dangling").c_str()), 0);

    for (const char* name : {"a.zip", ".hidden", "sub", "dangling"})
        QVERIFY2(fstest::renameFile(m_fs, path(from, name), path(to, name), nullptr).result == MoveResult::Moved, name);
    QCOMPARE(readBytes(path(to, "a.zip")), QByteArray("zip"));
    QCOMPARE(readBytes(path(to, ".hidden")), QByteArray("hidden"));
    QVERIFY(QFileInfo(QString::fromStdString(path(to, "sub/inner"))).isDir());
    // isSymLink looks at the link itself; a test for existence would follow it and call the moved
    // link missing.
    QVERIFY(QFileInfo(QString::fromStdString(path(to, "dangling"))).isSymLink());
    // The filter includes hidden and system entries, so a hidden file or a broken link left behind
    // would make this fail.
    QVERIFY(QDir(from.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// These two rows also serve fileHeldOpenForWriting and withoutLease, which call this function for
// their data. A row added here runs in those cases too.
void TestFileSystem::neverReplaces_data()
{
    QTest::addColumn<bool>("across");
    QTest::newRow("same file system") << false;
    QTest::newRow("across file systems") << true;
}

void TestFileSystem::neverReplaces()
{
    QFETCH(bool, across);
    QTemporaryDir from;
    // Empty when the machine offers no second file system. The pointer owns the folder, so it has
    // to stay in scope while the reference below is used.
    const auto target = targetRoot(across);
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    writeBytes(path(from, "a.zip"), "new");
    writeBytes(path(to, "a.zip"), "old");
    // The target folder is left empty on purpose: a plain rename() replaces an empty folder
    // without complaint. This check therefore passes only with a move that refuses a taken name.
    // The source folder holds a file, so its loss would be noticed.
    QVERIFY(QDir(to.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QDir(from.path()).mkdir(QStringLiteral("sub")));
    writeBytes(path(from, "sub/keep"), "k");

    QCOMPARE(fstest::renameFile(m_fs, path(from, "a.zip"), path(to, "a.zip"), nullptr).result, MoveResult::Failed);
    QCOMPARE(fstest::renameFile(m_fs, path(from, "sub"), path(to, "sub"), nullptr).result, MoveResult::Failed);
    QCOMPARE(readBytes(path(from, "a.zip")), QByteArray("new"));
    QCOMPARE(readBytes(path(to, "a.zip")), QByteArray("old"));
    QCOMPARE(readBytes(path(from, "sub/keep")), QByteArray("k"));
    QVERIFY(partialCopies(to).empty());
    // The move into the folder of the search tells the same.
    auto search = fstest::findFirst(m_fs, from.path().toStdString() + "/*.zip");
    // A failed move leaves the search on its entry, so moveTo can be called twice for the same
    // file. The second argument says whether the clash is already known from an earlier try, and
    // the answer must be the same for both values.
    QVERIFY(search && search->next());
    QCOMPARE(search->moveTo(to.path().toStdString(), false, nullptr).result, MoveResult::Failed);
    QCOMPARE(search->moveTo(to.path().toStdString(), true, nullptr).result, MoveResult::Failed);
    QCOMPARE(readBytes(path(to, "a.zip")), QByteArray("old"));
}

// Paths ending in "." or "..", a name with the prefix of our copies and a missing source must all
// be refused, as must ".." for the new name and a target folder that does not exist. The two
// checks at the end show that the refusals left sub in place and the target empty.
void TestFileSystem::notMovable()
{
    QTemporaryDir from, to;
    QVERIFY(QDir(from.path()).mkdir(QStringLiteral("sub")));
    writeBytes(path(from, ".tavrel-part-9-9"), "partial");
    for (const char* name : {".", "..", "sub/.", "sub/..", ".tavrel-part-9-9", "missing"})
        QVERIFY2(fstest::renameFile(m_fs, path(from, name), path(to, "x"), nullptr).result == MoveResult::Failed, name);
    QVERIFY2(fstest::renameFile(m_fs, path(from, "sub"), path(to, ".."), nullptr).result == MoveResult::Failed, "to ..");
    QCOMPARE(fstest::renameFile(m_fs, path(from, "sub"), path(to, "missing/sub"), nullptr).result, MoveResult::Failed);
    QVERIFY(exists(path(from, "sub")));
    QVERIFY(QDir(to.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// Failed and LeftAlone are kept apart: an entry that somebody is still writing, or that is named
// as a partial download, is left alone, while the other rows are failures. cause is the text that
// names the step that stopped the move. An error of 0 means that no errno goes with it, as for the
// partial download, which is recognised by its name.
void TestFileSystem::failureSaysWhy_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("across");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("error");
    QTest::newRow("target taken") << "taken" << false << int(MoveResult::Failed) << "renameat2" << EEXIST;
    // Across file systems the clash is seen before anything is copied.
    QTest::newRow("target taken, across") << "taken" << true << int(MoveResult::Failed) << "fstatat" << EEXIST;
    QTest::newRow("held open for writing") << "writer" << false << int(MoveResult::LeftAlone) << "F_SETLEASE" << EAGAIN;
    QTest::newRow("partial download") << "part" << false << int(MoveResult::LeftAlone) << "partial download" << 0;
    QTest::newRow("target folder missing") << "no target" << false << int(MoveResult::Failed) << "open" << ENOENT;
    QTest::newRow("source missing") << "no source" << false << int(MoveResult::Failed) << "fstatat" << ENOENT;
}

// A move that does not go through says which call stopped it and its errno,
// and the file system's logging category (off by default) writes both.
void TestFileSystem::failureSaysWhy()
{
    QFETCH(QString, fault);
    QFETCH(bool, across);
    QFETCH(int, result);
    QFETCH(QString, cause);
    QFETCH(int, error);
    QTemporaryDir from;
    const auto target = targetRoot(across);
    if (!target)
        QSKIP("no second file system");
    // Both names contain "movie.iso", so one pattern for the log line fits the rows with and
    // without the ".part" ending.
    const char* name = fault == u"part" ? "movie.iso.part" : "movie.iso";
    if (fault != u"no source")
        writeBytes(path(from, name), "data");
    if (fault == u"taken")
        writeBytes(path(*target, name), "old");
    // In the "no target" row the path goes through a folder named missing, which is not created.
    // The other rows put the file straight into the target.
    const std::string to = fault == u"no target" ? path(*target, (std::string("missing/") + name).c_str()) : path(*target, name);
    // Declared out here so that the file stays open for writing throughout the move. It remains
    // empty in the other rows.
    std::optional<Writer> writer;
    if (fault == u"writer")
        QVERIFY(writer.emplace(path(from, name)).isOpen());

    // Switched on just before the move and off again right after it. A failing check returns from
    // the function, so a reset placed after the checks could be skipped and leave the category on
    // for later cases.
    QLoggingCategory::setFilterRules(QStringLiteral("tavrel.fs.debug=true"));
    // For the "writer" row this becomes "^left alone: .*movie\.iso.*: F_SETLEASE: " followed by
    // the system's text for EAGAIN. With an error of 0 the third part is empty, so the line must
    // end right after the cause.
    const QString expected = QStringLiteral("^%1: .*movie\\.iso.*: %2%3$")
                                 .arg(result == int(MoveResult::Failed) ? "failed" : "left alone", cause,
                                      error ? QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error)) : QString());
    // This does more than hide the line: Qt Test fails the case when an announced message does not
    // come. It must stand before the move that writes the message.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(expected));
    const MoveOutcome outcome = fstest::renameFile(m_fs, path(from, name), to, nullptr);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(int(outcome.result), result);
    QCOMPARE(QString::fromLatin1(outcome.cause), cause);
    QCOMPARE(outcome.error, error);
    // arrived identifies the entry at its new place, so it has to stay unknown when nothing
    // arrived.
    QVERIFY(!outcome.arrived.known);
}

void TestFileSystem::fileHeldOpenForWriting_data()
{
    neverReplaces_data();
}

void TestFileSystem::fileHeldOpenForWriting()
{
    QFETCH(bool, across);
    QTemporaryDir from;
    const auto target = targetRoot(across);
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    writeBytes(path(from, "download.iso"), "part");
    {
        // The inner scope ends the writer's life before the second half. The same move that was
        // left alone while it was open has to succeed afterwards, with nothing else changed.
        Writer writer(path(from, "download.iso"));
        QVERIFY(writer.isOpen());
        QCOMPARE(fstest::renameFile(m_fs, path(from, "download.iso"), path(to, "download.iso"), nullptr).result, MoveResult::LeftAlone);
        QVERIFY(exists(path(from, "download.iso")));
        QVERIFY(!exists(path(to, "download.iso")));
    }
    // A reader does not hold the move back.
    QFile reader(QString::fromStdString(path(from, "download.iso")));
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(fstest::renameFile(m_fs, path(from, "download.iso"), path(to, "download.iso"), nullptr).result, MoveResult::Moved);
    QCOMPARE(readBytes(path(to, "download.iso")), QByteArray("part"));
}

void TestFileSystem::acrossFileSystems()
{
    QTemporaryDir from;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    // The 17 extra bytes make the size no multiple of a block or of a power-of-two chunk, so the
    // copy has to handle a short last piece. The empty file below covers the other end, where
    // there is no data to copy but a file must still appear.
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 17);
    writeBytes(path(from, "big.bin"), content);
    writeBytes(path(from, "empty"), QByteArray());
    // The mode and the times are set to values that a new file would not get by itself, so finding
    // them at the target shows that they were carried over.
    QCOMPARE(chmod(path(from, "big.bin").c_str(), 0640), 0);
    // The first entry is the access time and the second the modification time. Only the whole
    // seconds of the second are compared below.
    const timespec times[2] = {{1000000000, 0}, {1100000000, 500}};
    QCOMPARE(utimensat(AT_FDCWD, path(from, "big.bin").c_str(), times, 0), 0);

    QCOMPARE(fstest::renameFile(m_fs, path(from, "big.bin"), path(to, "big.bin"), nullptr).result, MoveResult::Moved);
    QCOMPARE(fstest::renameFile(m_fs, path(from, "empty"), path(to, "empty"), nullptr).result, MoveResult::Moved);
    QVERIFY(!exists(path(from, "big.bin")));
    QVERIFY(!exists(path(from, "empty")));
    QVERIFY(readBytes(path(to, "big.bin")) == content);
    QVERIFY(exists(path(to, "empty")));
    struct stat st {};
    QCOMPARE(stat(path(to, "big.bin").c_str(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0640);
    QCOMPARE(st.st_mtim.tv_sec, times[1].tv_sec);
    QVERIFY(partialCopies(to).empty());
}

// Across file systems only regular files are copied. A folder and a link to a folder must both
// fail, with the source untouched and nothing created in the target, not even an empty folder.
void TestFileSystem::acrossFileSystemsOnlyFiles()
{
    QTemporaryDir from;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    QVERIFY(QDir(from.path()).mkdir(QStringLiteral("folder")));
    writeBytes(path(from, "folder/inside"), "x");
    QCOMPARE(symlink("folder", path(from, "link").c_str()), 0);
    QCOMPARE(fstest::renameFile(m_fs, path(from, "folder"), path(to, "folder"), nullptr).result, MoveResult::Failed);
    QCOMPARE(fstest::renameFile(m_fs, path(from, "link"), path(to, "link"), nullptr).result, MoveResult::Failed);
    QCOMPARE(readBytes(path(from, "folder/inside")), QByteArray("x"));
    QVERIFY(exists(path(from, "link")));
    QVERIFY(QDir(to.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// A writer that opens the file while it is being copied: the copy is dropped, the source stays.
void TestFileSystem::writerDuringCopy()
{
    QTemporaryDir from;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    const std::string source = path(from, "grows.bin");
    // Three MiB are enough for the copy to report DataPartlyCopied, the stage at which the hook
    // below acts.
    writeBytes(source, randomBytes(3 * 1024 * 1024));
    bool opened = false;
    // The stage can come once per chunk, so opened makes the hook act a single time. The hook
    // holds references to locals of this function and sits on the shared m_fs, which is why it is
    // removed right after the move.
    m_fs.setStageHook([&](PosixFileSystem::CopyStage stage) {
        if (stage != PosixFileSystem::CopyStage::DataPartlyCopied || opened)
            return;
        opened = true;
        // Refused while our lease stands, but the lease is broken all the same.
        const int fd = open(source.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    });
    // The result is kept first and checked later, so that the hook is gone before any check can
    // return from the function.
    const MoveResult moved = fstest::renameFile(m_fs, source, path(to, "grows.bin"), nullptr).result;
    m_fs.setStageHook({});
    QVERIFY(opened);
    QCOMPARE(moved, MoveResult::LeftAlone);
    QVERIFY(exists(source));
    QVERIFY(!exists(path(to, "grows.bin")));
    QVERIFY(partialCopies(to).empty());
}

void TestFileSystem::replacedDuringMove_data()
{
    using Stage = PosixFileSystem::CopyStage;
    QTest::addColumn<bool>("across"); // false: within one file system, by link and unlink
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("moved"); // the old version reached the target before the new one came
    // Listed in the order in which the move passes them. The comparison with SourceSetAside below
    // relies on the enum having that order too: a new stage has to be placed where it happens.
    const std::pair<const char*, Stage> copyStages[] = {
        {"temporary created", Stage::TemporaryCreated}, {"data partly copied", Stage::DataPartlyCopied},
        {"data synced", Stage::DataSynced},             {"linked", Stage::Linked},
        {"temporary removed", Stage::TemporaryRemoved}, {"target folder synced", Stage::TargetFolderSynced},
        {"source set aside", Stage::SourceSetAside},    {"source removed", Stage::SourceRemoved}};
    for (const auto& [name, stage] : copyStages)
        QTest::addRow("across, %s", name) << true << int(stage) << (stage >= Stage::SourceSetAside);
    // Within one file system no data is copied, so link and unlink passes just these three stages.
    for (const Stage stage : {Stage::Linked, Stage::SourceSetAside, Stage::SourceRemoved})
        QTest::addRow("link and unlink, %s", stage == Stage::Linked ? "linked"
                                             : stage == Stage::SourceSetAside ? "source set aside"
                                                                              : "source removed")
            << false << int(stage) << (stage >= Stage::SourceSetAside);
}

// A program saves a new version by renaming it over the name while the move
// is at each of its stages: the new version survives whole under the name,
// and the target holds the old one only if it was moved before the new came.
void TestFileSystem::replacedDuringMove()
{
    QFETCH(bool, across);
    QFETCH(int, stage);
    QFETCH(bool, moved);
    QTemporaryDir from;
    const auto target = targetRoot(across);
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    // The two contents differ in length as well as in bytes, so a mix of both versions could not
    // pass for either one.
    const QByteArray oldContent = randomBytes(3 * 1024 * 1024), newContent = "the new version";
    const std::string source = path(from, "doc.odt");
    writeBytes(source, oldContent);
    writeBytes(path(from, "new.tmp"), newContent);

    PosixFileSystem fs;
    // A file system of its own, because the link and unlink way is a setting that must not reach
    // other cases. It is used in the rows within one file system, where a plain rename would pass
    // none of these stages.
    fs.setLinkInsteadOfRename(!across);
    bool replaced = false;
    fs.setStageHook([&](PosixFileSystem::CopyStage reached) {
        // DataPartlyCopied can be reported several times but new.tmp can be renamed only once.
        // replaced turns true only when the rename worked, and the check after the move makes sure
        // that the stage was reached at all.
        if (int(reached) == stage && !replaced)
            replaced = rename(path(from, "new.tmp").c_str(), source.c_str()) == 0;
    });
    const MoveResult result = fstest::renameFile(fs, source, path(to, "doc.odt"), nullptr).result;
    QVERIFY(replaced);
    QCOMPARE(result, moved ? MoveResult::Moved : MoveResult::LeftAlone);
    QCOMPARE(readBytes(source), newContent);
    // At the stages from Linked to TargetFolderSynced the old version already has its name in the
    // target when the new one comes. The target must still be empty at the end, so the move has to
    // take that name back.
    QCOMPARE(exists(path(to, "doc.odt")), moved);
    if (moved)
        QVERIFY(readBytes(path(to, "doc.odt")) == oldContent);
    // Nothing else may remain in the source folder: new.tmp was renamed away, and a folder used to
    // set the source aside has to be gone as well.
    QCOMPARE(entries(from.path().toStdString()), std::vector<std::string>{"doc.odt"});
    QVERIFY(partialCopies(to).empty());
}

// A file that cannot be leased (another owner's) is not copied across file
// systems, since a pausing writer would go unseen; a rename still goes ahead.
void TestFileSystem::withoutLease_data()
{
    neverReplaces_data();
}

void TestFileSystem::withoutLease()
{
    QFETCH(bool, across);
    if (geteuid() != 0)
        QSKIP("needs root, to make a file of another owner");
    QTemporaryDir from;
    const auto target = targetRoot(across);
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    // QTemporaryDir makes its folders accessible to their owner alone. The child below runs as
    // another user and has to enter both and change their entries.
    for (const QTemporaryDir* folder : std::initializer_list<const QTemporaryDir*>{&from, &to})
        QCOMPARE(chmod(folder->path().toLocal8Bit().constData(), 0777), 0);
    const std::string source = path(from, "someone.else");
    writeBytes(source, "data");
    QCOMPARE(chmod(source.c_str(), 0644), 0);
    // The change of user is made in a child, since a process that gave up root could not take it
    // back for the later cases. The result travels home as the exit status. The child leaves
    // through _exit, so it does not run the destructors that would delete the folders of the
    // parent.
    const pid_t child = fork();
    if (child == 0) {
        // Without CAP_LEASE only the owner may lease.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        _exit(int(fstest::renameFile(*std::make_unique<PosixFileSystem>(), source, path(to, "someone.else"), nullptr).result));
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), int(across ? MoveResult::Failed : MoveResult::Moved));
    QCOMPARE(exists(source), across);
    // readBytes gives an empty array for the file that did not arrive, so one line serves both
    // rows.
    QCOMPARE(readBytes(path(to, "someone.else")), across ? QByteArray() : QByteArray("data"));
    QVERIFY(partialCopies(to).empty());
}

void TestFileSystem::folderInUse_data()
{
    QTest::addColumn<QString>("file"); // inside the folder; written: held open for writing
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("result");
    QTest::newRow("nobody writes") << "inner/a.bin" << false << int(MoveResult::Moved);
    QTest::newRow("a writer at the top") << "a.bin" << true << int(MoveResult::LeftAlone);
    QTest::newRow("a writer deep inside") << "inner/deeper/a.bin" << true << int(MoveResult::LeftAlone);
    QString deep;
    // Builds a path of 70 nested folders. That is deeper than the walk is willing to go, so the
    // folder is refused although nobody has a file in it open for writing.
    for (int i = 0; i < 70; ++i)
        deep += QStringLiteral("d/");
    QTest::newRow("too deep to test") << deep + "a.bin" << false << int(MoveResult::Failed);
}

// A folder moves only when no regular file in its tree is open for writing.
void TestFileSystem::folderInUse()
{
    QFETCH(QString, file);
    QFETCH(bool, written);
    QFETCH(int, result);
    QTemporaryDir from, to;
    const std::string inside = path(from, "Movie (2024)/") + file.toStdString();
    // Creates the folders in between as well: for "inner/deeper/a.bin" these are "Movie (2024)",
    // inner and deeper.
    QVERIFY(QDir().mkpath(QFileInfo(QString::fromStdString(inside)).path()));
    writeBytes(inside, "part");
    writeBytes(path(from, "Movie (2024)/other.txt"), "read");
    QFile reader(QString::fromStdString(path(from, "Movie (2024)/other.txt")));
    QVERIFY(reader.open(QIODevice::ReadOnly)); // readers do not hold a folder back
    // A pointer, so that the writer exists only in the rows that ask for one and stays open across
    // the first move.
    std::unique_ptr<Writer> writer;
    if (written) {
        writer = std::make_unique<Writer>(inside);
        QVERIFY(writer->isOpen());
    }
    QCOMPARE(fstest::renameFile(m_fs, path(from, "Movie (2024)"), path(to, "Movie (2024)"), nullptr).result, MoveResult(result));
    const bool moved = result == int(MoveResult::Moved);
    QCOMPARE(exists(path(from, "Movie (2024)")), !moved);
    QCOMPARE(exists(path(to, "Movie (2024)")), moved);
    // Once the writer has stopped, the same folder moves in full, which shows that the open file
    // was the only thing in its way.
    if (writer) {
        writer->stop();
        QCOMPARE(fstest::renameFile(m_fs, path(from, "Movie (2024)"), path(to, "Movie (2024)"), nullptr).result, MoveResult::Moved);
    }
}

// Across file systems: holes stay holes, and user extended attributes go along.
void TestFileSystem::sparseAndAttributes()
{
    QTemporaryDir from;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    const std::string source = path(from, "disk.img");
    // The file has 64 KiB of data at its start and 128 KiB at 100 MiB, with holes in between and
    // from there to its end at 256 MiB.
    constexpr off_t size = 256 << 20, middle = 100 << 20;
    const QByteArray head = randomBytes(64 * 1024), inner = randomBytes(128 * 1024);
    {
        const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(pwrite(fd, head.constData(), size_t(head.size()), 0), ssize_t(head.size()));
        QCOMPARE(pwrite(fd, inner.constData(), size_t(inner.size()), middle), ssize_t(inner.size()));
        // Extends the file to its full size without writing, so the tail is a hole. A copy that
        // stopped after the last data would come out too short, which the size check below
        // catches.
        QCOMPARE(ftruncate(fd, size), 0);
        close(fd);
    }
    const char url[] = "https://example.org/disk.img";
    // The length leaves out the closing zero of the string. A failure here is remembered, not
    // treated as an error, since a file system need not support user attributes.
    const bool attributes = setxattr(source.c_str(), "user.xdg.origin.url", url, sizeof url - 1, 0) == 0;
    // A file of its own finds out whether the target takes user attributes, so that the answer
    // does not depend on the copy under test.
    writeBytes(path(to, "probe"), "x");
    const bool attributesThere = setxattr(path(to, "probe").c_str(), "user.test", "1", 1, 0) == 0;

    QCOMPARE(fstest::renameFile(m_fs, source, path(to, "disk.img"), nullptr).result, MoveResult::Moved);
    struct stat st {};
    QCOMPARE(stat(path(to, "disk.img").c_str(), &st), 0);
    QCOMPARE(st.st_size, size);
    // st_blocks counts units of 512 bytes. About 192 KiB of data should be on the disk, and the
    // limit of 4 MiB leaves room for the file system's own overhead while still far below the 256
    // MiB of a copy with its holes filled.
    QVERIFY2(st.st_blocks * 512 < 4 << 20, qPrintable(QString::number(st.st_blocks * 512)));
    QFile copy(QString::fromStdString(path(to, "disk.img")));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.read(head.size()) == head);
    // Reading the 4096 zero bytes before the middle leaves the position exactly at the start of
    // the second piece of data, so the read of inner needs no further seek. This checks both sides
    // of the edge between hole and data.
    QVERIFY(copy.seek(middle - 4096));
    QVERIFY(copy.read(4096) == QByteArray(4096, '\0'));
    QVERIFY(copy.read(inner.size()) == inner);
    QVERIFY(copy.seek(size - 4096));
    QVERIFY(copy.read(4096) == QByteArray(4096, '\0'));
    // The skip comes only now, so that size, holes and contents have been checked even where
    // attributes are not supported.
    if (!attributes || !attributesThere)
        QSKIP("no user extended attributes on one of the two file systems");
    // Filled with zeros, so the value read back is a closed string although the attribute was
    // stored without its final zero.
    char value[256] = {};
    QCOMPARE(getxattr(path(to, "disk.img").c_str(), "user.xdg.origin.url", value, sizeof value), ssize_t(sizeof url - 1));
    QCOMPARE(QByteArray(value), QByteArray(url));
}

// Another thread's stop flag ends a copy: its temporary file goes, the source stays.
void TestFileSystem::stopDuringCopy()
{
    QTemporaryDir from;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    const QByteArray content = randomBytes(4 * 1024 * 1024);
    writeBytes(path(from, "big.bin"), content);
    std::atomic<bool> stop = false;
    PosixFileSystem fs;
    // The flag is raised from inside the copy, after some data has been written, so the stop
    // reliably falls into the middle and depends on no timing.
    fs.setStageHook([&](PosixFileSystem::CopyStage reached) {
        if (reached == PosixFileSystem::CopyStage::DataPartlyCopied)
            stop = true;
    });
    QCOMPARE(fstest::renameFile(fs, path(from, "big.bin"), path(to, "big.bin"), &stop).result, MoveResult::Stopped);
    QVERIFY(readBytes(path(from, "big.bin")) == content);
    QCOMPARE(entries(to.path().toStdString()), std::vector<std::string>{});
    // The second move uses the same object and the same files. It succeeds only if the stopped
    // copy left nothing behind, neither in the object nor in the target folder.
    fs.setStageHook({});
    stop = false;
    QCOMPARE(fstest::renameFile(fs, path(from, "big.bin"), path(to, "big.bin"), &stop).result, MoveResult::Moved);
    QVERIFY(readBytes(path(to, "big.bin")) == content);
}

// A file larger than the target's free room fails at once, without a byte
// written, on every sweep: one error line, then silence.
void TestFileSystem::noRoomInTarget()
{
    if (geteuid() != 0)
        QSKIP("needs root, to mount a small tmpfs");
    QTemporaryDir from, mountPoint;
    const std::string small = mountPoint.path().toStdString();
    // One MiB in all, against a file of two MiB, so the large file cannot fit however little else
    // is there. The small file has to arrive in the same sweep.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        QSKIP("cannot mount a tmpfs here");
    // Built only after the mount succeeded, so it unmounts without a condition. It is declared
    // after mountPoint and therefore destroyed before it, which leaves an empty folder to remove.
    const struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    const QByteArray content = randomBytes(2 * 1024 * 1024);
    writeBytes(path(from, "big.bin"), content);
    writeBytes(path(from, "small.bin"), "fits");

    PosixFileSystem fs;
    int copies = 0;
    // Counts the temporary files created. A file that is refused for lack of room must not get
    // that far.
    fs.setStageHook([&](PosixFileSystem::CopyStage reached) {
        if (reached == PosixFileSystem::CopyStage::TemporaryCreated)
            ++copies;
    });
    Recorder report;
    Sweep sweep(fs, report);
    const watchedDirectories rules{{{{"bin", small}}, from.path().toStdString()}};
    // The same sweep runs three times with the large file still in place. The single error line
    // below shows that a repeated failure is not reported again.
    for (int i = 0; i < 3; ++i)
        sweep.TimerCheck_Timer(rules, true, true);
    QCOMPARE(report.errors, std::vector<std::string>{errorLine(path(from, "big.bin"), small + "/big.bin", "no room on the drive")});
    QCOMPARE(report.log, std::vector<std::string>{moveLine(path(from, "small.bin"), small + "/small.bin")});
    QCOMPARE(copies, 1); // the small file only
    QVERIFY(readBytes(path(from, "big.bin")) == content);
    QCOMPARE(entries(small), std::vector<std::string>{"small.bin"});
}

void TestFileSystem::crashDuringCopy_data()
{
    using Stage = PosixFileSystem::CopyStage;
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("way"); // "named": a file system without unnamed files; "link": link and unlink
    const std::pair<const char*, Stage> stages[] = {
        {"temporary created", Stage::TemporaryCreated},       {"data partly copied", Stage::DataPartlyCopied},
        {"data synced", Stage::DataSynced},                   {"linked", Stage::Linked},
        {"temporary removed", Stage::TemporaryRemoved},       {"target folder synced", Stage::TargetFolderSynced},
        {"source set aside", Stage::SourceSetAside},          {"source removed", Stage::SourceRemoved}};
    // The eight stages run twice and the three of link and unlink once, which makes 19 rows. way
    // is a character pointer, so it is compared through a string_view; comparing it with the
    // literal directly would compare addresses.
    for (const char* way : {"copy", "named"})
        for (const auto& [title, stage] : stages)
            QTest::addRow("%s%s", title, way == std::string_view("named") ? ", named copy" : "") << int(stage) << way;
    for (const Stage stage : {Stage::Linked, Stage::SourceSetAside, Stage::SourceRemoved})
        QTest::addRow("%s, link and unlink", stage == Stage::Linked ? "linked"
                                             : stage == Stage::SourceSetAside ? "source set aside"
                                                                              : "source removed")
            << int(stage) << "link";
}

// The process dies at each stage of a copy across file systems (or of a link
// and unlink): the file is whole at the source or under its final name, and
// never partial there. Killed once the file has its second name, it is in
// both places only until the next start, which finishes the move.
void TestFileSystem::crashDuringCopy()
{
    using Stage = PosixFileSystem::CopyStage;
    QFETCH(int, stage);
    QFETCH(QString, way);
    // From the Linked stage on, the file has its final name in the target. Whether recovery has to
    // finish the move or undo it hangs on this, and it relies on the order of the enum.
    const bool named = way == u"named", linked = stage >= int(Stage::Linked);
    QTemporaryDir from;
    // Link and unlink need both names on one file system; the two kinds of copy need a second one.
    const auto target = targetRoot(way != u"link");
    if (!target)
        QSKIP("no second file system");
    const QTemporaryDir& to = *target;
    const QByteArray content = randomBytes(3 * 1024 * 1024);
    writeBytes(path(from, "file.bin"), content);

    // The move runs in a child that ends itself at the chosen stage. With _exit no destructor
    // tidies up, while the kernel closes the descriptors and thereby drops locks and leases, much
    // as when a process is killed.
    const pid_t child = fork();
    if (child == 0) {
        PosixFileSystem fs;
        fs.setWithoutUnnamedFiles(named);
        fs.setLinkInsteadOfRename(way == u"link");
        fs.setStageHook([stage, named, &to](PosixFileSystem::CopyStage reached) {
            // A copy under way is ours alone: no recovery takes it while its writer lives.
            if (named && reached == PosixFileSystem::CopyStage::DataPartlyCopied) {
                // A second object in the same process plays the part of another start looking at
                // this folder. Exactly one copy must still be there afterwards; status 2 reports
                // that it was taken or that there was none.
                PosixFileSystem().recover({to.path().toStdString()});
                if (partialCopies(to).size() != 1)
                    _exit(2);
            }
            if (int(reached) == stage)
                _exit(0);
        });
        fstest::renameFile(fs, path(from, "file.bin"), path(to, "file.bin"), nullptr);
        _exit(1); // the stage never came
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const bool atSource = exists(path(from, "file.bin"));
    const bool atTarget = exists(path(to, "file.bin"));
    QVERIFY(atSource || atTarget || stage == int(Stage::SourceSetAside));
    if (atSource)
        QVERIFY(readBytes(path(from, "file.bin")) == content);
    if (atTarget)
        QVERIFY(readBytes(path(to, "file.bin")) == content);
    // A leftover copy carries the prefix, and no search returns it.
    for (const std::string& name : partialCopies(to))
        QVERIFY(names(m_fs, to.path().toStdString() + "/*.*").count(name) == 0);
    // The target has the name from Linked on, and the source keeps it until SourceSetAside.
    // Between the two stages both names exist and both must hold the whole content, as checked
    // above.
    QCOMPARE(atTarget, linked);
    QCOMPARE(atSource, stage < int(Stage::SourceSetAside));
    // A copy with a name outlives its writer and waits for recovery. An unnamed copy disappears
    // when its last descriptor is closed, so this is asked of the named way only.
    if (named && !linked)
        QCOMPARE(partialCopies(to).size(), size_t(1));
    // Set aside in a hidden folder, the source is resolved by the next search
    // of its folder: the move is finished, as its target holds the whole file.
    if (stage == int(Stage::SourceSetAside)) {
        // The call is an action as much as a check: its search finishes the interrupted move. The
        // raw listing on the next line then shows that the hidden folder is really gone and not
        // just left out of the results.
        QCOMPARE(names(m_fs, from.path().toStdString() + "/*.*"), std::set<std::string>{});
        QCOMPARE(entries(from.path().toStdString()), std::vector<std::string>{});
    }
    // The next start leaves nothing of the killed move in either folder, and the file in one place.
    PosixFileSystem().recover({from.path().toStdString(), to.path().toStdString()});
    QVERIFY(partialCopies(from).empty());
    QVERIFY(partialCopies(to).empty());
    QCOMPARE(exists(path(from, "file.bin")), !linked);
    QCOMPARE(exists(path(to, "file.bin")), linked);
    QVERIFY(readBytes(path(linked ? to : from, "file.bin")) == content);
}

void TestFileSystem::crashAfterLinkLeavesOthersAlone_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("target replaced by another file") << "replace target";
    QTest::newRow("target's bytes changed, its time put back") << "edit target";
    QTest::newRow("source written to since") << "append source";
    QTest::newRow("source replaced by another file") << "replace source";
    QTest::newRow("target folder replaced by another") << "replace folder";
}

// Killed right after the link, the next start finishes the move only while
// the target is still our whole copy of the source: after any other change
// in between, both files stay as they are.
void TestFileSystem::crashAfterLinkLeavesOthersAlone()
{
    QFETCH(QString, change);
    QTemporaryDir from;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    // The target is a folder inside the temporary one, so that a row can rename it away and put
    // another in its place.
    const std::string folder = target->path().toStdString() + "/in";
    QCOMPARE(mkdir(folder.c_str(), 0755), 0);
    const std::string source = path(from, "file.bin"), copy = folder + "/file.bin";
    const QByteArray content = randomBytes(256 * 1024);
    writeBytes(source, content);
    const pid_t child = fork();
    if (child == 0) {
        PosixFileSystem fs;
        // At this moment both names exist and the source has not been touched. This is the state
        // in which the next start has to decide whether it may remove the source.
        fs.setStageHook([](PosixFileSystem::CopyStage reached) {
            if (reached == PosixFileSystem::CopyStage::Linked)
                _exit(0);
        });
        fstest::renameFile(fs, source, copy, nullptr);
        _exit(1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(exists(source) && exists(copy));

    // What each side must hold after recovery. A row that changes a file changes the matching
    // array too, so the two comparisons at the end serve all the rows.
    QByteArray atSource = content, atTarget = content;
    if (change == u"replace target") {
        QCOMPARE(unlink(copy.c_str()), 0);
        writeBytes(copy, atTarget = "the user's own");
    } else if (change == u"edit target") {
        struct stat st {};
        QCOMPARE(stat(copy.c_str(), &st), 0);
        // Flips the lowest bit of the first byte and leaves the size as it was. With the
        // modification time put back below, size and time look untouched, so a recovery that went
        // by them alone would delete the only intact copy.
        atTarget[0] = char(atTarget[0] ^ 1);
        const int fd = open(copy.c_str(), O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(pwrite(fd, atTarget.constData(), 1, 0), ssize_t(1));
        const timespec times[2] = {st.st_atim, st.st_mtim};
        QCOMPARE(futimens(fd, times), 0);
        close(fd);
    } else if (change == u"append source") {
        QFile file(QString::fromStdString(source));
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("more"), qint64(4));
        atSource += "more";
    } else if (change == u"replace source") {
        QCOMPARE(unlink(source.c_str()), 0);
        // Contents alone would call this the same file. It is a new one under the old name, so
        // both have to stay.
        writeBytes(source, content); // the same bytes, another file
    } else if (change == u"replace folder") {
        // The copy made by the killed move is now in "in.old". The new folder has the same path
        // and a file with the same bytes, yet it is not the place the move wrote to, and so the
        // source must stay.
        QCOMPARE(rename(folder.c_str(), (folder + ".old").c_str()), 0);
        QCOMPARE(mkdir(folder.c_str(), 0755), 0);
        writeBytes(copy, content);
    }
    PosixFileSystem().recover({from.path().toStdString(), folder});
    QCOMPARE(readBytes(source), atSource);
    QCOMPARE(readBytes(copy), atTarget);
    // Leaving the files alone does not mean leaving traces: no entry with our prefix may remain in
    // the source folder.
    QVERIFY(partialCopies(from).empty());
}

void TestFileSystem::reservedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder"); // a folder holding notes.txt
    QTest::addColumn<bool>("locked"); // a live owner holds its lock
    QTest::addColumn<bool>("resolved"); // removed (a copy) or put back (a folder)
    const auto row = [](const char* title, const std::string& name, bool folder, bool locked, bool resolved) {
        QTest::newRow(title) << QString::fromStdString(name) << folder << locked << resolved;
    };
    // The first two names have the prefix but end in two decimal numbers where ours have sixteen
    // hexadecimal digits, so they belong to the user. The next four have the exact shape, and
    // there the lock decides.
    row("a user's file named like an old copy", ".tavrel-part-99999-7", false, false, false);
    row("a user's folder named like an old aside", ".tavrel-part-aside-99999-1", true, false, false);
    row("our copy, writer gone", ourShape(false), false, false, true);
    row("our copy, writer alive", ourShape(false), false, true, false);
    row("our aside, owner gone", ourShape(true), true, false, true);
    row("our aside, owner alive", ourShape(true), true, true, false);
    // The shape has to fit the kind of entry as well: a copy is a file and an aside is a folder.
    // With the kinds swapped, an entry is left alone although its name fits and nobody holds a
    // lock.
    row("a copy's name on a folder", ourShape(false), true, false, false);
    row("an aside's name on a file", ourShape(true), false, false, false);
    row("capital digits", ourShape(true, 'A'), true, false, false);
    // Fifteen digits in place of sixteen.
    row("one digit short", ourShape(false).substr(0, ourShape(false).size() - 1), false, false, false);
}

// Only what we made ourselves and nobody holds any more is taken apart, by
// the start-up recovery, a move across file systems into the folder, or a
// search of it; every other entry of the hidden shape is left as it is.
void TestFileSystem::reservedNames()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(bool, locked);
    QFETCH(bool, resolved);
    QTemporaryDir from;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    const std::string dir = target->path().toStdString();
    const std::string entry = dir + "/" + name.toStdString();
    if (folder) {
        QVERIFY(QDir().mkdir(QString::fromStdString(entry)));
        writeBytes(entry + "/notes.txt", "notes");
    } else {
        writeBytes(entry, "kept");
    }
    // Held until the case ends, so the lock stands during all four passes below. It is declared
    // out here for that reason.
    posix::Fd lock;
    if (locked) {
        lock.reset(open(entry.c_str(), O_RDONLY | O_CLOEXEC));
        // flock belongs to the open file and not to the process. A second open of the entry by
        // this same process meets the lock just as another process would, so the case needs no
        // child.
        QVERIFY(lock && flock(lock.get(), LOCK_EX) == 0);
    }

    PosixFileSystem fs;
    // Four occasions on which leftovers might be cleared, one after the other: a start, a move
    // across file systems into the folder, a search of it, and a start with a fresh object.
    fs.recover({dir});
    writeBytes(path(from, "b"), "b");
    QCOMPARE(fstest::renameFile(fs, path(from, "b"), dir + "/b", nullptr).result, MoveResult::Moved);
    names(fs, dir + "/*");
    PosixFileSystem().recover({dir});

    if (!resolved) {
        QCOMPARE(readBytes(folder ? entry + "/notes.txt" : entry), QByteArray(folder ? "notes" : "kept"));
        // For a folder that was left alone, its contents must not have been taken out either.
        QVERIFY(!exists(dir + "/notes.txt"));
    } else {
        QVERIFY(!exists(entry));
        // A folder set aside is resolved by putting its file back beside it, so the notes turn up
        // one level higher. A leftover copy is simply removed, and the missing notes.txt reads as
        // empty.
        QCOMPARE(readBytes(dir + "/notes.txt"), folder ? QByteArray("notes") : QByteArray());
    }
    // Although several passes ran, the file was put back once and not a second time under a
    // number.
    QVERIFY(!exists(dir + "/notes (1).txt"));
}

// In a pid namespace every start has the same pid: what a killed run left
// set aside is resolved by the next run all the same, which goes by the lock.
void TestFileSystem::recoveryInPidNamespace()
{
    if (geteuid() != 0)
        QSKIP("needs root, for a pid namespace");
    QTemporaryDir from;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    const std::string source = path(from, "file.bin");
    writeBytes(source, "content");
    // run: 0 the move killed once its source is set aside, 1 the start-up recovery.
    const auto inNamespace = [&](int run) {
        // Two forks are needed. unshare does not move the caller into the new namespace, only the
        // children it makes afterwards, and doing it in the test process itself would affect the
        // later cases.
        const pid_t outer = fork();
        if (outer == 0) {
            if (unshare(CLONE_NEWPID) != 0)
                _exit(2);
            const pid_t inner = fork();
            if (inner == 0) {
                // The first process in a new pid namespace has pid 1. Both runs are therefore the
                // same to anything that goes by the pid, which is the situation under test.
                if (getpid() != 1)
                    _exit(3);
                PosixFileSystem fs;
                if (run == 1) {
                    fs.recover({from.path().toStdString(), target->path().toStdString()});
                    _exit(0);
                }
                fs.setStageHook([](PosixFileSystem::CopyStage reached) {
                    if (reached == PosixFileSystem::CopyStage::SourceSetAside)
                        _exit(0);
                });
                fstest::renameFile(fs, source, path(*target, "file.bin"), nullptr);
                _exit(4);
            }
            int status = 0;
            // Passes on the status of the inner process. 2 means no namespace, 3 a pid other than
            // 1, 4 a stage that was not reached, 5 an inner and 6 an outer process that did not
            // end normally.
            _exit(inner > 0 && waitpid(inner, &status, 0) == inner && WIFEXITED(status) ? WEXITSTATUS(status) : 5);
        }
        int status = 0;
        return outer > 0 && waitpid(outer, &status, 0) == outer && WIFEXITED(status) ? WEXITSTATUS(status) : 6;
    };
    const int first = inNamespace(0);
    // Only the missing namespace is a reason to skip; each other status but 0 is a failure.
    if (first == 2)
        QSKIP("cannot make a pid namespace here");
    QCOMPARE(first, 0);
    QVERIFY(!exists(source));
    // The source is gone from its name, yet an entry with our prefix remains. This is the state
    // the second run has to resolve.
    QCOMPARE(partialCopies(from).size(), size_t(1));
    QCOMPARE(inNamespace(1), 0);
    // The target holds the whole copy: the recovery finished the move.
    QVERIFY(!exists(source));
    QCOMPARE(readBytes(path(*target, "file.bin")), QByteArray("content"));
    QVERIFY(partialCopies(from).empty());
    QVERIFY(partialCopies(*target).empty());
}

void TestFileSystem::accessListAcross_data()
{
    QTest::addColumn<QString>("sourceList");   // setfacl -m entries on the source; empty: none
    QTest::addColumn<QString>("folderDefault"); // setfacl -d -m entries on the target folder
    QTest::addColumn<bool>("listless");        // the target cannot hold access lists (ramfs)
    QTest::addColumn<int>("result");
    QTest::newRow("named users, one denied") << "u:nobody:---,u:65000:rw-" << QString() << false << int(MoveResult::Moved);
    QTest::newRow("group entry") << "g:65001:r--" << QString() << false << int(MoveResult::Moved);
    // A default list on the folder is given to files created in it. The source has none, so the
    // arrived file must have none either, or user 65000 would gain access.
    QTest::newRow("no list, the folder gives one") << QString() << "u:65000:rwx" << false << int(MoveResult::Moved);
    QTest::newRow("the target cannot hold the list") << "u:nobody:---,u:65000:rw-" << QString() << true
                                                     << int(MoveResult::Failed);
    QTest::newRow("no list, a target without lists") << QString() << QString() << true << int(MoveResult::Moved);
}

// Across file systems access is never wider at the target: the access list
// goes along, or the file stays.
void TestFileSystem::accessListAcross()
{
    QFETCH(QString, sourceList);
    QFETCH(QString, folderDefault);
    QFETCH(bool, listless);
    QFETCH(int, result);
    if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
        QSKIP("no setfacl (the acl package)");
    QTemporaryDir from, mountPoint;
    std::unique_ptr<QTemporaryDir> target;
    // Declared after mountPoint, so the ramfs is unmounted before that folder is removed. Either
    // this or target is used, depending on listless.
    std::optional<Mount> ramfs;
    std::string to;
    if (listless) {
        ramfs.emplace(mountPoint.path().toStdString(), "ramfs");
        if (!ramfs->mounted)
            QSKIP("needs root, to mount a ramfs");
        to = mountPoint.path().toStdString();
    } else {
        target = targetRoot(true);
        if (!target)
            QSKIP("no second file system");
        to = target->path().toStdString();
    }
    const std::string source = path(from, "private.txt");
    writeBytes(source, "secret");
    // The mode is set before the list is added. On a file with a list, chmod changes the mask and
    // would thereby alter what the entries grant.
    QCOMPARE(chmod(source.c_str(), 0640), 0);
    if (!sourceList.isEmpty() && !setAcl(source, sourceList))
        QSKIP("the source's file system holds no access lists");
    if (!folderDefault.isEmpty())
        QVERIFY(setAcl(to, folderDefault, true));
    const QByteArray wanted = getAcl(source);
    struct stat before {};
    // Taken after the list was set, because that changes the mode. With group r-- from 0640 and an
    // added entry rw-, the mask becomes rw- and the group digit shows it: 0660.
    QCOMPARE(stat(source.c_str(), &before), 0);

    const MoveOutcome outcome = fstest::renameFile(m_fs, source, to + "/private.txt", nullptr);
    QCOMPARE(outcome.result, MoveResult(result));
    if (outcome.result != MoveResult::Moved) {
        QVERIFY(QByteArray(outcome.cause).contains("access list"));
        QCOMPARE(readBytes(source), QByteArray("secret"));
        QCOMPARE(getAcl(source), wanted);
        QCOMPARE(entries(to), std::vector<std::string>{});
        return;
    }
    const std::string arrived = to + "/private.txt";
    QCOMPARE(readBytes(arrived), QByteArray("secret"));
    // An arrived file has a list exactly when its source had one, so a list that came from the
    // folder counts as an error too.
    QCOMPARE(hasAccessList(arrived), !sourceList.isEmpty());
    if (!listless)
        QCOMPARE(getAcl(arrived), wanted);
    struct stat after {};
    QCOMPARE(stat(arrived.c_str(), &after), 0);
    QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
}

void TestFileSystem::sourceNotRemovable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("result");
    QTest::newRow("read-only mount") << "readonly" << int(MoveResult::Failed);
    QTest::newRow("a folder of root holding the user's file") << "foreign" << int(MoveResult::Failed);
    QTest::newRow("aside names squatted") << "squatted" << int(MoveResult::Moved);
}

// Before copying across file systems the source must be removable: a source
// that cannot be is never copied (not once, not on the next try).
void TestFileSystem::sourceNotRemovable()
{
    QFETCH(QString, kind);
    QFETCH(int, result);
    QTemporaryDir sourceRoot;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    const std::string from = sourceRoot.path().toStdString();
    const std::string to = target->path().toStdString();
    std::optional<Mount> tmpfs;
    if (kind == "readonly") {
        tmpfs.emplace(from, "tmpfs");
        if (!tmpfs->mounted)
            QSKIP("needs root, to mount a tmpfs");
        writeBytes(from + "/file.bin", "data");
        // The file has to be written first, as nothing can be created after this. A remount
        // ignores the source and the type, so both are null.
        QCOMPARE(mount(nullptr, from.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else if (kind == "foreign") {
        if (geteuid() != 0 || !Unprivileged::user())
            QSKIP("needs root and a second user");
        writeBytes(from + "/file.bin", "data");
        const passwd* user = Unprivileged::user();
        // The folder stays with root and others may only enter and read it. The file and the
        // target belong to the second user, so the sole obstacle is that this user cannot take an
        // entry out of the source folder.
        QCOMPARE(chmod(from.c_str(), 0755), 0);
        QCOMPARE(chown((from + "/file.bin").c_str(), user->pw_uid, user->pw_gid), 0);
        QCOMPARE(chown(to.c_str(), user->pw_uid, user->pw_gid), 0);
    } else {
        writeBytes(from + "/file.bin", "data");
        // Fills the folder with 3000 names made of this process's pid and a counter. The names of
        // the current shape have sixteen hexadecimal digits, so none of these can be in the way.
        for (int k = 1; k <= 3000; ++k)
            QVERIFY(mkdir((from + "/.tavrel-part-aside-" + std::to_string(getpid()) + "-" + std::to_string(k)).c_str(),
                          0700) == 0);
    }
    // Permissions of the folder would not hold root back, so from here on the "foreign" row has to
    // run as the second user. The setup above still needs root and must stay before this line.
    TAVREL_RUN_UNPRIVILEGED_IF(kind == "foreign");

    PosixFileSystem fs;
    int copies = 0;
    fs.setStageHook([&copies](PosixFileSystem::CopyStage reached) {
        copies += reached == PosixFileSystem::CopyStage::TemporaryCreated;
    });
    // Two tries, since a failure that costs a copy each time would be repeated by each sweep.
    // After a success there is no source left, so the loop ends.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const MoveOutcome outcome = fstest::renameFile(fs, from + "/file.bin", to + "/file.bin", nullptr);
        QCOMPARE(outcome.result, MoveResult(result));
        if (outcome.result == MoveResult::Moved)
            break;
        // EROFS comes from the read-only mount and EACCES from the folder of root.
        QVERIFY(outcome.error == EROFS || outcome.error == EACCES);
    }
    const bool moved = result == int(MoveResult::Moved);
    QCOMPARE(copies, moved ? 1 : 0);
    QCOMPARE(exists(from + "/file.bin"), !moved);
    QCOMPARE(entries(to), moved ? std::vector<std::string>{"file.bin"} : std::vector<std::string>{});
    // The 3000 folders are left as they were, and the folder that the move itself used is gone
    // again.
    if (kind == "squatted")
        QCOMPARE(entries(from).size(), size_t(3000));
}

// A writer that opens the file during a slow copy gets it after one chunk at
// most; the copy is dropped without a failure and the source is whole.
void TestFileSystem::writerWaitsOneChunk()
{
    QTemporaryDir from;
    const auto target = targetRoot(true);
    if (!target)
        QSKIP("no second file system");
    const std::string source = path(from, "slow.bin");
    // With the chunk of 4096 bytes set below, this is 256 chunks, and the counter would reach that
    // number if the copy ran to its end.
    const QByteArray content = randomBytes(256 * 4096);
    writeBytes(source, content);
    constexpr int chunks = 256;
    PosixFileSystem fs;
    fs.setCopyChunk(4096);
    // The copying thread counts up while the writer reads, so the counter is atomic.
    // copiedWhenWriterIn can be a plain int, as it is read only after the writer has been joined.
    std::atomic<int> copied{0};
    std::atomic<bool> writerIn{false};
    int copiedWhenWriterIn = -1;
    std::thread writer;
    fs.setStageHook([&](PosixFileSystem::CopyStage reached) {
        if (reached != PosixFileSystem::CopyStage::DataPartlyCopied)
            return;
        // The counter passes 2 a single time, so one writer is started, while the copy is clearly
        // under way.
        if (++copied == 2)
            writer = std::thread([&] {
                // Opened without O_NONBLOCK, so the call breaks the lease and then waits until the
                // copying side gives it up. The line after it records how far the copy had come by
                // then.
                const int fd = open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); // waits for the lease
                copiedWhenWriterIn = copied.load();
                writerIn = true;
                if (fd >= 0)
                    close(fd);
            });
        // A slow target: each chunk takes a while, until the writer got in.
        for (int i = 0; i < 20 && !writerIn; ++i)
            usleep(1000);
    });
    const MoveOutcome outcome = fstest::renameFile(fs, source, path(*target, "slow.bin"), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(writerIn.load(), 60000);
    // Both the variable written by the writer and the thread object itself need this before the
    // checks below.
    writer.join();
    QCOMPARE(outcome.result, MoveResult::LeftAlone);
    // Giving way to a writer is not a failure, so no errno comes with it.
    QCOMPARE(outcome.error, 0);
    QVERIFY2(copied < chunks, "the copy ran to its end with a writer waiting");
    QVERIFY(copiedWhenWriterIn <= copied);
    QVERIFY(readBytes(source) == content);
    QCOMPARE(entries(target->path().toStdString()), std::vector<std::string>{});
}

void TestFileSystem::sameBytes_data()
{
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<QString>("relation"); // right: a "copy", a "hard link" or a "symbolic link" of left
    QTest::addColumn<bool>("same");
    // 196615 bytes: three blocks of 65536 and seven bytes more. The changed positions, 196614 and
    // 65536, are the last byte of the short fourth block and the first byte of the second one,
    // where an error in a loop over blocks would show.
    const QByteArray big(3 * 65536 + 7, 'x');
    QByteArray lastDiffers = big;
    lastDiffers.back() = 'y';
    QByteArray pastFirstChunk = big;
    pastFirstChunk[65536] = 'y';
    QTest::newRow("empty") << QByteArray() << QByteArray() << "copy" << true;
    QTest::newRow("equal past several chunks") << big << big << "copy" << true;
    QTest::newRow("last byte differs") << big << lastDiffers << "copy" << false;
    QTest::newRow("first byte of second chunk differs") << big << pastFirstChunk << "copy" << false;
    // Equal up to the end of the shorter file, so a comparison that stopped there would call them
    // the same.
    QTest::newRow("one is longer") << big << big + "x" << "copy" << false;
    // One file under two names is no second copy of it.
    QTest::newRow("hard link") << big << big << "hard link" << false;
    QTest::newRow("symbolic link") << big << big << "symbolic link" << false;
}

void TestFileSystem::sameBytes()
{
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(QString, relation);
    QFETCH(bool, same);
    QTemporaryDir dir;
    const std::string a = dir.filePath(QStringLiteral("a")).toStdString();
    const std::string b = dir.filePath(QStringLiteral("b")).toStdString();
    writeBytes(a, left);
    if (relation == QLatin1String("copy"))
        writeBytes(b, right);
    else if (relation == QLatin1String("hard link"))
        QCOMPARE(link(a.c_str(), b.c_str()), 0);
    else
        QCOMPARE(symlink(a.c_str(), b.c_str()), 0);
    // Asked in both orders, since the shorter file or the link can be on either side.
    QCOMPARE(posix::sameBytes(a, b), same);
    QCOMPARE(posix::sameBytes(b, a), same);
    if (relation != QLatin1String("copy"))
        return;
    // The open files, compared over the left one's length, wherever each descriptor stands.
    const posix::Fd fa(open(a.c_str(), O_RDONLY | O_CLOEXEC));
    const posix::Fd fb(open(b.c_str(), O_RDONLY | O_CLOEXEC));
    QVERIFY(fa && fb);
    char skip[5];
    // Moves the position of one descriptor by up to five bytes. The comparison after it must not
    // depend on where a descriptor stands; if it read from the current position, it would compare
    // shifted data.
    QCOMPARE(read(fb.get(), skip, sizeof skip), ssize_t(qMin<qsizetype>(sizeof skip, right.size())));
    // Here only the length of the left file counts. In the row where the right one is longer by a
    // byte the answer is therefore true, although the comparison by path says false.
    QCOMPARE(posix::sameBytes(fa.get(), fb.get(), off_t(left.size())), left == right.left(left.size()));
}

void TestFileSystem::keepBothName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("numbered");
    // Number 0 stands for the name itself, so a loop over the numbers can begin with it.
    QTest::newRow("own name") << "a.pdf" << 0 << "a.pdf";
    QTest::newRow("extension") << "a.pdf" << 1 << "a (1).pdf";
    QTest::newRow("no extension") << "notes" << 2 << "notes (2)";
    QTest::newRow("dot-file") << ".bashrc" << 1 << ".bashrc (1)";
    // The dot at the start does not begin an extension, but a later one does. This is why
    // ".bashrc" takes its number at the end and ".config.json" before ".json".
    QTest::newRow("dot-file with extension") << ".config.json" << 1 << ".config (1).json";
    QTest::newRow("two extensions: the last one stays") << "a.tar.gz" << 12 << "a.tar (12).gz";
    QTest::newRow("already numbered") << "a (1).pdf" << 1 << "a (1) (1).pdf";
    // Fitted to 255 bytes: the stem gives way, the number and extension stay.
    const QString x248(248, u'x');
    // " (1)" and ".bin" take four bytes each, which leaves 255 - 8 = 247 for the stem. In the next
    // row " (9999)" takes seven, so 244 remain. A stem of 243 bytes needs no cut, as 243 + 8 =
    // 251.
    QTest::newRow("252-byte name") << x248 + ".bin" << 1 << QString(247, u'x') + " (1).bin";
    QTest::newRow("252-byte name, number 9999") << x248 + ".bin" << 9999 << QString(244, u'x') + " (9999).bin";
    QTest::newRow("fits as it is") << QString(243, u'x') + ".bin" << 1 << QString(243, u'x') + " (1).bin";
    // Two-byte characters: the stem is never cut inside one.
    QTest::newRow("cut before a whole character") << QString(124, u'\u00e9') + ".bin" << 1
                                                  << QString(123, u'\u00e9') + " (1).bin";
    // The extension has 253 bytes with its dot and leaves no room for a number. The name is then
    // treated as having none: it is cut to 251 bytes and " (1)" is put at its end, which gives
    // 255.
    QTest::newRow("extension too long to keep") << "a." + QString(252, u'e') << 1 << "a." + QString(249, u'e') + " (1)";
}

void TestFileSystem::keepBothName()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, numbered);
    // The leading colons are needed: inside the class, the test slot of the same name hides the
    // free function.
    const std::string made = ::keepBothName(name.toStdString(), unsigned(number));
    QCOMPARE(made, numbered.toStdString());
    QVERIFY(made.size() <= maxNameBytes);
}

void TestFileSystem::keepBoth_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken"); // a name ending in "/" is a folder
    QTest::addColumn<QString>("arrives");
    // across: an unnamed copy linked under its name; across named: a named copy of ours, linked and removed.
    for (const char* way : {"rename", "link", "across", "across named"}) {
        QTest::addRow("%s: free name", way) << way << "a.txt" << QStringList{} << "a.txt";
        QTest::addRow("%s: one clash", way) << way << "a.txt" << QStringList{"a.txt"} << "a (1).txt";
        QTest::addRow("%s: several clashes", way)
            << way << "a.txt" << QStringList{"a.txt", "a (1).txt", "a (2).txt"} << "a (3).txt";
        // The numbers may have gaps: with (2) taken and (1) free, the search must stop at (1) and
        // not go on after the highest number.
        QTest::addRow("%s: first free number", way)
            << way << "a.txt" << QStringList{"a.txt", "a (2).txt"} << "a (1).txt";
        QTest::addRow("%s: taken by a folder", way) << way << "a.txt" << QStringList{"a.txt/"} << "a (1).txt";
        QTest::addRow("%s: no extension", way) << way << "notes" << QStringList{"notes"} << "notes (1)";
        QTest::addRow("%s: dot-file", way) << way << ".bashrc" << QStringList{".bashrc"} << ".bashrc (1)";
        QTest::addRow("%s: two extensions", way) << way << "a.tar.gz" << QStringList{"a.tar.gz"} << "a.tar (1).gz";
        const QString longName = QString(248, u'x') + ".bin"; // 252 bytes: "name (1).bin" must be shortened
        QTest::addRow("%s: 252-byte name", way) << way << longName << QStringList{longName}
                                                << QString(247, u'x') + " (1).bin";
    }
    QTest::addRow("folder renamed") << "folder" << "photos" << QStringList{"photos/"} << "photos (1)";
}

// With keep both, a taken name never fails the move nor is replaced: the entry
// arrives whole under the first free numbered name, which the outcome tells;
// also when the move failed before (its clash known).
void TestFileSystem::keepBoth()
{
    QFETCH(QString, way);
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, arrives);
    QTemporaryDir from;
    // Both kinds of copy need the second file system; rename, link and folder stay within one.
    const auto there = targetRoot(way.startsWith(u"across"));
    if (!there)
        QSKIP("no second file system");
    const std::string source = from.path().toStdString() + "/" + name.toStdString();
    if (way == u"folder") {
        QCOMPARE(mkdir(source.c_str(), 0755), 0);
        writeBytes(source + "/inside", "new");
    } else {
        writeBytes(source, "new");
    }
    const std::string target = there->path().toStdString();
    for (const QString& other : taken) {
        // The closing slash marks a folder and is cut off before the name is used.
        if (other.endsWith(u'/'))
            QCOMPARE(mkdir((target + "/" + other.chopped(1).toStdString()).c_str(), 0755), 0);
        else
            writeBytes(target + "/" + other.toStdString(), "old " + other.toUtf8());
    }

    PosixFileSystem fs;
    fs.setLinkInsteadOfRename(way == u"link");
    fs.setWithoutUnnamedFiles(way == u"across named");
    int copies = 0;
    fs.setStageHook([&copies](PosixFileSystem::CopyStage reached) {
        copies += reached == PosixFileSystem::CopyStage::TemporaryCreated;
    });
    const auto search = fstest::findFirst(fs, from.path().toStdString() + "/*");
    QVERIFY(search && search->next());
    // Passing true for a taken name imitates a sweep that met the clash before. The first free
    // number must be found all the same, without relying on the plain name being tried first.
    const MoveOutcome outcome = search->moveTo(target, !taken.isEmpty(), nullptr, OnClash::KeepBoth);
    QCOMPARE(outcome.result, MoveResult::Moved);
    // One copy, even where several names are taken: a clash costs another try for a name, not
    // another copy of the data.
    QCOMPARE(copies, way.startsWith(u"across") ? 1 : 0);
    const std::string arrived = target + "/" + arrives.toStdString();
    // keptBoth is the number that was used, 0 when the name was free. Feeding it back into
    // keepBothName must give the name on the disk, since that is how a caller learns it.
    QCOMPARE(::keepBothName(name.toStdString(), outcome.keptBoth), arrives.toStdString());
    QVERIFY(!exists(source));
    QCOMPARE(readBytes(way == u"folder" ? arrived + "/inside" : arrived), QByteArray("new"));
    const EntryIdentity now = fs.identify(arrived);
    QVERIFY(outcome.arrived.known && now.known);
    // The identity in the outcome belongs to the entry that arrived, not to one that held the name
    // before.
    QCOMPARE(outcome.arrived.inode, now.inode);
    std::vector<std::string> expected{arrives.toStdString()};
    for (const QString& other : taken) {
        const std::string otherName = other.endsWith(u'/') ? other.chopped(1).toStdString() : other.toStdString();
        expected.push_back(otherName);
        if (!other.endsWith(u'/'))
            QCOMPARE(readBytes(target + "/" + otherName), "old " + other.toUtf8());
    }
    // The arrived name was put first, so the list is sorted before it is compared with the
    // folder's listing.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(entries(target), expected); // no copy left behind either
}

void TestFileSystem::clashKnownBeforeCopy_data()
{
    QTest::addColumn<bool>("keepBoth");
    QTest::addColumn<bool>("named");
    for (const bool named : {false, true}) {
        const char* how = named ? ", named copy" : "";
        QTest::addRow("name taken%s", how) << false << named;
        QTest::addRow("every numbered name taken, keep both%s", how) << true << named;
    }
}

// Across file systems a name that cannot be claimed fails before a byte is
// copied, on every try: a sweep after sweep costs no copy thrown away.
void TestFileSystem::clashKnownBeforeCopy()
{
    QFETCH(bool, keepBoth);
    QFETCH(bool, named);
    QTemporaryDir from;
    const auto there = targetRoot(true);
    if (!there)
        QSKIP("no second file system");
    const std::string target = there->path().toStdString();
    writeBytes(path(from, "disk.img"), "new");
    // With keep both this takes the name itself and the numbers 1 to keepBothTries, so no name is
    // left to claim. Otherwise just the name itself is taken.
    for (unsigned n = 0; n <= (keepBoth ? keepBothTries : 0); ++n)
        QVERIFY(posix::Fd(open((target + "/" + ::keepBothName("disk.img", n)).c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)));
    PosixFileSystem fs;
    fs.setWithoutUnnamedFiles(named);
    int copies = 0;
    fs.setStageHook([&copies](PosixFileSystem::CopyStage reached) {
        copies += reached == PosixFileSystem::CopyStage::TemporaryCreated;
    });
    // A first try and one that already knows of the clash. Each gets a new search and both must
    // give the same failure.
    for (const bool known : {false, true}) {
        const auto search = fstest::findFirst(fs, from.path().toStdString() + "/*");
        QVERIFY(search && search->next());
        const MoveOutcome outcome =
            search->moveTo(target, known, nullptr, keepBoth ? OnClash::KeepBoth : OnClash::Fail);
        QCOMPARE(outcome.result, MoveResult::Failed);
        QCOMPARE(outcome.error, EEXIST);
    }
    QCOMPARE(copies, 0);
    QCOMPARE(readBytes(path(from, "disk.img")), QByteArray("new"));
    QCOMPARE(readBytes(target + "/disk.img"), QByteArray());
    // keepBothTries + 1 files because number 0 counts as well. A temporary copy left behind would
    // be one more.
    QCOMPARE(entries(target).size(), size_t(keepBoth ? keepBothTries + 1 : 1));
    QVERIFY(partialCopies(*there).empty());
}

void TestFileSystem::folderWalkEnds_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("cause");
    // The flag is set before the move begins and the budget is too small in this row as well, so
    // the answer "stopped" shows that the flag is looked at before the budget runs out.
    QTest::newRow("the stop flag set") << true << int(MoveResult::Stopped) << "stopped";
    QTest::newRow("more entries than the walk may look at") << false << int(MoveResult::Failed)
                                                           << "too many entries to walk";
}

// The walk that tests a folder's tree before its move has an end: the stop
// flag ends it, and so does its budget of entries; the folder stays whole.
void TestFileSystem::folderWalkEnds()
{
    QFETCH(bool, stopped);
    QFETCH(int, result);
    QFETCH(QString, cause);
    QTemporaryDir from, to;
    const std::string tree = path(from, "tree");
    QCOMPARE(mkdir(tree.c_str(), 0755), 0);
    for (int i = 0; i < 150; ++i)
        QCOMPARE(mkdir((tree + "/d" + std::to_string(i)).c_str(), 0755), 0);
    PosixFileSystem fs;
    // 150 subfolders against a budget of 100, so the walk cannot finish.
    fs.setWalkBudget(100);
    std::atomic<bool> stop = stopped;
    const auto search = fstest::findFirst(fs, from.path().toStdString() + "/*");
    QVERIFY(search && search->next());
    const MoveOutcome outcome = search->moveTo(to.path().toStdString(), false, &stop, OnClash::Fail);
    QCOMPARE(int(outcome.result), result);
    QCOMPARE(QString::fromLatin1(outcome.cause), cause);
    QCOMPARE(entries(tree).size(), size_t(150));
    QCOMPARE(entries(to.path().toStdString()), std::vector<std::string>{});
    // 151 is just enough for this tree with its 150 subfolders. The same search object is used
    // once more: a move that was refused leaves its entry current, and neither the budget nor the
    // flag leaves a mark.
    fs.setWalkBudget(151);
    stop = false;
    QCOMPARE(search->moveTo(to.path().toStdString(), false, &stop, OnClash::Fail).result, MoveResult::Moved);
}

void TestFileSystem::keepBothRace_data()
{
    QTest::addColumn<bool>("across");
    QTest::newRow("same file system") << false;
    QTest::newRow("across file systems") << true;
}

// Two movers (two threads here, or a second Tavrel: the same calls) race for
// "r (1).txt" with two different files: each claims its own name, one gets
// (1) and the other (2); nothing is replaced and nothing is lost.
void TestFileSystem::keepBothRace()
{
    QFETCH(bool, across);
    QTemporaryDir one, two;
    const auto there = targetRoot(across);
    if (!there)
        QSKIP("no second file system");
    // Who wins depends on timing, so the race is run 20 times. Each round gets a new target folder
    // and writes both sources anew, since the round before has moved them away.
    for (int round = 0; round < 20; ++round) {
        const std::string target = there->path().toStdString() + "/round" + std::to_string(round);
        QCOMPARE(mkdir(target.c_str(), 0755), 0);
        // The plain name is taken from the start, so both movers have to go for a number and meet
        // at (1).
        writeBytes(target + "/r.txt", "old");
        writeBytes(path(one, "r.txt"), "one");
        writeBytes(path(two, "r.txt"), "two");
        std::atomic<int> ready = 0;
        MoveOutcome outcomes[2];
        const auto mover = [&](const QTemporaryDir& from, MoveOutcome& outcome) {
            // Each thread has its own file system and search, so what they share is the folder on
            // the disk, as with two separate programs.
            PosixFileSystem fs;
            const auto search = fstest::findFirst(fs, from.path().toStdString() + "/*.txt");
            if (!search || !search->next())
                return;
            // A meeting point: each thread first finds its file and then spins until the other has
            // done so too, so both enter moveTo at nearly the same time.
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            outcome = search->moveTo(target, false, nullptr, OnClash::KeepBoth);
        };
        // std::thread copies its arguments, so the folder and the outcome go in through reference
        // wrappers. Each thread writes an outcome of its own, which is read only after both joins.
        std::thread first(mover, std::cref(one), std::ref(outcomes[0]));
        std::thread second(mover, std::cref(two), std::ref(outcomes[1]));
        first.join();
        second.join();
        QCOMPARE(outcomes[0].result, MoveResult::Moved);
        QCOMPARE(outcomes[1].result, MoveResult::Moved);
        // Either thread may win, so the numbers are compared as a set. Two equal numbers would
        // make it smaller and fail the check.
        QCOMPARE(std::set<unsigned>({outcomes[0].keptBoth, outcomes[1].keptBoth}), std::set<unsigned>({1u, 2u}));
        // The space sorts before the dot, which puts the numbered names ahead of "r.txt".
        QCOMPARE(entries(target), (std::vector<std::string>{"r (1).txt", "r (2).txt", "r.txt"}));
        QCOMPARE(readBytes(target + "/r.txt"), QByteArray("old"));
        // The number in each outcome leads to the file of that very mover, so the outcomes cannot
        // have been mixed up.
        QCOMPARE(readBytes(target + "/" + ::keepBothName("r.txt", outcomes[0].keptBoth)), QByteArray("one"));
        QCOMPARE(readBytes(target + "/" + ::keepBothName("r.txt", outcomes[1].keptBoth)), QByteArray("two"));
    }
}

// Starts the cases with a QCoreApplication and needs no display. The moc output is included after
// it because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
