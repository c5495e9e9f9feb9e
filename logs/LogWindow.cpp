// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/LogWindow.h"

#include "logs/LogLine.h"
#include "logs/LogView.h"
#include "platform/posix/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/desktop/SaveDialog.h"
#include "platform/desktop/WindowFont.h"
#include "ui_LogWindow.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QScreen>
#include <stdexcept>

namespace {

const QString saveFilter =
    QStringLiteral("text files (*.txt)|*.txt|log files (*.log)|*.log|any file (*.*)|*.*");

// The old file is replaced only once the new one is written whole.
void writeLogFile(const std::string& fileName, std::string_view text)
{
    switch (AtomicFile::write(fileName, text)) {
    case AtomicFile::Result::Ok:
        return;
    case AtomicFile::Result::CannotCreate:
        throw std::runtime_error("Cannot create file " + fileName + ".");
    case AtomicFile::Result::WriteFailed:
        throw std::runtime_error("Stream write error.");
    }
}

} // namespace

LogWindow::LogWindow(const LogWindowLook& look, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(std::make_unique<Ui::LogWindow>())
    , m_centreOnDesktop(look.centreOnDesktop)
    , m_okIsDefault(look.okIsDefault)
{
    ui->setupUi(this);
    ui->MemoLog->setLines(&m_lines);
    setWindowTitle(look.caption);
    // A screen reader names the text area after its window.
    ui->MemoLog->setAccessibleName(look.caption);
    useWindowFont(this);
    if (look.fixedFont) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPixelSize(12);
        ui->MemoLog->setFont(fixed);
    }
    setFixedSize(681, 331);
    keepOffTaskbar(this, true);

    ui->ButtonOK->setDefault(look.okIsDefault);
    if (look.okFirstInTabOrder) {
        setTabOrder(ui->ButtonOK, ui->ButtonClear);
        setTabOrder(ui->ButtonClear, ui->ButtonSave);
        setTabOrder(ui->ButtonSave, ui->MemoLog);
    } else {
        setTabOrder(ui->ButtonSave, ui->ButtonClear);
        setTabOrder(ui->ButtonClear, ui->ButtonOK);
        setTabOrder(ui->ButtonOK, ui->MemoLog);
    }

    SaveDialogLog = new SaveDialog(this, look.saveTitle, saveFilter, look.saveDefaultSuffix);
    SaveDialogLog->setObjectName(QStringLiteral("SaveDialogLog"));

    connect(ui->ButtonSave, &QPushButton::clicked, this, [this] { guarded([this] { ButtonSave_Click(); }); });
    connect(ui->ButtonClear, &QPushButton::clicked, this, [this] { guarded([this] { ButtonClear_Click(); }); });
    connect(ui->ButtonOK, &QPushButton::clicked, this, [this] { guarded([this] { ButtonOK_Click(); }); });
}

LogWindow::~LogWindow() = default;

void LogWindow::AddLine(std::string text)
{
    const size_t first = m_lines.size();
    appendLine(text);
    showPendingLines();
    if (m_listener)
        m_listener(m_lines, first);
}

void LogWindow::AddLines(const std::vector<std::string>& texts)
{
    const size_t first = m_lines.size();
    for (const std::string& text : texts)
        appendLine(text);
    showPendingLines();
    if (m_listener)
        m_listener(m_lines, first);
}

void LogWindow::AddNamedLines(const NamedLines& lines)
{
    const size_t first = m_lines.size();
    refreshStamp();
    m_lines.append(m_stamp, lines);
    showPendingLines();
    if (m_listener)
        m_listener(m_lines, first);
    m_lines.forgetBuilt();
}

void LogWindow::refreshStamp()
{
    // Local time is dear to work out; the stamp changes once a second.
    const qint64 second = Clock::seconds();
    if (second != m_stampSecond || m_stamp.empty()) {
        m_stamp = logStamp(Clock::now());
        m_stampSecond = second;
    }
}

void LogWindow::appendLine(const std::string& text)
{
    refreshStamp();
    m_lines.append(m_stamp, text);
}

void LogWindow::showPendingLines()
{
    // Only the lines in view are ever laid out, so this costs the same for one line or a million.
    if (ui->MemoLog->lineCount() != m_lines.size())
        ui->MemoLog->showLines(m_lines.size());
}

void LogWindow::ButtonSave_Click()
{
    const std::optional<std::string> fileName = SaveDialogLog->execute();
    if (!fileName)
        return;
    // Lines that arrived while the dialog was open are saved too.
    writeLogFile(*fileName, m_lines.text());
}

void LogWindow::ButtonClear_Click()
{
    m_lines.clear();
    ui->MemoLog->showLines(0);
}

void LogWindow::ButtonOK_Click()
{
    close();
}

void LogWindow::setVisible(bool visible)
{
    // Centred the first time only; later it stays where the user left it.
    if (visible && !m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            centreByFrame(this, m_centreOnDesktop ? screen->virtualGeometry() : screen->geometry());
    }
    if (visible)
        showPendingLines();
    QWidget::setVisible(visible);
}

void LogWindow::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the button that has the focus; "ok" only when none has.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget())) {
            focused->click();
            return;
        }
        if (m_okIsDefault) {
            ui->ButtonOK->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}
