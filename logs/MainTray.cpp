// The main window's tray icon and menu, and the switch of the sweep.
#include "app/Main.h"

#include "logs/ErrorLog.h"
#include "logs/Log.h"
#include "platform/DesktopWindow.h"
#include "platform/ErrorBox.h"
#include "platform/Text.h"
#include "platform/TrayIcon.h"
#include "ui_Main.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <functional>

namespace {

// The caption doubles as the record of the switch's state: PopupMenuTrayDisableEnable_Click
// compares the item's text with this constant, so setup and handler have to use the same two
// strings. It names what a pick would do, hence "dis&able" while the sweep is on.
const char* const captionDisable = "dis&able";
const char* const captionEnable = "en&able";

// The handler is copied into the connection, so a caller can pass a temporary lambda. Qt drops the
// connection when context is destroyed, which keeps a lambda that captured the window from running
// after the window is gone. The menu owns the returned item.
QAction* addMenuItem(QMenu* menu, const char* name, const char* caption, QObject* context,
                     std::function<void()> handler)
{
    QAction* item = menu->addAction(QString::fromLatin1(caption));
    item->setObjectName(QLatin1String(name));
    QObject::connect(item, &QAction::triggered, context, [handler] { guarded(handler); });
    return item;
}

void addSeparator(QMenu* menu, const char* name)
{
    menu->addSeparator()->setObjectName(QLatin1String(name));
}

} // namespace

// Has to run before setTrayHint or the switch handler, since both work on the icon created here.
// The menu starts with "dis&able" and the matching picture, which fits a TimerCheck that is
// running.
void TFormMain::setupTray()
{
    TrayIconEnabled = bentArrowIcon(QColor(0x1c, 0xa8, 0x2c));
    TrayIconDisabled = bentArrowIcon(QColor(0xd8, 0x20, 0x20));

    PopupMenuTray = new QMenu(this);
    PopupMenuTray->setObjectName(QStringLiteral("PopupMenuTray"));
    PopupMenuTrayMainWindow = addMenuItem(PopupMenuTray, "PopupMenuTrayMainWindow", "show &main window", this,
                                          [this] { PopupMenuTrayMainWindow_Click(); });
    PopupMenuTrayLog = addMenuItem(PopupMenuTray, "PopupMenuTrayLog", "show &log window", this,
                                   [this] { PopupMenuTrayLog_Click(); });
    PopupMenuTrayErrorLog = addMenuItem(PopupMenuTray, "PopupMenuTrayErrorLog", "show &error log", this,
                                        [this] { PopupMenuTrayErrorLog_Click(); });
    addSeparator(PopupMenuTray, "N2");
    PopupMenuTrayDisableEnable = addMenuItem(PopupMenuTray, "PopupMenuTrayDisableEnable", captionDisable, this,
                                             [this] { PopupMenuTrayDisableEnable_Click(); });
    addSeparator(PopupMenuTray, "N1");
    PopupMenuTrayExit = addMenuItem(PopupMenuTray, "PopupMenuTrayExit", "e&xit", this,
                                    [this] { PopupMenuTrayExit_Click(); });

    TrayIconMain = new TrayIcon(this);
    TrayIconMain->setObjectName(QStringLiteral("TrayIconMain"));
    TrayIconMain->setIcon(TrayIconEnabled);
    TrayIconMain->setToolTip(QStringLiteral("0 files moved"));
    TrayIconMain->setContextMenu(PopupMenuTray);
    connect(TrayIconMain, &TrayIcon::clicked, this, [this] { guarded([this] { PopupMenuTrayDisableEnable_Click(); }); });
    connect(TrayIconMain, &TrayIcon::doubleClicked, this, [this] { guarded([this] { PopupMenuTrayMainWindow_Click(); }); });
    // Shown last, when picture, hint, menu and click handlers are all in place.
    TrayIconMain->setVisible(true);

    connect(ui->ButtonLogfile, &QPushButton::clicked, this, [this] { guarded([this] { PopupMenuTrayLog_Click(); }); });
}

// showNormal comes first because Qt can only activate a window that is visible, and this one may
// be hidden or minimised.
void TFormMain::PopupMenuTrayMainWindow_Click()
{
    showNormal();
    raise();
    activateWindow();
}

void TFormMain::PopupMenuTrayLog_Click()
{
    showInFront(FormLog);
}

void TFormMain::PopupMenuTrayErrorLog_Click()
{
    showInFront(FormErrorLog);
}

// Timer and caption each flip from their own state, so they agree only while an active timer goes
// with "dis&able". From there one pick stops the timer and shows "en&able", and the next one
// undoes both. Code that starts or stops TimerCheck elsewhere has to change caption and picture
// too.
void TFormMain::PopupMenuTrayDisableEnable_Click()
{
    // Stopping is at once; starting counts a whole interval from now.
    if (TimerCheck->isActive())
        TimerCheck->stop();
    else
        TimerCheck->start();

    // The caption, not the timer, says which way we went.
    if (textEquals(fromQString(PopupMenuTrayDisableEnable->text()), captionDisable)) {
        PopupMenuTrayDisableEnable->setText(QString::fromLatin1(captionEnable));
        TrayIconMain->setIcon(TrayIconDisabled);
    } else {
        PopupMenuTrayDisableEnable->setText(QString::fromLatin1(captionDisable));
        TrayIconMain->setIcon(TrayIconEnabled);
    }
}

void TFormMain::PopupMenuTrayExit_Click()
{
    // Exactly the close box: the closing handler saves and ends the program.
    close();
}

void TFormMain::setTrayHint(const std::string& hint)
{
    TrayIconMain->setToolTip(toQString(hint));
}
