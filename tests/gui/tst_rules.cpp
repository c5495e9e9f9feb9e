// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditingFixture.h"
#include "editing/RuleEditor.h"
#include "mover/Sweep.h"
#include "platform/posix/RestRule.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

// Drives the rule list the way a user does: a test loads a settings file through the fixture,
// picks a watched folder, queues the answers to the folder dialog and clicks through the dialog
// for new rules. The result is then compared in up to three places that have to agree: the model
// in FormMain->directories, the rows shown, and the file read back. Rules are compared as text,
// extension and folder joined by a > sign, so "zip>/t/b" is a zip rule with the folder /t/b.
class TestRules final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void addThenReplaceInAnyCase();
    void newRuleSelectedInView_data();
    void newRuleSelectedInView();
    void typedTexts_data();
    void typedTexts();
    void exclusionAsksForNoFolder();
    void targetForms_data();
    void targetForms();
    void changeFolderInTheList_data();
    void changeFolderInTheList();
    void refusedExtension_data();
    void refusedExtension();
    void refusedFolder_data();
    void refusedFolder();
    void cancel_data();
    void cancel();
    void enterIsNextEscapeIsNothing();
    void removeRules();
    void sortByColumnsUntilRefill();
    void moveUpDown();
    void movedOrderAfterExitSweeps();
    void exitWhileDialogOpen_data();
    void exitWhileDialogOpen();

private:
    // Clicks "new..." under the rules and runs steps inside the dialog's modal run.
    // False when the dialog never ran.
    bool inDialog(const std::function<void(TFormNewExtension*)>& steps);
    bool addRule(const QString& extension);

    // Looked up at each call instead of being kept, because the dialog is destroyed when the main
    // window closes.
    static QLineEdit* edit() { return FormNewExtension->findChild<QLineEdit*>(QStringLiteral("EditExtension")); }
    static QPushButton* dialogButton(const char* name)
    {
        return FormNewExtension->findChild<QPushButton*>(QLatin1String(name));
    }

    // Made anew for every test by init(), so that no settings, answers or recorded prompts carry
    // over.
    std::unique_ptr<EditingFixture> f;
};

void TestRules::init()
{
    f = std::make_unique<EditingFixture>();
}

void TestRules::cleanup()
{
    f->stop();
    f.reset();
}

// The click does not return until the dialog's modal run is over, so the steps are queued
// beforehand and run from the dialog's own event loop. They have to end the dialog themselves;
// otherwise the click never comes back.
bool TestRules::inDialog(const std::function<void(TFormNewExtension*)>& steps)
{
    bool ran = false;
    // Ties the queued shot to this call: should the click open no dialog, the context goes out of
    // scope here and the shot is dropped, instead of running later on references that are gone.
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        // Taken before the steps, since these usually close the dialog.
        ran = FormNewExtension->isRunning() && FormNewExtension->isVisible();
        steps(FormNewExtension);
    });
    f->button("ButtonNewExtension")->click();
    // True only for a full round: the dialog was open when the steps began and is closed now.
    // FormNewExtension has to exist still at this point.
    return ran && !FormNewExtension->isRunning() && !FormNewExtension->isVisible();
}

// Types the text and presses Next. True says that the dialog ran and closed, not that a rule was
// made: a refused or cancelled folder gives true as well, so callers check the rules themselves.
bool TestRules::addRule(const QString& extension)
{
    return inDialog([extension](TFormNewExtension*) {
        edit()->setText(extension);
        dialogButton("ButtonNext")->click();
    });
}

void TestRules::addThenReplaceInAnyCase()
{
    f->start(EditingFixture::fileWith("[/w/other]\n[/w/d]\ndoc=/t/doc\n"));
    f->pick("/w/d");

    // Used up in the order of the prompts: zip gets /t/a, * gets /t/all, and ZIP gives the first
    // rule /t/b.
    f->answers = {"/t/a", "/t/all", "/t/b"};
    QVERIFY(addRule("zip"));
    QVERIFY(addRule("*"));
    QVERIFY(addRule("ZIP"));

    QCOMPARE(f->prompts, QStringList({"select directory to move *.zip files to:",
                                      "select directory to move *.* files to:",
                                      "select directory to move *.ZIP files to:"}));
    // One zip rule, still spelled zip, in its place, with the new folder.
    const QStringList expected({"doc>/t/doc", "zip>/t/b", "*>/t/all"});
    // The same list three times: the model, the rows on the screen and the settings file have to
    // agree after each change.
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), expected);
    QCOMPARE(f->shownRows(), expected);
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), expected);
    QCOMPARE(f->modelDirectories(f->fileModel()), QStringList({"/w/other", "/w/d"}));
    QVERIFY(f->boxes.empty());
    // What the dialog collected has been taken out by now; leftovers would be picked up by the
    // next addition.
    QVERIFY(FormNewExtension->TakeExtensions().empty());
    QCOMPARE(FormNewExtension->TakeFolder(), std::string());
}

