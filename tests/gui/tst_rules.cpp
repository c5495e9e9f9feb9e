#include "EditingFixture.h"
#include "editing/RuleEditor.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <memory>

class TestRules final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void addThenReplaceInAnyCase();
    void storedAsTyped_data();
    void storedAsTyped();
    void refusedExtension_data();
    void refusedExtension();
    void refusedFolder_data();
    void refusedFolder();
    void cancel_data();
    void cancel();
    void enterIsNextEscapeIsNothing();
    void removeRules();
    void sortByColumnsUntilRefill();
    void exitWhileDialogOpen_data();
    void exitWhileDialogOpen();

private:
    // Clicks "new..." under the rules and runs steps inside the dialog's modal run.
    // False when the dialog never ran.
    bool inDialog(const std::function<void(TFormNewExtension*)>& steps);
    bool addRule(const QString& extension);

    static QLineEdit* edit() { return FormNewExtension->findChild<QLineEdit*>(QStringLiteral("EditExtension")); }
    static QPushButton* dialogButton(const char* name)
    {
        return FormNewExtension->findChild<QPushButton*>(QLatin1String(name));
    }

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

bool TestRules::inDialog(const std::function<void(TFormNewExtension*)>& steps)
{
    bool ran = false;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        ran = FormNewExtension->isRunning() && FormNewExtension->isVisible();
        steps(FormNewExtension);
    });
    f->button("ButtonNewExtension")->click();
    return ran && !FormNewExtension->isRunning() && !FormNewExtension->isVisible();
}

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

    f->answers = {"/t/a", "/t/all", "/t/b"};
    QVERIFY(addRule("zip"));
    QVERIFY(addRule("*"));
    QVERIFY(addRule("ZIP"));

    QCOMPARE(f->prompts, QStringList({"select directory to move *.zip files to:",
                                      "select directory to move *.* files to:",
                                      "select directory to move *.ZIP files to:"}));
    // One zip rule, still spelled zip, in its place, with the new folder.
    const QStringList expected({"doc>/t/doc", "zip>/t/b", "*>/t/all"});
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), expected);
    QCOMPARE(f->shownRows(), expected);
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), expected);
    QCOMPARE(f->modelDirectories(f->fileModel()), QStringList({"/w/other", "/w/d"}));
    QVERIFY(f->boxes.empty());
    QCOMPARE(FormNewExtension->TakeExtension(), std::string());
    QCOMPARE(FormNewExtension->TakeFolder(), std::string());
}

void TestRules::storedAsTyped_data()
{
    QTest::addColumn<QString>("extension");
    QTest::newRow("star") << QStringLiteral("*");
    QTest::newRow("leading dot") << QStringLiteral(".zip");
    QTest::newRow("inner blank") << QStringLiteral("tar gz");
}

void TestRules::storedAsTyped()
{
    QFETCH(QString, extension);
    f->start(EditingFixture::fileWith("[/w/d]\n"));
    f->pick("/w/d");
    f->answers = {"/t/x"};
    QVERIFY(addRule(extension));

    const QStringList expected({extension + QStringLiteral(">/t/x")});
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), expected);
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), expected);
}

void TestRules::refusedExtension_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("message");
    const QString enter = QStringLiteral("please enter an extension, for example: mp3");
    const QString blank = QStringLiteral("an extension cannot begin or end with a blank");
    QTest::newRow("empty") << QString() << enter;
    // Not empty, so not the "please enter" box; but the file would trim it to nothing.
    QTest::newRow("blanks only") << QStringLiteral("   ") << blank;
    QTest::newRow("trailing blank") << QStringLiteral("zip ") << blank;
    QTest::newRow("leading blank") << QStringLiteral(" zip") << blank;
    QTest::newRow("equals sign") << QStringLiteral("a=b") << QStringLiteral("an extension cannot contain =");
    QTest::newRow("bracket") << QStringLiteral("[zip]") << QStringLiteral("an extension cannot begin with [ or ;");
    QTest::newRow("semicolon") << QStringLiteral(";zip") << QStringLiteral("an extension cannot begin with [ or ;");
    QTest::newRow("line break") << QStringLiteral("z\nip")
                                << QStringLiteral("an extension cannot contain a line break");
}

void TestRules::refusedExtension()
{
    QFETCH(QString, extension);
    QFETCH(QString, message);
    f->start(EditingFixture::fileWith("[/w/d]\nzip=/t/z\n"));
    f->pick("/w/d");
    f->answers = {"/t/x"};

    bool stayedOpen = false;
    QVERIFY(inDialog([&](TFormNewExtension* dialog) {
        edit()->setText(extension);
        dialogButton("ButtonNext")->click();
        stayedOpen = dialog->isVisible() && dialog->isRunning() && edit()->text() == extension;
        dialogButton("ButtonCancel")->click();
    }));

    QVERIFY(stayedOpen);
    QCOMPARE(f->boxes.size(), size_t(1));
    QCOMPARE(f->boxes[0].text, message);
    QCOMPARE(f->boxes[0].caption, QStringLiteral("error"));
    QVERIFY(f->prompts.isEmpty());
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"zip>/t/z"}));
    QVERIFY(f->fileUnchanged());
}

