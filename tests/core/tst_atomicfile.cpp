// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(AtomicFile::Existing)

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The process's umask for the scope of a case; read back only by setting it again.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask)
        : m_old(umask(mask))
    {
    }
    ~UmaskGuard() { umask(m_old); }

private:
    mode_t m_old;
};

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestAtomicFile final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What the file's mode is after a write, and what stands there.
    void modesAndWhatMayStandThere_data()
    {
        QTest::addColumn<AtomicFile::Existing>("existing");
        QTest::addColumn<int>("oldMode"); // -1: nothing there
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("error");
        using E = AtomicFile::Existing;
        // Under umask 027 a new file is 0640, as open() makes it.
        QTest::newRow("replace, new") << E::Replace << -1 << true << 0640 << 0;
        QTest::newRow("replace keeps the old mode") << E::Replace << 0604 << true << 0604 << 0;
        QTest::newRow("only writable keeps the old mode") << E::OnlyWritable << 0606 << true << 0606 << 0;
        QTest::newRow("only writable, read-only is kept") << E::OnlyWritable << 0444 << false << 0444 << EACCES;
        QTest::newRow("nothing, new") << E::Nothing << -1 << true << 0640 << 0;
        QTest::newRow("nothing, the name is taken") << E::Nothing << 0600 << false << 0600 << EEXIST;
        QTest::newRow("name, new") << E::Name << -1 << true << 0640 << 0;
        QTest::newRow("name replaces, with a new file's mode") << E::Name << 0600 << true << 0640 << 0;
    }
    void modesAndWhatMayStandThere()
    {
        QFETCH(AtomicFile::Existing, existing);
        QFETCH(int, oldMode);
        QFETCH(bool, ok);
        QFETCH(int, mode);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        if (oldMode >= 0) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
            old.close();
            QCOMPARE(chmod(QFile::encodeName(path).constData(), mode_t(oldMode)), 0);
        }
        const UmaskGuard mask(027);
        int failure = -1;
        const AtomicFile::Result result = AtomicFile::write(path.toStdString(), "new", existing, &failure);
        QCOMPARE(result == AtomicFile::Result::Ok, ok);
        QCOMPARE(failure, error);
        QCOMPARE(readAll(path), ok ? QByteArray("new") : QByteArray("old"));
        QCOMPARE(int(modeOf(path)), mode);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("file")}); // no temporary stays
    }

    // Replacing by name replaces a link itself, and the file it pointed to stays as it was.
    void nameReplacesALinkNotItsTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString link = dir.filePath(QStringLiteral("link"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("target");
        file.close();
        QVERIFY(QFile::link(target, link));
        QCOMPARE(AtomicFile::write(link.toStdString(), "new", AtomicFile::Existing::Name), AtomicFile::Result::Ok);
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(readAll(link), QByteArray("new"));
        QCOMPARE(readAll(target), QByteArray("target"));
    }

    // The umask belongs to the whole process: a file another thread makes
    // while a write runs gets the umask it always has.
    void otherThreadsKeepTheirUmask()
    {
        // In memory where there is room, so that many writes fit in a short case.
        QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                              ? QStringLiteral("/dev/shm/tavrel-test-XXXXXX")
                              : QDir::temp().filePath(QStringLiteral("tavrel-test-XXXXXX")));
        QVERIFY(dir.isValid());
        const UmaskGuard mask(022);
        const std::string folder = dir.filePath(QStringLiteral("other")).toStdString();
        QVERIFY(QDir().mkdir(QString::fromStdString(folder)));
        std::atomic<bool> done {false};
        std::atomic<int> wrong {0};
        std::atomic<int> made {0};
        std::thread other([&] {
            const std::string name = folder + "/f";
            while (!done.load()) {
                const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd < 0)
                    continue;
                struct stat st {};
                if (fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644)
                    ++wrong;
                ++made;
                close(fd);
                unlink(name.c_str());
            }
        });
        const std::string path = dir.filePath(QStringLiteral("file")).toStdString();
        for (int i = 0; i < 5000; ++i) {
            unlink(path.c_str()); // a new file each time, whose mode comes from the umask
            if (AtomicFile::write(path, "data") != AtomicFile::Result::Ok)
                break;
        }
        done = true;
        other.join();
        QVERIFY(made > 0);
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("file"))), mode_t(0644));
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
