// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/Message.h"

#include "platform/desktop/Clickable.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/ErrorBox.h"
#include "platform/desktop/HandlerTimer.h"
#include "platform/text/Text.h"
#include "platform/desktop/WindowDrag.h"
#include "platform/desktop/WindowFont.h"
#include "platform/desktop/WorkArea.h"
#include "platform/Version.h"
#include "ui_Message.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

TFormMessage* FormMessage = nullptr;

namespace {

constexpr const char* movedCaption = TAVREL_PROGRAM_TITLE " - file moved";
constexpr const char* errorCaption = TAVREL_PROGRAM_TITLE " - error";
constexpr const char* targetLink = "open target folder";
constexpr const char* sourceLink = "open source folder";
const QColor movedColour(192, 220, 192);
const QColor errorColour(243, 120, 120);
// Where the layout puts "open log" and "close", and the least gap between two links.
constexpr int logLeft = 104;
constexpr int closeLeft = 168;
constexpr int linkSpacing = 6;
// The rise stops once the popup is this high.
constexpr int risenHeight = 45;
// The rise's and the sink's step.
constexpr int stepMs = 50;

// The work area's right and bottom edges, just outside it.
int rightEdge(const QRect& area)
{
    return area.x() + area.width();
}

int bottomEdge(const QRect& area)
{
    return area.y() + area.height();
}

} // namespace

TFormMessage::TFormMessage(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , ui(std::make_unique<Ui::TFormMessage>())
{
    ui->setupUi(this);
    ui->LabelCaption->setText(QLatin1String(movedCaption));
    const QFont font = useWindowFont(this);
    QFont bold = font;
    bold.setBold(true);
    ui->LabelCaption->setFont(bold);
    for (QLabel* link : {ui->LabelOpenFolder, ui->LabelLog, ui->LabelClose}) {
        QFont underlined = font;
        underlined.setUnderline(true);
        link->setFont(underlined);
        link->setCursor(Qt::PointingHandCursor);
        // A press on a link must not reach the window, where it would start a drag.
        link->setAttribute(Qt::WA_NoMousePropagation);
    }
    setAutoFillBackground(true);
    setLook(false);
    // Closing only hides the popup; it never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    // A notice, not a dialog: it must not take the keyboard from what the user is typing into.
    makeNotice(this);
    keepOffTaskbar(this, true);

    onLeftClick(ui->LabelOpenFolder, [this] { LabelOpenFolder_Click(); });
    onLeftClick(ui->LabelLog, [this] { LabelLog_Click(); });
    onLeftClick(ui->LabelClose, [this] { LabelClose_Click(); });
    enableWindowDrag(this, {ui->LabelCaption});

    TimerClose = newHandlerTimer(this, "TimerClose", 30000, [this] { TimerClose_Timer(); });
    TimerMove = newHandlerTimer(this, "TimerMove", stepMs, [this] { TimerMove_Timer(); });
    TimerMessage = newHandlerTimer(this, "TimerMessage", stepMs, [this] { TimerMessage_Timer(); });
    // A press may start a drag, which the X server's steps must not fight;
    // seen before the drag's own filter.
    installEventFilter(this);
    ui->LabelCaption->installEventFilter(this);

    m_height = height();
    takePlaceFromWindow();
    // Made once, at start-up, so that a popup costs only its showing: the
    // window at its risen size, the pointer's shape over it, and the copy of
    // its drawing the X server fills it from.
    resize(width(), risenHeight + 1);
    ensurePolished();
    winId();
    if (QWindow* handle = windowHandle())
        handle->setCursor(cursor());
    m_strip.prepare();
}

TFormMessage::~TFormMessage() = default;

void TFormMessage::setLook(bool error)
{
    // The look it has already: nothing to draw anew.
    if (ui->LabelCaption->text() == QLatin1String(error ? errorCaption : movedCaption)
        && ui->LabelOpenFolder->text() == QLatin1String(error ? sourceLink : targetLink)
        && palette().color(QPalette::Window) == (error ? errorColour : movedColour))
        return;
    ui->LabelCaption->setText(QLatin1String(error ? errorCaption : movedCaption));
    // Task switchers and window lists name the popup by what it says.
    setWindowTitle(ui->LabelCaption->text());
    ui->LabelOpenFolder->setText(QLatin1String(error ? sourceLink : targetLink));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, error ? errorColour : movedColour);
    setPalette(colours);
    m_strip.contentChanged();
    // Labels take the size of their text, as they did where the layout was drawn;
    // a link row that comes out wider here moves its later links to the right.
    for (QLabel* label : {ui->LabelCaption, ui->LabelOpenFolder, ui->LabelLog, ui->LabelClose})
        label->adjustSize();
    int left = ui->LabelOpenFolder->geometry().right() + 1 + linkSpacing;
    for (const auto& [link, layoutLeft] : {std::pair{ui->LabelLog, logLeft}, std::pair{ui->LabelClose, closeLeft}}) {
        link->move(std::max(layoutLeft, left), link->y());
        left = link->geometry().right() + 1 + linkSpacing;
    }
}