void TestRules::refusedFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("line break") << QStringLiteral("/t/new\nline");
    QTest::newRow("trailing blank") << QStringLiteral("/t/new ");
}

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
    f->answers = {std::nullopt};

    QVERIFY(inDialog([atFolderDialog](TFormNewExtension*) {
        edit()->setText(QStringLiteral("rar"));
        dialogButton(atFolderDialog ? "ButtonNext" : "ButtonCancel")->click();
    }));
    QCOMPARE(f->prompts.size(), atFolderDialog ? 1 : 0);
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"zip>/t/z"}));
    QCOMPARE(f->shownRows(), QStringList({"zip>/t/z"}));
    QVERIFY(f->fileUnchanged());

    // The next time the edit is empty and has the focus.
    bool emptyWithFocus = false;
    QVERIFY(inDialog([&](TFormNewExtension* dialog) {
        emptyWithFocus = edit()->text().isEmpty() && dialog->focusWidget() == edit();
        dialogButton("ButtonCancel")->click();
    }));
    QVERIFY(emptyWithFocus);
    QVERIFY(f->fileUnchanged());
}

void TestRules::enterIsNextEscapeIsNothing()
{
    f->start(EditingFixture::fileWith("[/w/d]\n"));
    f->pick("/w/d");
    f->answers = {"/t/z"};
    bool openAfterEscape = false;
    QVERIFY(inDialog([&](TFormNewExtension* dialog) {
        QTest::keyClicks(edit(), QStringLiteral("zip"));
        QTest::keyClick(edit(), Qt::Key_Escape);
        openAfterEscape = dialog->isVisible() && dialog->isRunning();
        QTest::keyClick(edit(), Qt::Key_Return);
    }));
    QVERIFY(openAfterEscape);
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"zip>/t/z"}));
}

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

    for (int i = 0; i < 2; ++i) {
        f->rows()->selectRow(0);
        f->button("ButtonRemoveExtension")->click();
    }
    QVERIFY(f->modelRules(FormMain->directories, "/w/d").isEmpty());
    QCOMPARE(f->rows()->rowCount(), 0);
    QVERIFY(f->button("ButtonNewExtension")->isEnabled());
    QVERIFY(f->button("ButtonRemoveExtension")->isEnabled());
    QCOMPARE(FormMain->directories.size(), size_t(1));
    QVERIFY(f->fileUnchanged());
}

void TestRules::sortByColumnsUntilRefill()
{
    f->start(EditingFixture::fileWith("[/w/d]\nb=/t/3\n_x=/t/5\na=/t/2\nC=/t/1\n"));
    f->pick("/w/d");
    QHeaderView* header = f->rows()->horizontalHeader();
    const auto clickHeader = [header](int column) {
        const QPoint where(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, where);
    };

    f->rows()->selectRow(0); // b
    clickHeader(0);
    // Letters fold to upper case, so _ (0x5F) comes after every letter.
    QCOMPARE(f->shownRows(), QStringList({"a>/t/2", "b>/t/3", "C>/t/1", "_x>/t/5"}));
    QCOMPARE(f->rows()->selectionModel()->selectedRows().value(0).row(), 1);
    clickHeader(1);
    const QStringList byFolder({"C>/t/1", "a>/t/2", "b>/t/3", "_x>/t/5"});
    QCOMPARE(f->shownRows(), byFolder);
    clickHeader(1);
    QCOMPARE(f->shownRows(), byFolder);
    QCOMPARE(f->child<RuleEditor>("RuleEditor")->sortColumn(), 1);
    // The model keeps its order.
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"),
             QStringList({"b>/t/3", "_x>/t/5", "a>/t/2", "C>/t/1"}));

    // Removing b shows the model order again.
    f->rows()->selectRow(2);
    f->button("ButtonRemoveExtension")->click();
    QCOMPARE(f->shownRows(), QStringList({"_x>/t/5", "a>/t/2", "C>/t/1"}));

    // So does adding a rule.
    clickHeader(0);
    QCOMPARE(f->shownRows(), QStringList({"a>/t/2", "C>/t/1", "_x>/t/5"}));
    f->answers = {"/t/0"};
    QVERIFY(addRule("e"));
    QCOMPARE(f->shownRows(), QStringList({"_x>/t/5", "a>/t/2", "C>/t/1", "e>/t/0"}));
    QCOMPARE(f->child<RuleEditor>("RuleEditor")->sortColumn(), 0);
}

void TestRules::exitWhileDialogOpen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("openOnExit");
    QTest::newRow("add-file-type dialog") << QStringLiteral("rar") << QString();
    QTest::newRow("its message box") << QString() << QStringLiteral("QMessageBox");
    QTest::newRow("folder dialog") << QStringLiteral("rar") << QStringLiteral("QFileDialog");
}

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
    bool closedAtOnce = true;
    QObject context;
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
        QTimer::singleShot(0, &context, exitFromTray);
        dialogButton("ButtonNext")->click();
    }));

    QCOMPARE(openModal, openOnExit.isEmpty() ? QStringLiteral("TFormNewExtension") : openOnExit);
    QVERIFY(!closedAtOnce);
    QCOMPARE(f->modelRules(FormMain->directories, "/w/d"), QStringList({"zip>/t/z"}));
    // Then the window closes as usual: the dialog destroyed, the settings saved.
    QTRY_VERIFY(FormNewExtension == nullptr);
    QVERIFY(!f->fileUnchanged());
    QCOMPARE(f->modelRules(f->fileModel(), "/w/d"), QStringList({"zip>/t/z"}));
}

QTEST_MAIN(TestRules)
#include "tst_rules.moc"
