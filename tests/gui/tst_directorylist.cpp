// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditingFixture.h"
#include "editing/DirectoryCombo.h"

#include "platform/desktop/DesktopWindow.h"

#include <QApplication>
#include <QCollator>
#include <QFileDialog>
#include <QTimer>
#include <algorithm>
#include <memory>

// Clicks through adding, picking and removing watched folders, and checks the box, the rule rows,
// the model and the settings file after it. init() makes a new fixture for each test and cleanup()
// takes it down. Two orders are kept apart throughout: the box sorts its items without regard to
// letter case, while the model keeps the order of the file and puts new folders last. Adding and
// removing change only memory; the file is written when the window closes. The last two tests
// check filling the box in one go, first against inserting one by one and then with 20,000
// folders.
class TestDirectoryList final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void startsWithNothingSelected();
    void addGoesToSortedPlaceAndModelEnd();
    void addExistingSelectsIt();
    void addFolderDifferingOnlyInCase();
    void removeOneOfTwoDifferingOnlyInCase();
    void cancelChangesNothing();
    void removeOnlyDirectory();
    void removeOneOfSeveral();
    void refusedPath_data();
    void refusedPath();
    void exitWhileFolderDialogOpen();
    void fillInOneGoAsOneByOne_data();
    void fillInOneGoAsOneByOne();
    void manyWatchedFoldersStart();

private:
    std::unique_ptr<EditingFixture> f;
};

void TestDirectoryList::init()
{
    f = std::make_unique<EditingFixture>();
}

void TestDirectoryList::cleanup()
{
    // Qt Test calls cleanup() after a failed test too, so the handlers that point at the fixture
    // are gone before it is deleted.
    f->stop();
    f.reset();
}

void TestDirectoryList::startsWithNothingSelected()
{
    // The file lists b before a, so the sorted box differs from the file; b has a rule, yet no row
    // shows while nothing is selected.
    f->start(EditingFixture::fileWith("[/w/b]\nzip=/t/z\n[/w/a]\n"));
    QCOMPARE(f->comboItems(), QStringList({"/w/a", "/w/b"}));
    QCOMPARE(f->combo()->currentIndex(), -1);
    QCOMPARE(f->dependentState(), QStringLiteral("0000"));
    QCOMPARE(f->rows()->rowCount(), 0);
}

void TestDirectoryList::addGoesToSortedPlaceAndModelEnd()
{
    // Model (file) order differs from the box's order; the box ignores letter case.
    f->start(EditingFixture::fileWith("[/w/Delta]\n[/w/apple]\n[/w/Banana]\n"));
    QCOMPARE(f->comboItems(), QStringList({"/w/apple", "/w/Banana", "/w/Delta"}));

    // The answer has to be queued before the click, because the handler replies while the click is
    // still being handled.
    f->answers.push_back("/w/cherry");
    f->button("ButtonNewDirectory")->click();

    QCOMPARE(f->prompts, QStringList({"select a download directory:"}));
    QCOMPARE(f->comboItems(), QStringList({"/w/apple", "/w/Banana", "/w/cherry", "/w/Delta"}));
    QCOMPARE(f->combo()->currentText(), QStringLiteral("/w/cherry"));
    // The new folder is third in the box but last in the model.
    QCOMPARE(f->modelDirectories(FormMain->directories),
             QStringList({"/w/Delta", "/w/apple", "/w/Banana", "/w/cherry"}));
    // The new folder is selected at once, so all four controls are enabled even though it has no
    // rules yet.
    QCOMPARE(f->dependentState(), QStringLiteral("1111"));
    QCOMPARE(f->rows()->rowCount(), 0);
    QVERIFY(f->boxes.empty());
    // The comment line is still in the file, so adding a folder did not save.
    QVERIFY(f->fileUnchanged());
}

void TestDirectoryList::addExistingSelectsIt()
{
    f->start(EditingFixture::fileWith("[/w/a]\n[/w/Downloads]\nzip=/t/z\n"));
    f->answers.push_back("/w/Downloads");
    f->button("ButtonNewDirectory")->click();

    // The exact path is listed already: no second item appears and no message box opens, but the
    // item is selected and its rule is shown.
    QCOMPARE(f->comboItems(), QStringList({"/w/a", "/w/Downloads"}));
    QCOMPARE(f->combo()->currentText(), QStringLiteral("/w/Downloads"));
    QCOMPARE(f->modelDirectories(FormMain->directories), QStringList({"/w/a", "/w/Downloads"}));
    QCOMPARE(f->shownRows(), QStringList({"zip>/t/z"}));
    QCOMPARE(f->dependentState(), QStringLiteral("1111"));
    QVERIFY(f->boxes.empty());
    QVERIFY(f->fileUnchanged());
}