// The rule just made is the selected row and in view, however long the list:
// the last one typed, also where it was there already and kept its place.
void TestRules::newRuleSelectedInView_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("row");
    // The 40 rules e0 to e39 fill rows 0 to 39, so one new rule lands in row 40 and the second of
    // two in row 41.
    QTest::newRow("added below the rows in view") << "zip" << 40;
    QTest::newRow("several, the last one typed") << "zip arj" << 41;
    QTest::newRow("one there, far down, takes the new folder") << "e35" << 35;
    // The last one typed decides: e0 sits in row 0, so the list has to scroll up from the middle.
    QTest::newRow("one there, at the top, with one added") << "e37 e0" << 0;
}

void TestRules::newRuleSelectedInView()
{
    QFETCH(QString, typed);
    QFETCH(int, row);
    QByteArray rules = "[/w/d]\n";
    for (int i = 0; i < 40; ++i)
        rules += "e" + QByteArray::number(i) + "=/t/old\n";
    f->start(EditingFixture::fileWith(rules));
    f->pick("/w/d");
    QTableWidget* list = f->rows();
    list->scrollToItem(list->item(20, 0)); // somewhere in the middle, neither end in view
    // Until the window is on the screen its view may not have its final size, and the check for a
    // row in view would measure the wrong rectangle.
    QVERIFY(QTest::qWaitForWindowExposed(FormMain));

    f->answers = {"/t/new"};
    QVERIFY(addRule(typed));
    QCOMPARE(list->currentRow(), row);
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    // Exactly one row, also where several rules were typed: the selection must not pile up.
    QCOMPARE(selected.size(), qsizetype(1));
    QCOMPARE(selected.first().row(), row);
    QCOMPARE(list->item(row, 1)->text(), QStringLiteral("/t/new"));
    // Wholly in view, not merely present.
    const QRect shown = list->visualItemRect(list->item(row, 0));
    QVERIFY2(list->viewport()->rect().contains(shown),
             qPrintable(QStringLiteral("row %1 at %2,%3 outside the %4 px high view")
                            .arg(row)
                            .arg(shown.top())
                            .arg(shown.bottom())
                            .arg(list->viewport()->height())));
}

// Each row gives the text typed, the extensions as the folder prompt spells them out, and the
// whole rule list afterwards, in order.
void TestRules::typedTexts_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QStringList>("rules");

    // The folder has a rule for JPG before the new ones.
    const auto rules = [](std::initializer_list<const char*> items) {
        // Every expected list starts with the rule that was there already, so a row of the table
        // names the new ones alone.
        QStringList out({QStringLiteral("JPG>/t/old")});
        for (const char* item : items)
            out << QString::fromUtf8(item);
        return out;
    };
    QTest::newRow("comma and blank") << QStringLiteral("gif, png") << QStringLiteral("*.gif, *.png")
                                     << rules({"gif>/t/x", "png>/t/x"});
    QTest::newRow("blanks") << QStringLiteral("tif png  gif") << QStringLiteral("*.tif, *.png, *.gif")
                            << rules({"tif>/t/x", "png>/t/x", "gif>/t/x"});
    QTest::newRow("leading dot") << QStringLiteral(".txt") << QStringLiteral("*.txt") << rules({"txt>/t/x"});
    QTest::newRow("star dot") << QStringLiteral("*.png") << QStringLiteral("*.png") << rules({"png>/t/x"});
    // A lone star is stored as typed; only the prompt writes it as *.*, the usual name for all
    // files.
    QTest::newRow("star") << QStringLiteral("*") << QStringLiteral("*.*") << rules({"*>/t/x"});
    QTest::newRow("empty piece") << QStringLiteral("gif,,png") << QStringLiteral("*.gif, *.png")
                                 << rules({"gif>/t/x", "png>/t/x"});
    QTest::newRow("outer blanks") << QStringLiteral(" zip ") << QStringLiteral("*.zip") << rules({"zip>/t/x"});
    // Duplicates are found after the dot is stripped and without regard to case: gif, GIF and .gif
    // make one rule, spelled like the first.
    QTest::newRow("twice in one text") << QStringLiteral("gif GIF .gif") << QStringLiteral("*.gif")
                                       << rules({"gif>/t/x"});
    QTest::newRow("semicolons") << QStringLiteral("pdf;doc") << QStringLiteral("*.pdf, *.doc")
                                << rules({"pdf>/t/x", "doc>/t/x"});
    // The other forms are kept as typed; an age after one blank.
    QTest::newRow("pattern, kind and age") << QStringLiteral("invoice*.pdf image/* iso>30d")
                                           << QStringLiteral("invoice*.pdf, image/*, iso >30d")
                                           << rules({"invoice*.pdf>/t/x", "image/*>/t/x", "iso >30d>/t/x"});
    QTest::newRow("wildcard extension") << QStringLiteral("*.mp?") << QStringLiteral("*.mp?")
                                        << rules({"*.mp?>/t/x"});
    // A known extension gets the new folder in its place and keeps its spelling; the rest come after.
    QTest::newRow("known extension") << QStringLiteral("png jpg") << QStringLiteral("*.png, *.jpg")
                                     << QStringList({"JPG>/t/x", "png>/t/x"});
}

