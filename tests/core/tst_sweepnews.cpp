// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/SweepLog.h"
#include "mover/SweepNews.h"

#include <QTest>

// Checks the text a sweep's notification shows, built from batches of moved names and error log
// lines. Each table row gives the moves, the error lines, a flag and a target folder; the test
// feeds them to a fresh SweepNews and compares the body and summary it returns. A separate test
// covers what adds up between batches and what clear() drops. Failure lines are assembled from the
// constants in sweeplog, so the rows follow the log's wording.
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestSweepNews final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void body_data();
    void body();
    void batchesAddUpAndClearForgets();
};

namespace {

// The error log's line for a failed move, as the sweep writes it.
std::string failure(const std::string& source, const std::string& target, const std::string& reason)
{
    std::string line;
    line.append(sweeplog::errorStart).append(source).append(sweeplog::errorMiddle).append(target);
    return line.append(sweeplog::reasonStart).append(reason).append(sweeplog::reasonEnd);
}

// All lines carry 0, the position of the single frame pushed here. That frame's folder is
// Documents even in rows that expect "t", so the folder in the text has to come from the target
// given to body().
NamedLines moves(const std::vector<std::string>& names)
{
    NamedLines lines;
    lines.frames.push_back({"/home/u/Downloads/", std::string(sweeplog::moveArrow) + "/home/u/Documents/"});
    for (const std::string& name : names)
        lines.lines.push_back({0, name, {}});
    return lines;
}

} // namespace

void TestSweepNews::body_data()
{
    // Each row must stream its values in this column order, and body() fetches them by these names
    // and types at run time.
    QTest::addColumn<std::vector<std::string>>("moved");
    QTest::addColumn<std::vector<std::string>>("errors");
    QTest::addColumn<bool>("lastWasError");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");

    const std::vector<std::string> none;
    QTest::newRow("one file") << std::vector<std::string> {"report.pdf"} << none << false << "/home/u/Documents"
                              << "report.pdf moved to Documents";
    // Taking what follows the last slash would give an empty folder name here.
    QTest::newRow("target with a trailing separator")
        << std::vector<std::string> {"report.pdf"} << none << false << "/home/u/Documents//"
        << "report.pdf moved to Documents";
    QTest::newRow("three files, all named")
        << std::vector<std::string> {"a.zip", "b.zip", "c.zip"} << none << false << "/t"
        << "3 files moved: a.zip, b.zip, c.zip";
    // Five moves pass the limit of three names: the count still says 5, while "c" and "d" become
    // dots.
    QTest::newRow("more than three: the first three and dots")
        << std::vector<std::string> {"report.pdf", "a.zip", "b.txt", "c", "d"} << none << false << "/t"
        << "5 files moved: report.pdf, a.zip, b.txt, ...";
    QTest::newRow("a failure names its file, target and reason")
        << none
        << std::vector<std::string> {failure("/home/u/Downloads/report.pdf", "/home/u/Documents/report.pdf",
                                             "the name is taken")}
        << true << "/home/u/Documents"
        << "report.pdf could not be moved to Documents (the name is taken)";
    // Only the second failure is told, and the two moves shrink to a count without names. The
    // "(1)" in the file name must not be taken for the reason.
    QTest::newRow("the last failure of several, with the moves beside it")
        << std::vector<std::string> {"x.zip", "y.zip"}
        << std::vector<std::string> {failure("/d/one.zip", "/t/one.zip", "no permission"),
                                     failure("/d/two (1).zip", "/t/two (1).zip", "no room on the drive")}
        << true << "/t"
        << "two (1).zip could not be moved to t (no room on the drive); 2 files moved";
    // Splitting at the first opening would cut the path short and spoil the reason.
    QTest::newRow("a path holding the reason's own opening")
        << none << std::vector<std::string> {failure("/d/odd  (name", "/t/odd  (name", "the folder is missing")} << true
        << "/t"
        << "odd  (name could not be moved to t (the folder is missing)";
    QTest::newRow("lines that are no failed move are passed over")
        << std::vector<std::string> {"a.zip"}
        << std::vector<std::string> {sweeplog::noNoticesLine("/d", "too many watches"), "something else"} << false
        << "/t"
        << "a.zip moved to t";
}

void TestSweepNews::body()
{
    QFETCH(std::vector<std::string>, moved);
    QFETCH(std::vector<std::string>, errors);
    QFETCH(bool, lastWasError);
    QFETCH(QString, target);
    QFETCH(QString, expected);

    SweepNews news;
    news.addMoves(moves(moved));
    news.addErrors(errors);
    QCOMPARE(news.movedCount(), moved.size());
    QCOMPARE(QString::fromStdString(news.body(lastWasError, target.toStdString())), expected);
    // The summary is static and depends on the flag alone, not on what was added.
    QCOMPARE(QString::fromStdString(SweepNews::summary(lastWasError)),
             lastWasError ? QStringLiteral("Tavrel 1.1 - error") : QStringLiteral("Tavrel 1.1 - file moved"));
}

void TestSweepNews::batchesAddUpAndClearForgets()
{
    // The sweep hands its moves on in batches; the next sweep starts afresh.
    SweepNews news;
    news.addMoves(moves({"a", "b"}));
    news.addMoves(moves({"c", "d"}));
    QCOMPARE(QString::fromStdString(news.body(false, "/t")), QStringLiteral("4 files moved: a, b, c, ..."));
    news.addErrors({failure("/d/e", "/t/e", "no permission")});
    news.clear();
    news.addMoves(moves({"z"}));
    // Had the four earlier moves survived clear(), this would count 5 files instead of naming z
    // alone.
    QCOMPARE(QString::fromStdString(news.body(false, "/t/z-folder")), QStringLiteral("z moved to z-folder"));
}

QTEST_GUILESS_MAIN(TestSweepNews)
#include "tst_sweepnews.moc"
