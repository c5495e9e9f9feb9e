// The main window's tray icon and menu.
#include "app/Main.h"

#include "ui_Main.h"

void TFormMain::setupTray()
{
}

void TFormMain::PopupMenuTrayMainWindow_Click()
{
    showNormal();
    raise();
    activateWindow();
}

void TFormMain::PopupMenuTrayLog_Click()
{
}

void TFormMain::PopupMenuTrayErrorLog_Click()
{
}

void TFormMain::PopupMenuTrayDisableEnable_Click()
{
}

void TFormMain::PopupMenuTrayExit_Click()
{
    close();
}

void TFormMain::setTrayHint(const std::string& hint)
{
    (void)hint;
}
