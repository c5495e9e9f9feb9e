// The main window's rule editing: watched directories and file-type rules.
#include "app/Main.h"

#include "ui_Main.h"

void TFormMain::setupEditing()
{
}

void TFormMain::ButtonNewDirectoryClick()
{
}

void TFormMain::ButtonRemoveDirectory_Click()
{
}

void TFormMain::ComboBoxDirectories_Change()
{
}

void TFormMain::ButtonNewExtension_Click()
{
}

void TFormMain::ButtonRemoveExtensionClick()
{
}

void TFormMain::ListViewExtensions_ColumnClick(int column)
{
    (void)column;
}

void TFormMain::endOpenDialogs()
{
}