// An exclusion keeps files where they are, so it is stored with an empty folder and no dialog asks
// for one. The list shows a note in place of the folder; model and file keep it empty.
void TestRules::exclusionAsksForNoFolder()
{
    f->start(EditingFixture::fileWith("[/w/d]\n*=/t/all\n"));
    f->pick("/w/d");
    // No answer is queued: the dialog has to finish without asking for a folder.
    QVERIFY(addRule(QStringLiteral("!keep*")));
    QVERIFY(f->prompts.isEmpty());
    QVERIFY(f->boxes.empty());
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"*>/t/all", "!keep*>"}));
    QCOMPARE(f->shownRows(), QStringList({"*>/t/all", "!keep*>(stays here)"}));
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), QStringList({"*>/t/all", "!keep*>"}));

    // Beside others, the folder asked for is theirs alone.
    f->answers = {"/t/x"};
    QVERIFY(addRule(QStringLiteral("!*.torrent zip")));
    // One prompt for zip alone; the exclusion typed before it is left out of the text and takes no
    // folder from the answer.
    QCOMPARE(f->prompts, QStringList({QStringLiteral("select directory to move *.zip files to:")}));
    QCOMPARE(f->shownRows(), QStringList({"*>/t/all", "!keep*>(stays here)", "!*.torrent>(stays here)", "zip>/t/x"}));
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), QStringList({"*>/t/all", "!keep*>", "!*.torrent>", "zip>/t/x"}));
}

// Targets that are no plain path. Both have to pass the checks made on a chosen folder and reach
// the file as they were given.
void TestRules::targetForms_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("trash") << QStringLiteral("trash:");
    QTest::newRow("date folders") << QStringLiteral("/t/pics/{year}/{month}");
}

void TestRules::targetForms()
{
    QFETCH(QString, answer);
    f->start(EditingFixture::fileWith("[/w/d]\n"));
    f->pick("/w/d");
    f->answers = {answer.toStdString()};
    QVERIFY(addRule(QStringLiteral("jpg")));
    // Only the trash gets a wording of its own in the list; the date folders are shown with their
    // placeholders, which are not filled in here.
    QCOMPARE(f->shownRows(), QStringList({"jpg>" + (answer == QLatin1String("trash:") ? QStringLiteral("(to the trash)") : answer)}));
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), QStringList({"jpg>" + answer}));
}

void TestRules::changeFolderInTheList_data()
{
    QTest::addColumn<QString>("answer"); // empty: cancelled
    QTest::addColumn<QString>("shown");
    QTest::newRow("date folders") << QStringLiteral("/t/pics/{year}/{month}") << QStringLiteral("/t/pics/{year}/{month}");
    QTest::newRow("trash") << QStringLiteral("trash:") << QStringLiteral("(to the trash)");
    QTest::newRow("cancelled") << QString() << QStringLiteral("/t/old");
}