// Folder names on Linux keep their letter case: Foo and foo are two folders.
void TestDirectoryList::addFolderDifferingOnlyInCase()
{
    f->start(EditingFixture::fileWith("[/w/a]\n[/w/Foo]\nzip=/t/z\n"));
    f->answers.push_back("/w/foo");
    f->button("ButtonNewDirectory")->click();

    // The two compare as equal in the box's order, and the one added later goes after the one
    // already there.
    QCOMPARE(f->comboItems(), QStringList({"/w/a", "/w/Foo", "/w/foo"}));
    QCOMPARE(f->combo()->currentText(), QStringLiteral("/w/foo"));
    // No rows: the new foo has not picked up the zip rule of Foo.
    QCOMPARE(f->shownRows(), QStringList());
    QCOMPARE(f->modelDirectories(FormMain->directories), QStringList({"/w/a", "/w/Foo", "/w/foo"}));

    // Adding Foo again selects Foo, not foo.
    f->answers.push_back("/w/Foo");
    f->button("ButtonNewDirectory")->click();
    QCOMPARE(f->combo()->count(), 3);
    QCOMPARE(f->combo()->currentText(), QStringLiteral("/w/Foo"));
    QCOMPARE(f->shownRows(), QStringList({"zip>/t/z"}));
    QVERIFY(f->boxes.empty());

    // Closing the window saves, so both spellings must now come back from disk as two separate
    // sections.
    FormMain->close();
    QCOMPARE(f->modelDirectories(f->fileModel()), QStringList({"/w/a", "/w/Foo", "/w/foo"}));
    QCOMPARE(f->modelRules(f->fileModel(), "/w/Foo"), QStringList({"zip>/t/z"}));
}

void TestDirectoryList::removeOneOfTwoDifferingOnlyInCase()
{
    f->start(EditingFixture::fileWith("[/w/Foo]\nzip=/t/z\n[/w/foo]\npdf=/t/p\n"));
    // Picks the second of the two; a search that ignored letter case would find Foo first and
    // remove the wrong folder with its rules.
    f->pick("/w/foo");
    QCOMPARE(f->shownRows(), QStringList({"pdf>/t/p"}));
    f->button("ButtonRemoveDirectory")->click();

    QCOMPARE(f->comboItems(), QStringList({"/w/Foo"}));
    // The folder that is left becomes the selected one, and its own rule is shown.
    QCOMPARE(f->shownRows(), QStringList({"zip>/t/z"}));
    QCOMPARE(f->modelDirectories(FormMain->directories), QStringList({"/w/Foo"}));
    QCOMPARE(f->modelRules(FormMain->directories, "/w/Foo"), QStringList({"zip>/t/z"}));
}

void TestDirectoryList::cancelChangesNothing()
{
    f->start(EditingFixture::fileWith("[/w/a]\nzip=/t/z\n[/w/b]\n"));
    f->pick("/w/a");
    f->answers.push_back(std::nullopt);
    f->button("ButtonNewDirectory")->click();

    // One prompt was recorded, so the click did reach the dialog and the unchanged state below
    // comes from the cancel.
    QCOMPARE(f->prompts.size(), 1);
    QCOMPARE(f->comboItems(), QStringList({"/w/a", "/w/b"}));
    QCOMPARE(f->combo()->currentText(), QStringLiteral("/w/a"));
    QCOMPARE(f->shownRows(), QStringList({"zip>/t/z"}));
    QCOMPARE(FormMain->directories.size(), size_t(2));
    QVERIFY(f->fileUnchanged());
}