void TFormMessage::ShowMoveMessage(bool lastWasError, const std::string& targetFolder, const std::string& sourceFolder)
{
    m_lastWasError = lastWasError;
    m_targetFolder = targetFolder;
    m_sourceFolder = sourceFolder;
    setLook(lastWasError);
    takeBackSteps();
    stopSink();
    // A rise already under way just goes on.
    const bool newRise = !TimerMessage->isActive();
    if (newRise)
        TimerMessage->start();
    const std::optional<QRect> area = WorkArea::query();
    if (!area)
        return;
    // Height 0 at the bottom right corner, placed in one go.
    m_height = 0;
    m_bottom = bottomEdge(*area);
    m_left = rightEdge(*area) - width();
    placeWindow();
    m_strip.beforeShow();
    show();
    if (newRise)
        handOverSteps(TimerMessage, 2);
}

void TFormMessage::TimerMessage_Timer()
{
    takeBackSteps();
    const std::optional<QRect> area = WorkArea::query();
    if (!area)
        return;
    if (m_height >= risenHeight) {
        TimerMessage->stop();
        return;
    }
    setMessageHeight(m_height + 2);
    setMessageTop(bottomEdge(*area) - m_height);
}

void TFormMessage::setMessageHeight(int height)
{
    m_height = height;
    placeWindow();
}

void TFormMessage::setMessageTop(int top)
{
    m_bottom = top + m_height;
    placeWindow();
}

void TFormMessage::setMessageLeft(int left)
{
    m_left = left;
    placeWindow();
}

void TFormMessage::placeWindow()
{
    // WORKAROUND: an X11 window cannot be 0 pixels high; Qt unmaps a window
    // sized so, and the window manager then places it anew when it comes back
    // (openbox: at the left edge). So the window keeps at least one row and
    // stays mapped; at height 0 that row lies just below the bottom edge.
    // WORKAROUND: the place comes from what we asked for last, never from the
    // window's own geometry, which the X server's late notices of earlier
    // steps set back now and then; and it goes out in one request, so the
    // window is never seen with the new height at the old top.
    // The widget itself keeps the risen size: a step of the rise or the sink
    // only shows more or less of what is drawn once.
    m_strip.place(stripAt(m_height), risenPlace());
}

QRect TFormMessage::stripAt(int height) const
{
    return QRect(m_left, m_bottom - height, width(), std::max(height, 1));
}

QRect TFormMessage::risenPlace() const
{
    const int risen = std::max(m_height, risenHeight + 1);
    return QRect(m_left, m_bottom - risen, width(), risen);
}

void TFormMessage::takePlaceFromWindow()
{
    // While only a strip shows, the widget's own place is not the window's.
    if (m_strip.isStripped())
        return;
    m_left = x();
    m_bottom = y() + m_height;
}

void TFormMessage::showEvent(QShowEvent* event)
{
    // Qt maps the window at the place it has for it, all of it.
    m_strip.shownAnew();
    QWidget::showEvent(event);
    if (!event->spontaneous())
        guarded([this] { FormMessage_Show(); });
}

