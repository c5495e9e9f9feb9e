// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/Folders.h"

#include "tests/core/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks what xdgBaseFolder, homeFolder and makeFolders return for a prepared environment or
// folder tree. The environment cases save the variables in guards, change them through those
// guards, compare the returned path, and leave the guards' destructors to restore the process for
// the next case. The folder cases work in a QTemporaryDir and compare the result of makeFolders
// with 0 or an errno value. XdgBase is declared a metatype because the data table carries it from
// addColumn to QFETCH.
Q_DECLARE_METATYPE(XdgBase)

namespace {

// Sets or unsets an environment variable for the scope of a case.
class EnvironmentGuard {
public:
    // Presence is saved apart from the value, since qgetenv gives an empty array both for an unset
    // variable and for one set to nothing.
    explicit EnvironmentGuard(const char* name)
        : m_name(name)
        , m_was(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
    }
    // Runs also when a failed check returns early from the case, so a changed HOME does not reach
    // the next one.
    ~EnvironmentGuard()
    {
        if (m_was)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }
    // May be called repeatedly: the state to restore was taken in the constructor. With present
    // false the value is ignored.
    void set(const QByteArray& value, bool present)
    {
        if (present)
            qputenv(m_name, value);
        else
            qunsetenv(m_name);
    }

private:
    // Held as a pointer, so the string must outlive the guard. In xdgBaseFolders it points into
    // the fetched variable, which is declared before the guard and so destroyed after it.
    const char* m_name;
    bool m_was;
    QByteArray m_value;
};

} // namespace

class TestFolders final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each base folder: an absolute value wins; a relative or empty one, or none, gives the default under HOME.
    void xdgBaseFolders_data()
    {
        QTest::addColumn<XdgBase>("base");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("expected");
        const struct {
            XdgBase base;
            const char* variable;
            const char* underHome;
        } bases[] = {
            {XdgBase::Config, "XDG_CONFIG_HOME", "/.config"},
            {XdgBase::Data, "XDG_DATA_HOME", "/.local/share"},
            {XdgBase::State, "XDG_STATE_HOME", "/.local/state"},
            {XdgBase::Cache, "XDG_CACHE_HOME", "/.cache"},
        };
        // Four rows for each of four bases, 16 in all. For Data the fallback comes to
        // "/home/someone/.local/share".
        for (const auto& b : bases) {
            const QString fallback = QStringLiteral("/home/someone") + QLatin1String(b.underHome);
            QTest::addRow("%s absolute", b.variable) << b.base << QByteArray(b.variable) << QByteArray("/x/y") << true
                                                     << "/x/y";
            QTest::addRow("%s relative", b.variable)
                << b.base << QByteArray(b.variable) << QByteArray("x/y") << true << fallback;
            // This row and the next carry the same empty value; the present column alone tells
            // "set to nothing" from "unset".
            QTest::addRow("%s empty", b.variable) << b.base << QByteArray(b.variable) << QByteArray() << true
                                                  << fallback;
            QTest::addRow("%s unset", b.variable) << b.base << QByteArray(b.variable) << QByteArray() << false
                                                  << fallback;
        }
    }
    void xdgBaseFolders()
    {
        QFETCH(XdgBase, base);
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(bool, present);
        EnvironmentGuard home("HOME");
        EnvironmentGuard xdg(variable.constData());
        // A fixed HOME makes the fallback independent of the account that runs the tests. The
        // folder is not created, as the case compares strings.
        home.set("/home/someone", true);
        xdg.set(value, present);
        QTEST(QString::fromStdString(xdgBaseFolder(base)), "expected");
    }

    // Without HOME the account's home folder stands in, as the session's programs see it.
    void homeFromTheAccountWithoutHome()
    {
        EnvironmentGuard home("HOME");
        EnvironmentGuard xdg("XDG_STATE_HOME");
        // An absolute XDG_STATE_HOME from outside would win and hide the fallback checked below.
        xdg.set({}, false);
        const passwd* user = getpwuid(getuid());
        QVERIFY(user && user->pw_dir);
        // First HOME is unset, then it is set but empty; both must lead to the account's folder.
        for (const bool present : {false, true}) {
            home.set(QByteArray(), present);
            QCOMPARE(homeFolder(), std::string(user->pw_dir));
            QCOMPARE(xdgBaseFolder(XdgBase::State), std::string(user->pw_dir) + "/.local/state");
        }
    }

    void makeFoldersMakesEveryMissingPart()
    {
        QTemporaryDir dir;
        const QString deep = dir.filePath(QStringLiteral("a/b/c"));
        QCOMPARE(makeFolders(deep.toStdString()), 0);
        QVERIFY(QFileInfo(deep).isDir());
        // Private, as a base folder's parts should be (0700 less the umask of the tests).
        struct stat st {};
        QCOMPARE(stat(dir.filePath(QStringLiteral("a")).toLocal8Bit().constData(), &st), 0);
        // The mask picks the bits of group and others: 0700 & 077 is 0, while 0755 & 077 would
        // leave 055 and fail.
        QCOMPARE(st.st_mode & 077, mode_t(0));
        // Made already: nothing to do.
        QCOMPARE(makeFolders(deep.toStdString()), 0);
        // A trailing slash leaves an empty last part, which must not count as an error.
        QCOMPARE(makeFolders((deep + QStringLiteral("/")).toStdString()), 0);
    }

    void makeFoldersSaysWhatStoodInTheWay()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The file is the last part here and a middle part in the next call. A bare mkdir on an
        // existing file reports EEXIST, so this call pins the answer to ENOTDIR.
        QCOMPARE(makeFolders(blocker.fileName().toStdString()), ENOTDIR);
        QCOMPARE(makeFolders((blocker.fileName() + QStringLiteral("/below")).toStdString()), ENOTDIR);
    }

    void makeFoldersInAFolderThatCannotBeWritten()
    {
        // Root passes the permission checks, and the EACCES expected below would not come about.
        TAVREL_RUN_UNPRIVILEGED();
        QTemporaryDir dir;
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkdir(locked));
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        // Declared after dir, so it runs before the temporary folder is removed, also when a
        // comparison ends the case early.
        const auto restore = qScopeGuard(
            [&] { QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        QCOMPARE(makeFolders((locked + QStringLiteral("/a/b")).toStdString()), EACCES);
        QVERIFY(!QFileInfo::exists(locked + QStringLiteral("/a")));
        // What is there already counts, though the folder above it cannot be written.
        QCOMPARE(makeFolders(locked.toStdString()), 0);
    }
};

QTEST_GUILESS_MAIN(TestFolders)
#include "tst_folders.moc"
