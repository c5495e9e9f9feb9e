#include "logs/ErrorLog.h"

TFormErrorLog* FormErrorLog = nullptr;

TFormErrorLog::TFormErrorLog(QWidget* parent)
    : QWidget(parent)
{
}

TFormErrorLog::~TFormErrorLog() = default;

void TFormErrorLog::AddLine(std::string text)
{
    (void)text;
}