void TFormMessage::closeEvent(QCloseEvent* event)
{
    takeBackSteps();
    // Qt must see the window go.
    m_strip.release();
    guarded([this] { FormMessage_Close(); });
    // Qt destroys the native window of a window whose close it accepts, and a
    // popup would then make its window, its copy and its steps' connection
    // anew at every show: the popup is made once and only hidden.
    hide();
    event->ignore();
}

void TFormMessage::FormMessage_Show()
{
    // The 30 seconds count from the show, so the rise is part of them.
    TimerClose->start();
}

void TFormMessage::FormMessage_Close()
{
    TimerMove->stop();
}

void TFormMessage::TimerClose_Timer()
{
    TimerClose->stop();
    takeBackSteps();
    // The sink goes on from wherever the popup is: the user may have dragged it.
    takePlaceFromWindow();
    // A rise still going would fight the sink.
    TimerMessage->stop();
    TimerMove->start();
    handOverSteps(TimerMove, -2);
}

void TFormMessage::TimerMove_Timer()
{
    takeBackSteps();
    if (!WorkArea::query())
        return;
    if (m_height > 0) {
        // The bottom edge stays where it is: the popup sinks into it.
        setMessageHeight(m_height - 2);
    } else {
        close();
    }
}

void TFormMessage::LabelClose_Click()
{
    TimerClose->stop();
    close();
}

void TFormMessage::LabelLog_Click()
{
    if (sameCaption(fromQString(ui->LabelCaption->text()), movedCaption))
        Q_EMIT logClicked();
    else
        Q_EMIT errorLogClicked();
}

void TFormMessage::LabelOpenFolder_Click()
{
    if (sameCaption(fromQString(ui->LabelOpenFolder->text()), targetLink))
        Q_EMIT openFolderClicked(m_targetFolder);
    else
        Q_EMIT openFolderClicked(m_sourceFolder);
}

// The steps of a rise or a sink that nothing interrupts are handed to the
// X server in advance, so that the program sleeps through them; the timer
// then ticks once, where the last tick would, and counts as running all along.
// Whatever could change a step (a tick out of turn, a press, a new message,
// "close", a change of the work area) first takes the steps back, and the
// timer ticks every 50 ms from where the X server got to.
void TFormMessage::handOverSteps(QTimer* timer, int direction)
{
    // A window shown for the first time takes its risen size now, as the
    // first tick would have it take.
    placeWindow();
    // The ticks as they would come: the rise grows until the popup is risen,
    // the sink shrinks it to nothing.
    std::vector<QRect> strips;
    for (int height = m_height; direction > 0 ? height < risenHeight : height > 0;) {
        height += direction;
        strips.push_back(stripAt(height));
    }
    if (strips.empty() || !m_strip.schedule(strips, risenPlace(), stepMs))
        return;
    m_steps = {timer, m_height, direction};
    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_stepsWatch = connect(screen, &QScreen::availableGeometryChanged, this, [this] { takeBackSteps(); });
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(stepMs * int(strips.size() + 1));
}

void TFormMessage::takeBackSteps()
{
    if (!m_steps.timer)
        return;
    const Steps steps = std::exchange(m_steps, {});
    disconnect(m_stepsWatch);
    const int shown = m_strip.endSchedule().value_or(0);
    m_height = steps.from + steps.direction * shown;
    steps.timer->setTimerType(Qt::CoarseTimer);
    // A running timer starts its 50 ms anew from here.
    steps.timer->setInterval(stepMs);
    placeWindow();
}

bool TFormMessage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        takeBackSteps();
    return QWidget::eventFilter(watched, event);
}

void TFormMessage::hideEvent(QHideEvent* event)
{
    takeBackSteps();
    QWidget::hideEvent(event);
}

void TFormMessage::stopSink()
{
    // A sink under way would fight the new rise; the popup then gets a full stay
    // again, since its show event will not run while it is visible.
    if (TimerMove->isActive()) {
        TimerMove->stop();
        TimerClose->start();
    }
}