// Changes the folder of an existing rule from the list's action. The rule keeps its place between
// its neighbours, and cancelling leaves model and file as they were.
void TestRules::changeFolderInTheList()
{
    QFETCH(QString, answer);
    QFETCH(QString, shown);
    // Row 0 is the exclusion, row 1 the jpg rule that gets changed, row 2 the rule for everything
    // else, which must stay untouched.
    f->start(EditingFixture::fileWith("[/w/d]\n!*.torrent=\njpg=/t/old\n*=/t/all\n"));
    f->pick("/w/d");
    QAction* change = f->child<QAction>("ActionChangeRuleFolder");
    QVERIFY(change);
    // An exclusion has no folder to change.
    f->rows()->selectRow(0);
    QVERIFY(!change->isEnabled());
    f->rows()->selectRow(1);
    QVERIFY(change->isEnabled());
    // An answer without a value stands for a cancelled folder dialog, which is not the same as an
    // empty path.
    if (answer.isEmpty())
        f->answers = {std::nullopt};
    else
        f->answers = {answer.toStdString()};
    change->trigger();
    QCOMPARE(f->prompts, QStringList({QStringLiteral("select directory to move *.jpg files to:")}));
    const QString stored = answer.isEmpty() ? QStringLiteral("/t/old") : answer;
    QCOMPARE(f->shownRows(), QStringList({"!*.torrent>(stays here)", "jpg>" + shown, "*>/t/all"}));
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"!*.torrent>", "jpg>" + stored, "*>/t/all"}));
    // Holds both ways: cancelling must not write the file, and a new folder must be written at
    // once.
    QCOMPARE(f->fileUnchanged(), answer.isEmpty());
    if (!answer.isEmpty())
        QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), QStringList({"!*.torrent>", "jpg>" + stored, "*>/t/all"}));
}

// Runs each text of the table against a folder that already has a JPG rule. One answer is enough
// however many extensions were typed, because a single prompt covers them all.
void TestRules::typedTexts()
{
    QFETCH(QString, typed);
    QFETCH(QString, prompt);
    QFETCH(QStringList, rules);
    f->start(EditingFixture::fileWith("[/w/d]\nJPG=/t/old\n"));
    f->pick("/w/d");
    f->answers = {"/t/x"};
    QVERIFY(addRule(typed));

    QCOMPARE(f->prompts,
             QStringList({QStringLiteral("select directory to move ") + prompt + QStringLiteral(" files to:")}));
    QVERIFY(f->boxes.empty());
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), rules);
    QCOMPARE(f->shownRows(), rules);
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), rules);
}

// Texts the dialog must turn down, each with the message it has to show. Where several things are
// typed, one bad piece is enough: "rar, a=b" adds no rar either.
void TestRules::refusedExtension_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("message");
    const QString enter = QStringLiteral("please enter an extension, for example: mp3");
    QTest::newRow("empty") << QString() << enter;
    // Blanks and commas separate extensions: alone they name none.
    QTest::newRow("blanks only") << QStringLiteral("   ") << enter;
    QTest::newRow("separators only") << QStringLiteral(" , ,") << enter;
    QTest::newRow("dot only") << QStringLiteral(".") << enter;
    // In the settings file an equals sign parts the extension from its folder, as in zip=/t/z, so
    // it cannot be part of an extension.
    QTest::newRow("equals sign") << QStringLiteral("a=b") << QStringLiteral("an extension cannot contain =");
    // One that the file cannot hold refuses the whole text.
    QTest::newRow("among good ones") << QStringLiteral("rar, a=b") << QStringLiteral("an extension cannot contain =");
    // A line that begins with a bracket opens a folder's section in the settings file, as [/w/d]
    // does.
    QTest::newRow("bracket") << QStringLiteral("[zip]") << QStringLiteral("an extension cannot begin with [ or ;");
    // What reads as no rule says why, then shows every form.
    const QString forms = QStringLiteral(":\nenter an extension (zip), a name pattern (invoice*.pdf), a kind (image/*) or "
                                         "an exclusion (!*.torrent), each optionally followed by an age (iso >30d)");
    QTest::newRow("slash") << QStringLiteral("pdf;zip/")
                           << QStringLiteral("an extension cannot contain /, and a kind is type/subtype") + forms;
    QTest::newRow("age alone") << QStringLiteral(">30d") << QStringLiteral("an age follows what the rule matches") + forms;
    // Has the form of a kind, type and subtype around a slash, but names one that does not exist.
    QTest::newRow("unknown kind") << QStringLiteral("nothing/such")
                                  << QStringLiteral("the desktop knows no kind nothing/such") + forms;
    QTest::newRow("line break") << QStringLiteral("z\nip")
                                << QStringLiteral("an extension cannot contain a line break");
}

