// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Main.h"
#include "app/Windows.h"
#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "platform/posix/RestRule.h"
#include "platform/desktop/Shell.h"
#include "platform/desktop/TrayIcon.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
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
    const std::string text = window->text();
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
    void openJournalWithoutAProgramForIt_data();
    void openJournalWithoutAProgramForIt();
    void sweepLinesOfBothWindowsReachTheJournal();
    void aBatchKeepsTheOrderOfItsMovesAndFailures();

private:
    QAction* openJournal()
    {
        auto* tray = FormMain->findChild<TrayIcon*>(QStringLiteral("TrayIconMain"));
        return tray->contextMenu()->findChild<QAction*>(QStringLiteral("PopupMenuTrayJournal"));
    }

    QTemporaryDir m_dir;
    QString m_journal;
    QList<QUrl> m_opened;
    QStringList m_programs{QStringLiteral("text/plain"), QStringLiteral("inode/directory")};
    Windows m_windows;
};

void TestJournalWiring::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TrayIcon::setAvailabilityHandler([] { return true; });
    Shell::setHandler([this](const QUrl& url) { m_opened << url; });
    Shell::setProgramHandler([this](const QString& type) { return m_programs.contains(type); });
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
    Shell::setProgramHandler({});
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

// Where the desktop has no program for text files, the journal is never opened
// into nothing: its folder is shown where a program takes folders, and the
// error log says where the journal is.
void TestJournalWiring::openJournalWithoutAProgramForIt_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<bool>("folderShown");
    QTest::newRow("a program for folders") << QStringList{QStringLiteral("inode/directory")} << true;
    QTest::newRow("no program at all") << QStringList() << false;
}

void TestJournalWiring::openJournalWithoutAProgramForIt()
{
    QFETCH(QStringList, programs);
    QFETCH(bool, folderShown);
    QVERIFY(QFile::exists(m_journal));
    m_programs = programs;
    m_opened.clear();
    const auto restore = qScopeGuard([this] {
        m_programs = QStringList{QStringLiteral("text/plain"), QStringLiteral("inode/directory")};
        m_opened.clear();
    });
    const size_t errors = FormErrorLog->lineCount();
    openJournal()->trigger();
    const QString folder = QFileInfo(m_journal).absolutePath();
    QCOMPARE(m_opened, folderShown ? QList<QUrl>{QUrl::fromLocalFile(folder)} : QList<QUrl>());
    QCOMPARE(FormErrorLog->lineCount(), errors + 1);
    const QByteArray line = windowLine(FormErrorLog, errors);
    QVERIFY2(line.contains("No program is set to open text files"), line.constData());
    QVERIFY2(line.contains(": the journal is " + QFile::encodeName(m_journal) + "\n"), line.constData());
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

// One sweep's moves and failures under three rules reach the journal as they
// happened, rule by rule: a failure under the first rule before the moves of
// the later ones, though the windows take them in one batch.
void TestJournalWiring::aBatchKeepsTheOrderOfItsMovesAndFailures()
{
    RestClock::fix(RestClock::now() + std::chrono::hours(1)); // every file is long at rest
    const auto restNow = qScopeGuard([] { RestClock::fix(std::nullopt); });
    const QString watched = m_dir.filePath(QStringLiteral("ordered"));
    const QStringList targets{m_dir.filePath(QStringLiteral("o-zip")), m_dir.filePath(QStringLiteral("o-pdf")),
                              m_dir.filePath(QStringLiteral("o-all"))};
    for (const QString& folder : QStringList{watched} + targets)
        QVERIFY(QDir().mkpath(folder));
    // Two of each rule's files go, one stays: its name is taken at the target.
    const QList<QStringList> files{{"a.zip", "b.zip", "c.zip"}, {"d.pdf", "e.pdf", "f.pdf"}, {"g.txt", "h.txt", "i.txt"}};
    for (qsizetype r = 0; r < files.size(); ++r) {
        for (const QString& name : files[r])
            QVERIFY(writeFile(watched + QLatin1Char('/') + name, "new"));
        QVERIFY(writeFile(targets[r] + QLatin1Char('/') + files[r][1], "old"));
    }
    const qsizetype before = readFile(m_journal).size();
    const size_t moved = FormLog->lineCount(), failed = FormErrorLog->lineCount();

    FormMain->directories = {{{{"zip", targets[0].toStdString()},
                               {"pdf", targets[1].toStdString()},
                               {"*", targets[2].toStdString()}},
                              watched.toStdString()}};
    FormMain->TimerCheck_Timer();
    QTRY_COMPARE_WITH_TIMEOUT(FormLog->lineCount(), moved + 6, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(FormErrorLog->lineCount(), failed + 3, 30000);

    QList<QByteArray> lines = readFile(m_journal).mid(before).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), qsizetype(9));
    // The rule of each line, from the file it names: never one of an earlier rule after a later one.
    int lastRule = 0;
    QByteArrayList seen;
    for (const QByteArray& line : lines) {
        int rule = -1;
        for (qsizetype r = 0; r < files.size() && rule < 0; ++r)
            for (const QString& name : files[r])
                if (line.contains("/ordered/" + name.toUtf8()))
                    rule = int(r);
        QVERIFY2(rule >= lastRule, qPrintable(QString::fromUtf8(lines.join('\n'))));
        lastRule = rule;
        // The failures are the taken names, marked as the error log's.
        const bool failure = line.startsWith("E ");
        QCOMPARE(failure, line.contains("/ordered/" + files[rule][1].toUtf8()));
    }
    // The same lines as the windows show them, each window's in its own order.
    QByteArrayList fromWindows;
    for (size_t i = moved; i < moved + 6; ++i)
        fromWindows << windowLine(FormLog, i).chopped(1);
    QByteArrayList fromErrorLog;
    for (size_t i = failed; i < failed + 3; ++i)
        fromErrorLog << "E " + windowLine(FormErrorLog, i).chopped(1);
    QByteArrayList journalMoves, journalFailures;
    for (const QByteArray& line : lines)
        (line.startsWith("E ") ? journalFailures : journalMoves) << line;
    QCOMPARE(journalMoves, fromWindows);
    QCOMPARE(journalFailures, fromErrorLog);
}

QTEST_MAIN(TestJournalWiring)
#include "tst_journalwiring.moc"
