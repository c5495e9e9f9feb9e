#include "logs/Log.h"

TFormLog* FormLog = nullptr;

TFormLog::TFormLog(QWidget* parent)
    : QWidget(parent)
{
}

TFormLog::~TFormLog() = default;

void TFormLog::AddLine(std::string text)
{
    (void)text;
}