void TestRules::refusedExtension()
{
    QFETCH(QString, extension);
    QFETCH(QString, message);
    f->start(EditingFixture::fileWith("[/w/d]\nzip=/t/z\n"));
    f->pick("/w/d");
    // Queued although no prompt is expected: a text let through by mistake would get this folder
    // and show up as a prompt and as a new rule.
    f->answers = {"/t/x"};

    bool stayedOpen = false;
    QVERIFY(inDialog([&](TFormNewExtension* dialog) {
        edit()->setText(extension);
        dialogButton("ButtonNext")->click();
        // Only noted here and checked after the run. A failing QVERIFY in the lambda would leave
        // just the lambda, the Cancel click would be skipped, and the dialog would run on.
        stayedOpen = dialog->isVisible() && dialog->isRunning() && edit()->text() == extension;
        dialogButton("ButtonCancel")->click();
    }));

    QVERIFY(stayedOpen);
    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].text, message);
    QCOMPARE(f->boxes[0].caption, QStringLiteral("error"));
    // The text is judged before a folder is asked for.
    QVERIFY(f->prompts.isEmpty());
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"zip>/t/z"}));
    QVERIFY(f->fileUnchanged());
}

// Folders that can exist on disk but are refused as targets.
void TestRules::refusedFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("line break") << QStringLiteral("/t/new\nline");
    QTest::newRow("trailing blank") << QStringLiteral("/t/new ");
}

// Unlike a refused extension, a refused folder does not keep the dialog open: addRule comes back
// true, with one error box shown and no rule made.
void TestRules::refusedFolder()
{
    QFETCH(QString, folder);
    f->start(EditingFixture::fileWith("[/w/d]\nzip=/t/z\n"));
    f->pick("/w/d");
    f->answers = {folder.toStdString()};
    QVERIFY(addRule("rar"));

    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].caption, QStringLiteral("error"));
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"zip>/t/z"}));
    QVERIFY(f->fileUnchanged());
}

// The two places to back out: in the dialog itself, or one step later when the folder is asked
// for.
void TestRules::cancel_data()
{
    QTest::addColumn<bool>("atFolderDialog");
    QTest::newRow("cancel button") << false;
    QTest::newRow("folder dialog") << true;
}

void TestRules::cancel()
{
    QFETCH(bool, atFolderDialog);
    f->start(EditingFixture::fileWith("[/w/d]\nzip=/t/z\n"));
    f->pick("/w/d");
    // Used only in the row that gets as far as the folder dialog; the cancel button never asks for
    // it.
    f->answers = {std::nullopt};

    QVERIFY(inDialog([atFolderDialog](TFormNewExtension*) {
        edit()->setText(QStringLiteral("rar"));
        dialogButton(atFolderDialog ? "ButtonNext" : "ButtonCancel")->click();
    }));
    // Proves that each row backed out where it meant to: one prompt after Next, none after Cancel.
    QCOMPARE(f->prompts.size(), atFolderDialog ? 1 : 0);
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"zip>/t/z"}));
    QCOMPARE(f->shownRows(), QStringList({"zip>/t/z"}));
    QVERIFY(f->fileUnchanged());

    // The next time the edit is empty and has the focus.
    bool emptyWithFocus = false;
    QVERIFY(inDialog([&](TFormNewExtension* dialog) {
        // The text rar from the first run must be gone, and typing has to work without a click
        // into the edit first.
        emptyWithFocus = edit()->text().isEmpty() && dialog->focusWidget() == edit();
        dialogButton("ButtonCancel")->click();
    }));
    QVERIFY(emptyWithFocus);
    QVERIFY(f->fileUnchanged());
}

// Escape must not close the dialog or lose the text: the Return that follows still finds zip in
// the edit and acts as the Next button.
void TestRules::enterIsNextEscapeIsNothing()
{
    f->start(EditingFixture::fileWith("[/w/d]\n"));
    f->pick("/w/d");
    f->answers = {"/t/z"};
    bool openAfterEscape = false;
    QVERIFY(inDialog([&](TFormNewExtension* dialog) {
        QTest::keyClicks(edit(), QStringLiteral("zip"));
        QTest::keyClick(edit(), Qt::Key_Escape);
        // Noted between the two keys, while the modal run is still on; after Return the dialog is
        // closed and there is nothing left to see.
        openAfterEscape = dialog->isVisible() && dialog->isRunning();
        QTest::keyClick(edit(), Qt::Key_Return);
    }));
    QVERIFY(openAfterEscape);
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"zip>/t/z"}));
}

