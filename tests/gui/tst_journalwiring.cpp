/*
 * Runs the application's windows with tray, shell and state folder redirected, and follows log
 * lines from the windows into the journal file. Lines of both log windows are appended to one
 * file, those of the error log with "E " in front. The two tests share the windows and the journal
 * and depend on their order: the first needs a journal that doesn't exist yet, and the second
 * measures what is added to the one left behind.
 */
#include "app/Main.h"
#include "app/Windows.h"
#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "platform/desktop/Shell.h"
#include "platform/desktop/TrayIcon.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Line i of a window as it shows it, with the journal's line end.
QByteArray windowLine(const LogWindow* window, size_t i)
{
    // Walks over i line ends and cuts up to the next; i must be below the number of lines. For
    // "a\r\nb\r\n" and i = 1 the first end is at 1, so start is 3, the next end is at 4, and the
    // result is "b\n".
    const std::string_view text = window->text();
    size_t start = 0;
    for (size_t n = 0; n < i; ++n)
        start = text.find("\r\n", start) + 2;
    return QByteArray(text.data() + start, qsizetype(text.find("\r\n", start) - start)) + '\n';
}

} // namespace

/** The journal as start-up wires it: what both log windows take, and "open journal". */
class TestJournalWiring final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void openJournalSaysWhenThereIsNone();
    void sweepLinesOfBothWindowsReachTheJournal();

private:
    QAction* openJournal()
    {
        auto* tray = FormMain->findChild<TrayIcon*>(QStringLiteral("TrayIconMain"));
        return tray->contextMenu()->findChild<QAction*>(QStringLiteral("PopupMenuTrayJournal"));
    }

    QTemporaryDir m_dir;
    QString m_journal;
    // Collects the addresses the program asks the shell to open, so no other program is started.
    QList<QUrl> m_opened;
    Windows m_windows;
};

void TestJournalWiring::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Reports a tray as present, whatever the desktop running the test offers.
    TrayIcon::setAvailabilityHandler([] { return true; });
    Shell::setHandler([this](const QUrl& url) { m_opened << url; });
    // Set before the windows are created, so that the journal and the configuration land in the
    // temporary folder and not in the user's own.
    qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral("state")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    m_journal = m_dir.filePath(QStringLiteral("state/tavrel/tavrel.log"));
    const QString settings = m_dir.filePath(QStringLiteral("tavrel.ini"));
    QVERIFY(writeFile(settings, "[settings]\ninterval=300\nshowmessage=0\nshowerrormessage=0\n"));
    m_windows.create(settings.toStdString());
}

void TestJournalWiring::cleanupTestCase()
{
    m_windows.destroy(Windows::All);
    Shell::setHandler({});
}

void TestJournalWiring::openJournalSaysWhenThereIsNone()
{
    QVERIFY(openJournal());
    QCOMPARE(openJournal()->text(), QStringLiteral("open &journal"));
    QVERIFY(!QFile::exists(m_journal));

    // Nothing to open yet: the error log says so, and that line is the journal's first.
    openJournal()->trigger();
    QVERIFY(m_opened.isEmpty());
    QCOMPARE(FormErrorLog->lineCount(), size_t(1));
    QVERIFY(windowLine(FormErrorLog, 0).contains("does not exist yet"));
    // The whole file is compared: one error line, with its mark and a plain "\n" where the window
    // has "\r\n".
    QCOMPARE(readFile(m_journal), "E " + windowLine(FormErrorLog, 0));

    openJournal()->trigger();
    // The journal exists now, so the same menu entry opens it and logs no further error.
    QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(m_journal)});
    QCOMPARE(FormErrorLog->lineCount(), size_t(1));
}

void TestJournalWiring::sweepLinesOfBothWindowsReachTheJournal()
{
    const QString watched = m_dir.filePath(QStringLiteral("downloads"));
    const QString target = m_dir.filePath(QStringLiteral("archives"));
    QVERIFY(QDir().mkpath(watched) && QDir().mkpath(target));
    QVERIFY(writeFile(watched + "/a.zip", "a"));
    QVERIFY(writeFile(watched + "/b.zip", "new b"));
    QVERIFY(writeFile(target + "/b.zip", "old b")); // taken: b stays and the error log says so
    // The earlier test left lines in the journal and the error log, so both are measured from
    // here.
    const QByteArray before = readFile(m_journal);
    const size_t errorsBefore = FormErrorLog->lineCount();

    // The model is filled directly: one watched folder with a single rule that sends zip files to
    // target. The sweep is then started by hand, and its lines are waited for.
    FormMain->directories = {{{{"zip", target.toStdString()}}, watched.toStdString()}};
    FormMain->TimerCheck_Timer();
    QTRY_COMPARE_WITH_TIMEOUT(FormLog->lineCount(), size_t(1), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(FormErrorLog->lineCount(), errorsBefore + 1, 30000);

    // Each line as its window shows it, the error log's marked, appended to what was there.
    const QByteArray moved = windowLine(FormLog, 0);
    const QByteArray failed = windowLine(FormErrorLog, errorsBefore);
    QVERIFY(moved.contains("a.zip  >>>  "));
    QVERIFY(failed.contains("b.zip"));
    const QByteArray journal = readFile(m_journal);
    QVERIFY(journal.startsWith(before));
    const QByteArray added = journal.mid(before.size());
    // The two windows may pass on their lines in either order, but each must arrive whole and
    // once.
    QVERIFY2(added == moved + "E " + failed || added == "E " + failed + moved, added.constData());

    // The windows' clear leaves the journal alone.
    QVERIFY(QFile::exists(target + "/a.zip"));
    FormLog->ButtonClear_Click();
    QCOMPARE(readFile(m_journal), journal);
}

QTEST_MAIN(TestJournalWiring)
#include "tst_journalwiring.moc"
