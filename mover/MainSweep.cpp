// The main window's side of the sweep and of the popup.
#include "app/Main.h"

#include "ui_Main.h"

void TFormMain::setupSweep()
{
}

void TFormMain::TimerCheck_Timer()
{
}

void TFormMain::ShowMoveMessage()
{
}

void TFormMain::TimerMessage_Timer()
{
}

void TFormMain::OpenTargetFolder()
{
}

void TFormMain::OpenSourceFolder()
{
}