// Removes from the middle, then from the top until the list is empty. The folder itself stays in
// the model with no rules, and none of it is written to the file.
void TestRules::removeRules()
{
    f->start(EditingFixture::fileWith("[/w/d]\ndoc=/t/doc\nzip=/t/z\nrar=/t/r\n"));
    f->pick("/w/d");

    // Nothing selected: nothing happens.
    f->button("ButtonRemoveExtension")->click();
    QCOMPARE(f->shownRows().size(), 3);

    f->rows()->selectRow(1);
    f->button("ButtonRemoveExtension")->click();
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"doc>/t/doc", "rar>/t/r"}));
    QCOMPARE(f->shownRows(), QStringList({"doc>/t/doc", "rar>/t/r"}));

    // Row 0 both times: after the first removal rar has moved up from row 1.
    for (int i = 0; i < 2; ++i) {
        f->rows()->selectRow(0);
        f->button("ButtonRemoveExtension")->click();
    }
    QVERIFY(f->modelRules(FormMain->directories, "/w/d").isEmpty());
    QCOMPARE(f->rows()->rowCount(), 0);
    QVERIFY(f->button("ButtonNewExtension")->isEnabled());
    // The button stays enabled on an empty list; a click without a selection does nothing, as
    // checked at the start.
    QVERIFY(f->button("ButtonRemoveExtension")->isEnabled());
    QCOMPARE(FormMain->directories.size(), size_t(1));
    QVERIFY(f->fileUnchanged());
}

void TestRules::sortByColumnsUntilRefill()
{
    // The names and folders are chosen so that the model's order, the order by name and the order
    // by folder all differ. The underscore also tells the foldings apart: in lower case it would
    // come before a (0x61).
    f->start(EditingFixture::fileWith("[/w/d]\nb=/t/3\n_x=/t/5\na=/t/2\nC=/t/1\n"));
    f->pick("/w/d");
    QHeaderView* header = f->rows()->horizontalHeader();
    // Clicks as a mouse would, on the header's viewport just inside the column's left edge, so the
    // real path from click to sort is tested.
    const auto clickHeader = [header](int column) {
        const QPoint where(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, where);
    };

    f->rows()->selectRow(0); // b
    clickHeader(0);
    // Letters fold to upper case, so _ (0x5F) comes after every letter.
    QCOMPARE(f->shownRows(), QStringList({"a>/t/2", "b>/t/3", "C>/t/1", "_x>/t/5"}));
    // The selection belongs to the rule, not to the row number: b was selected in row 0 and is now
    // in row 1.
    QCOMPARE(f->rows()->selectionModel()->selectedRows().value(0).row(), 1);
    clickHeader(1);
    const QStringList byFolder({"C>/t/1", "a>/t/2", "b>/t/3", "_x>/t/5"});
    QCOMPARE(f->shownRows(), byFolder);
    clickHeader(1);
    // A second click on the same column sorts the same way again; there is no descending order.
    QCOMPARE(f->shownRows(), byFolder);
    QCOMPARE(f->child<RuleEditor>("RuleEditor")->sortColumn(), 1);
    // The model keeps its order.
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"),
             QStringList({"b>/t/3", "_x>/t/5", "a>/t/2", "C>/t/1"}));

    // Removing b shows the model order again.
    f->rows()->selectRow(2);
    f->button("ButtonRemoveExtension")->click();
    // The model's order without b. It is no longer sorted by folder, which would put C first.
    QCOMPARE(f->shownRows(), QStringList({"_x>/t/5", "a>/t/2", "C>/t/1"}));

    // So does adding a rule.
    clickHeader(0);
    QCOMPARE(f->shownRows(), QStringList({"a>/t/2", "C>/t/1", "_x>/t/5"}));
    f->answers = {"/t/0"};
    QVERIFY(addRule("e"));
    QCOMPARE(f->shownRows(), QStringList({"_x>/t/5", "a>/t/2", "C>/t/1", "e>/t/0"}));
    // The column clicked last is remembered even though the refilled rows are back in the model's
    // order.
    QCOMPARE(f->child<RuleEditor>("RuleEditor")->sortColumn(), 0);
}

