// SPDX-License-Identifier: GPL-3.0-or-later
#include "editing/NewExtension.h"

#include "editing/TypedExtensions.h"
#include "model/IniGrammar.h"
#include "model/RuleForm.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/desktop/FolderDialog.h"
#include "platform/desktop/MessageBox.h"
#include "platform/text/Text.h"
#include "platform/desktop/WindowFont.h"
#include "ui_NewExtension.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <limits>
#include <utility>

// Runs a small modal dialog that takes typed extensions and then, if needed, a destination folder.
// ShowModal blocks in a nested event loop until closeModal quits it. The outcome stays in
// chosenExtensions and chosenFolder, to be collected with TakeExtensions and TakeFolder after
// ShowModal returns. No extensions means a cancelled run; extensions with an empty folder mean
// that only exclusions were typed.
TFormNewExtension* FormNewExtension = nullptr;

TFormNewExtension::TFormNewExtension(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(std::make_unique<Ui::TFormNewExtension>())
{
    ui->setupUi(this);
    useWindowFont(this);
    setFixedSize(268, 86);
    keepOffTaskbar(this, true);
    keepRestored(this);
    // QLineEdit stops at 32767 characters by default, which would cut a very long list short.
    ui->EditExtension->setMaxLength(std::numeric_limits<int>::max());
    ui->EditExtension->clear();

    connect(ui->ButtonNext, &QPushButton::clicked, this, [this] { guarded([this] { ButtonNext_Click(); }); });
    connect(ui->ButtonCancel, &QPushButton::clicked, this, [this] { guarded([this] { ButtonCancel_Click(); }); });
}

TFormNewExtension::~TFormNewExtension() = default;

void TFormNewExtension::ShowModal(QWidget* owner)
{
    // A call during a running dialog returns at once and leaves its owner and results alone.
    if (m_modalLoop)
        return;
    m_owner = owner;
    // Modal to its owner only: the tray and the log windows go on working.
    makeWindowModal(this);
    if (owner) {
        // windowHandle() stays null until the native window exists, and winId() forces its
        // creation.
        winId();
        if (windowHandle() && owner->window()->windowHandle())
            windowHandle()->setTransientParent(owner->window()->windowHandle());
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        centreByFrame(this, screen->geometry());
    QEventLoop loop;
    // The loop lives on this stack frame, so the pointer must be reset as soon as exec returns.
    // Non-null means that a run is in progress.
    m_modalLoop = &loop;
    const DialogRun running([this] { endAsCancel(); });
    show();
    activateWindow();
    // Hiding does not end the run: "next" hides the dialog while it asks for the folder.
    loop.exec(QEventLoop::DialogExec);
    m_modalLoop = nullptr;
    hide();
}

// quit() only asks the loop to end: the calling handler finishes first, then ShowModal goes on
// after exec.
void TFormNewExtension::closeModal()
{
    hide();
    if (m_modalLoop)
        m_modalLoop->quit();
}

void TFormNewExtension::endAsCancel()
{
    if (!m_modalLoop)
        return;
    // "next" sees the cancelled folder selection and closes the dialog itself.
    if (m_askingFolder)
        FolderDialog::cancel();
    else
        ButtonCancel_Click();
}

void TFormNewExtension::FormShow()
{
    ui->EditExtension->setFocus();
}

// Bad input returns before anything changes, so the dialog stays open with the text still there to
// correct.
void TFormNewExtension::ButtonNext_Click()
{
    TypedExtensions typed = parseTypedExtensions(fromQString(ui->EditExtension->text()));
    if (!typed.problem.empty()) {
        showMessageBox(this, toQString(typed.problem), errorCaption);
        return;
    }
    // Blanks and commas alone name no extension either.
    if (typed.extensions.empty()) {
        showMessageBox(this, QStringLiteral("please enter an extension, for example: mp3"), errorCaption);
        return;
    }

    hide();
    chosenExtensions = std::move(typed.extensions);
    ui->EditExtension->clear();

    // An exclusion keeps its files where they are: it asks for no folder.
    std::vector<std::string> moved;
    // With one exclusion and mp3 typed, the prompt names only mp3, but both keys stay in
    // chosenExtensions and a cancelled folder selection drops both.
    for (const std::string& key : chosenExtensions)
        if (!readRuleKey(key).exclusion)
            moved.push_back(key);
    if (moved.empty()) {
        chosenFolder.clear();
        closeModal();
        return;
    }

    // Set only around the folder selection, so that endAsCancel cancels that selection instead of
    // ending the loop beneath it.
    m_askingFolder = true;
    const QString prompt = QStringLiteral("select directory to move ") + toQString(promptNames(moved)) +
                           QStringLiteral(" files to:");
    const FolderDialog::Answer folder = FolderDialog::select(m_owner, prompt, FolderDialog::Offer::TrashAndDates);
    m_askingFolder = false;

    // No folder leaves the problem empty, so a cancel ends silently. A refused path shows its
    // message and also ends the run with nothing chosen.
    std::string problem = folder ? IniGrammar::pathProblem(*folder) : std::string();
    if (folder && problem.empty()) {
        chosenFolder = *folder;
    } else {
        chosenExtensions.clear();
        chosenFolder.clear();
        if (!problem.empty())
            showMessageBox(m_owner, toQString(problem), errorCaption);
    }
    closeModal();
}

void TFormNewExtension::ButtonCancel_Click()
{
    chosenExtensions.clear();
    chosenFolder.clear();
    ui->EditExtension->clear();
    closeModal();
}

std::vector<std::string> TFormNewExtension::TakeExtensions()
{
    // The exchange empties the member, so a second call returns nothing until another run fills
    // it.
    return std::exchange(chosenExtensions, {});
}

std::string TFormNewExtension::TakeFolder()
{
    return std::exchange(chosenFolder, std::string());
}

void TFormNewExtension::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TFormNewExtension::keyPressEvent(QKeyEvent* event)
{
    // "next" is the default button; a focused button takes Enter itself (auto-default).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Goes through click() so that the handler runs inside guarded, as with the mouse.
        ui->ButtonNext->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Outside a run the results are left untouched, as they may still be waiting to be taken.
void TFormNewExtension::closeEvent(QCloseEvent* event)
{
    // The window has no close box, but a window manager may still ask: a cancel then.
    if (m_modalLoop)
        guarded([this] { ButtonCancel_Click(); });
    event->accept();
}