void TestDirectoryList::removeOnlyDirectory()
{
    f->start(EditingFixture::fileWith("[/w/only]\nzip=/t/z\n"));
    f->pick("/w/only");
    QCOMPARE(f->dependentState(), QStringLiteral("1111"));
    QCOMPARE(f->rows()->rowCount(), 1);

    f->button("ButtonRemoveDirectory")->click();

    QCOMPARE(f->combo()->count(), 0);
    // With the last item gone nothing is selected, which switches all four controls off again.
    QCOMPARE(f->combo()->currentIndex(), -1);
    QCOMPARE(f->dependentState(), QStringLiteral("0000"));
    QCOMPARE(f->rows()->rowCount(), 0);
    QVERIFY(FormMain->directories.empty());
    QVERIFY(f->fileUnchanged());

    // With nothing selected, "remove" does nothing.
    FormMain->ButtonRemoveDirectory_Click();
    QVERIFY(FormMain->directories.empty());
}

void TestDirectoryList::removeOneOfSeveral()
{
    // The model order is c, a, b and the box order a, b, c, so the removed b is last in one and in
    // the middle of the other.
    f->start(EditingFixture::fileWith("[/w/c]\nrar=/t/r\n[/w/a]\nzip=/t/z\n*=/t/all\n[/w/b]\ndoc=/t/d\n"));
    f->pick("/w/b");
    f->button("ButtonRemoveDirectory")->click();

    // The first item of the box's order is selected and its rules are shown.
    QCOMPARE(f->comboItems(), QStringList({"/w/a", "/w/c"}));
    QCOMPARE(f->combo()->currentIndex(), 0);
    QCOMPARE(f->shownRows(), QStringList({"zip>/t/z", "*>/t/all"}));
    QCOMPARE(f->dependentState(), QStringLiteral("1111"));
    // Removing b keeps the model in file order, c before a, although the box shows a first.
    QCOMPARE(f->modelDirectories(FormMain->directories), QStringList({"/w/c", "/w/a"}));
    QCOMPARE(f->modelRules(FormMain->directories, "/w/c"), QStringList({"rar>/t/r"}));
    QVERIFY(f->fileUnchanged());
}

void TestDirectoryList::refusedPath_data()
{
    QTest::addColumn<QString>("path");
    // Each folder is written as one "[path]" line, which a line break inside the path would split
    // in two.
    QTest::newRow("line break") << QStringLiteral("/w/new\nline");
    QTest::newRow("trailing blank") << QStringLiteral("/w/new ");
}

void TestDirectoryList::refusedPath()
{
    QFETCH(QString, path);
    f->start(EditingFixture::fileWith("[/w/a]\n"));
    f->answers.push_back(path.toStdString());
    f->button("ButtonNewDirectory")->click();

    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].caption, QStringLiteral("error"));
    QVERIFY(!f->boxes[0].text.isEmpty());
    QCOMPARE(f->comboItems(), QStringList({"/w/a"}));
    // A refused folder leaves the selection as it was, here none.
    QCOMPARE(f->combo()->currentIndex(), -1);
    QCOMPARE(f->modelDirectories(FormMain->directories), QStringList({"/w/a"}));
    QVERIFY(f->fileUnchanged());
}

void TestDirectoryList::exitWhileFolderDialogOpen()
{
    f->start(EditingFixture::fileWith("[/w/a]\n"));
    // The fixture's handler would answer at once and no dialog would ever run.
    FolderDialog::setHandler({}); // the real dialog this time

    bool dialogWasOpen = false;
    bool closedAtOnce = true;
    // The timer call is tied to this object and captures locals by reference; if the test returns
    // early, the object is destroyed and the call is dropped.
    QObject context;
    // A zero timer fires as soon as an event loop runs, which here is the dialog's own loop inside
    // ButtonNewDirectoryClick() below.
    QTimer::singleShot(0, &context, [&] {
        dialogWasOpen = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr;
        // "exit" from the tray menu while the dialog runs.
        closedAtOnce = FormMain->close();
    });
    FormMain->ButtonNewDirectoryClick();

    QVERIFY(dialogWasOpen);
    // close() gives false while the dialog is up: it first ends the dialog, and the window goes
    // only once the click handler has returned.
    QVERIFY(!closedAtOnce);
    QVERIFY(!DialogRun::any());
    QCOMPARE(f->modelDirectories(FormMain->directories), QStringList({"/w/a"}));
    // Then the window closes as usual: dialogs destroyed, settings saved.
    QTRY_VERIFY(FormNewExtension == nullptr);
    QVERIFY(!FormMain->isVisible());
    // The model is the same as before, yet the bytes differ, because the save dropped the comment
    // line; that shows the file was written.
    QVERIFY(!f->fileUnchanged());
    QCOMPARE(f->modelDirectories(f->fileModel()), QStringList({"/w/a"}));
}