// Moving a rule changes its place in the model, and with it which rule gets a file first. Each
// move is written to the file at once, unlike a removal, and is possible only while the rows stand
// in the model's order.
void TestRules::moveUpDown()
{
    f->start(EditingFixture::fileWith("[/w/other]\nx=/t/x\n[/w/d]\na=/t/a\nb=/t/b\nc=/t/c\n"));
    f->pick("/w/d");
    QTableWidget* list = f->rows();
    QAction* up = f->child<QAction>("ActionMoveRuleUp");
    QAction* down = f->child<QAction>("ActionMoveRuleDown");
    QVERIFY(up && down);
    // Both are in the list's context menu.
    QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(list->actions(), QList<QAction*>({up, down, f->child<QAction>("ActionChangeRuleFolder")}));
    QCOMPARE(up->text(), QStringLiteral("move &up"));
    QCOMPARE(down->text(), QStringLiteral("move &down"));

    // Two digits, up first and then down: "01" means that only down is possible, as in the first
    // row.
    const auto enabled = [&] { return QString::number(up->isEnabled()) + QString::number(down->isEnabled()); };
    QCOMPARE(enabled(), QStringLiteral("00")); // no selection
    list->selectRow(0);
    QCOMPARE(enabled(), QStringLiteral("01"));
    list->selectRow(2);
    QCOMPARE(enabled(), QStringLiteral("10"));
    list->selectRow(1);
    QCOMPARE(enabled(), QStringLiteral("11"));

    // b up: the model, the rows and the file change; the selection goes with b.
    up->trigger();
    const QStringList bac({"b>/t/b", "a>/t/a", "c>/t/c"});
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), bac);
    QCOMPARE(f->shownRows(), bac);
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), bac);
    // The folders keep their order; only the rules inside /w/d have moved.
    QCOMPARE(f->modelDirectories(f->fileModel()), QStringList({"/w/other", "/w/d"}));
    QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 0);
    QCOMPARE(enabled(), QStringLiteral("01"));

    // At the top, up does nothing; then b down twice, to the end.
    up->trigger();
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), bac);
    down->trigger();
    down->trigger();
    // From b, a, c the first step gives a, b, c and the second a, c, b. The second trigger works
    // without a new selection because the selection went along with b.
    const QStringList acb({"a>/t/a", "c>/t/c", "b>/t/b"});
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), acb);
    QCOMPARE(f->shownRows(), acb);
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), acb);
    QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 2);
    QCOMPARE(enabled(), QStringLiteral("10"));

    // Sorted by a column, rows are not model places: nothing moves until the rows are refilled.
    QHeaderView* header = list->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    // The model still has a, c, b, so row 1 now shows b where the model has c. A move by row
    // number would take the wrong rule.
    QCOMPARE(f->shownRows(), QStringList({"a>/t/a", "b>/t/b", "c>/t/c"}));
    // Row 0 is a, as in the model; still it does not move.
    list->selectRow(0);
    QCOMPARE(enabled(), QStringLiteral("00"));
    down->trigger();
    list->selectRow(1);
    QCOMPARE(enabled(), QStringLiteral("00"));
    up->trigger();
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), acb);
    // Picking the folder again refills the rows from the model, which ends the sorting and allows
    // moves again.
    f->pick("/w/d");
    QCOMPARE(f->shownRows(), acb);
    list->selectRow(1);
    QCOMPARE(enabled(), QStringLiteral("11"));

    // Removing a rule works as before: the model only, not the file.
    const QByteArray written = f->fileText();
    f->button("ButtonRemoveExtension")->click();
    const QStringList ab({"a>/t/a", "b>/t/b"});
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), ab);
    QCOMPARE(f->shownRows(), ab);
    QCOMPARE(f->fileText(), written);
}

namespace {

// Keeps the log lines, one for each file moved, and drops errors, hints and the popup, so a sweep
// can run without any window of its own.
struct QuietReport final : SweepReport {
    QStringList moves;
    void addLogLine(std::string text) override { moves << QString::fromStdString(text); }
    void addErrorLine(std::string) override {}
    void setHint(const std::string&) override {}
    void showMoveMessage() override {}
};

} // namespace

