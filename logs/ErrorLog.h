#pragma once

#include <QWidget>
#include <string>

/** The error-log window. */
class TFormErrorLog final : public QWidget {
    Q_OBJECT
public:
    explicit TFormErrorLog(QWidget* parent = nullptr);
    ~TFormErrorLog() override;

    /** Appends the text, time-stamped, as the last line; never shows the window. */
    void AddLine(std::string text);
};

extern TFormErrorLog* FormErrorLog;