void TestDirectoryList::fillInOneGoAsOneByOne_data()
{
    // What the box holds already (in its order), what is added, and whether an item is selected.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<int>("selected");
    // B and b, and A and a, compare as equal, so this row also checks that equal items keep the
    // order in which they were added.
    QTest::newRow("empty box") << QStringList() << QStringList({"/w/c", "/w/a", "/w/B", "/w/b", "/w/A"}) << -1;
    QTest::newRow("in among items, equal ones after them")
        << QStringList({"/w/a", "/w/c", "/w/e"}) << QStringList({"/w/E", "/w/0", "/w/d", "/w/A", "/w/z", "/w/C"})
        << -1;
    // Item 1 is "/w/d". The result is a, b, c, d, D, e, so the current index has to move from 1 to
    // 3 while the text stays "/w/d".
    QTest::newRow("selection follows its item") << QStringList({"/w/b", "/w/d"})
                                                << QStringList({"/w/a", "/w/c", "/w/e", "/w/D"}) << 1;
    // Both new items go before x, so its index moves from 0 to 2.
    QTest::newRow("all before the first") << QStringList({"/w/x"}) << QStringList({"/w/b", "/w/a"}) << 0;
}

void TestDirectoryList::fillInOneGoAsOneByOne()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, added);
    QFETCH(int, selected);
    QComboBox together;
    QComboBox oneByOne;
    for (QComboBox* combo : {&together, &oneByOne}) {
        combo->addItems(present);
        // Needed for -1 as well: QComboBox selects the first item by itself when items are put
        // into an empty box.
        combo->setCurrentIndex(selected);
    }
    // The box filled one by one serves as the reference for the one filled in a single call.
    addSortedItems(&together, added);
    for (const QString& text : added)
        addSortedItem(&oneByOne, text);

    QStringList expected, got;
    for (int i = 0; i < oneByOne.count(); ++i)
        expected << oneByOne.itemText(i);
    for (int i = 0; i < together.count(); ++i)
        got << together.itemText(i);
    QCOMPARE(got, expected);
    QCOMPARE(together.currentIndex(), oneByOne.currentIndex());
    // In the "empty box" row the selection must still be none after the fill, against QComboBox's
    // habit of selecting the first item it gets.
    QCOMPARE(together.currentText(), selected < 0 ? QString() : present[selected]);
}

void TestDirectoryList::manyWatchedFoldersStart()
{
    // 20,000 watched folders in no order, some twice in other letter case: all
    // of them in the box, sorted, none selected. (Its time is in the benchmark.)
    const int count = 20000;
    QByteArray sections;
    QStringList model;
    for (int i = 0; i < count; ++i) {
        // 7919 shares no factor with 20,000, so n takes each value from 0 to 19999 once in
        // scattered order: 0, 7919, 15838, 3757 and so on.
        const int n = int((qint64(i) * 7919) % count);
        // Each n divisible by 100 borrows the number of its neighbour: n = 100 gives
        // "/W/folder101" and n = 101 gives "/w/folder101". That makes 200 pairs that differ only
        // in letter case.
        const QString path = n % 100 == 0 ? QStringLiteral("/W/folder%1").arg(n + 1) : QStringLiteral("/w/folder%1").arg(n);
        model << path;
        sections += '[' + path.toUtf8() + "]\n";
    }
    f->start(EditingFixture::fileWith(sections));

    QCOMPARE(f->modelDirectories(FormMain->directories), model);
    const QStringList items = f->comboItems();
    QCOMPARE(items.size(), count);
    QCOMPARE(f->combo()->currentIndex(), -1);
    QCOMPARE(f->dependentState(), QStringLiteral("0000"));
    QCollator collator;
    // Without numeric mode digits compare one by one, so folder10 comes before folder2; the pairs
    // compare as equal, hence <= 0 below.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < items.size(); ++i)
        QVERIFY2(collator.compare(items[i - 1], items[i]) <= 0, qPrintable(items[i - 1] + " before " + items[i]));
    // Sorting both lists the same way compares their contents without their order, so a lost or
    // doubled folder shows up.
    QStringList sortedItems = items, sortedModel = model;
    sortedItems.sort();
    sortedModel.sort();
    QCOMPARE(sortedItems, sortedModel);
}

QTEST_MAIN(TestDirectoryList)
#include "tst_directorylist.moc"