// Follows a changed order all the way: moved in the list, saved on exit, read back from the file
// and used by a real sweep on real files.
void TestRules::movedOrderAfterExitSweeps()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString watched = dir.filePath(QStringLiteral("watched"));
    const QString all = dir.filePath(QStringLiteral("all"));
    const QString zips = dir.filePath(QStringLiteral("zips"));
    for (const QString& folder : {watched, all, zips})
        QVERIFY(QDir().mkpath(folder));
    // One file that both rules match and one that only the star rule matches.
    for (const char* name : {"a.zip", "b.txt"}) {
        QFile file(watched + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A zip rule after "*" never fires; moved up it does.
    f->start(EditingFixture::fileWith(QStringLiteral("[%1]\n*=%2\nzip=%3\n").arg(watched, all, zips).toUtf8()));
    f->pick(watched);
    f->rows()->selectRow(1);
    f->child<QAction>("ActionMoveRuleUp")->trigger();

    // e&xit closes the main window, which saves.
    QVERIFY(FormMain->close());
    // Read from the file and not taken from the window's model, so the sweep below works with what
    // was really saved.
    const watchedDirectories stored = f->fileModel();
    QCOMPARE(f->modelRules(stored, watched.toStdString()),
             QStringList({QStringLiteral("zip>") + zips, QStringLiteral("*>") + all}));

    QuietReport report;
    Sweep sweep(FileSystem::system(), report);
    // The files were made a moment ago: the sweep sees them as rested.
    RestClock::fix(RestClock::now() + std::chrono::hours(1));
    // The fixed clock is shared by whatever asks for the time. The guard gives it back even when a
    // check below fails and leaves the test early.
    const auto restNow = qScopeGuard([] { RestClock::fix(std::nullopt); });
    sweep.TimerCheck_Timer(stored, false, false);
    // One call moves both files. With the star rule still first, a.zip would have gone to the
    // folder all like b.txt.
    QCOMPARE(report.moves.size(), 2);
    QVERIFY(QFile::exists(zips + QStringLiteral("/a.zip")));
    QVERIFY(QFile::exists(all + QStringLiteral("/b.txt")));
    QVERIFY(QDir(watched).isEmpty());
}

// Three depths at which the exit can strike. The second column names the window on top at that
// moment; empty means the dialog itself, with nothing above it.
void TestRules::exitWhileDialogOpen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("openOnExit");
    QTest::newRow("add-file-type dialog") << QStringLiteral("rar") << QString();
    // An empty text brings up the message asking for an extension, which is then the window on
    // top.
    QTest::newRow("its message box") << QString() << QStringLiteral("QMessageBox");
    QTest::newRow("folder dialog") << QStringLiteral("rar") << QStringLiteral("QFileDialog");
}

// An exit from outside while modal windows are open, one inside the other. The close has to be put
// off until all of them have ended, must add no rule, and must still go through to saving and
// cleaning up.
void TestRules::exitWhileDialogOpen()
{
    QFETCH(QString, typed);
    QFETCH(QString, openOnExit);
    f->start(EditingFixture::fileWith("[/w/d]\nzip=/t/z\n"));
    f->pick("/w/d");
    // The real box and folder dialog this time.
    FolderDialog::setHandler({});
    setMessageBoxHandler({});

    QString openModal;
    // Starts as true, so the test also fails if the exit below never ran.
    bool closedAtOnce = true;
    QObject context;
    // Notes the topmost modal window before closing, since the close takes it away. The result of
    // close() is false while the exit has to wait for the dialogs.
    const auto exitFromTray = [&] {
        if (QWidget* modal = QApplication::activeModalWidget())
            openModal = QString::fromLatin1(modal->metaObject()->className());
        closedAtOnce = FormMain->close();
    };
    QVERIFY(inDialog([&](TFormNewExtension*) {
        edit()->setText(typed);
        if (openOnExit.isEmpty()) {
            exitFromTray();
            return;
        }
        // Queued before the click for the same reason as in inDialog: Next blocks in the box or
        // the folder dialog, and the shot fires from the event loop of that window.
        QTimer::singleShot(0, &context, exitFromTray);
        dialogButton("ButtonNext")->click();
    }));

    QCOMPARE(openModal, openOnExit.isEmpty() ? QStringLiteral("TFormNewExtension") : openOnExit);
    QVERIFY(!closedAtOnce);
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"zip>/t/z"}));
    // Then the window closes as usual: the dialog destroyed, the settings saved.
    QTRY_VERIFY(FormNewExtension == nullptr);
    // The save writes the file anew, so its text differs from the one at the start although the
    // rules in it are the same.
    QVERIFY(!f->fileUnchanged());
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), QStringList({"zip>/t/z"}));
}

QTEST_MAIN(TestRules)
#include "tst_rules.moc"
