#pragma once

#include <QWidget>
#include <string>

/** The log window. */
class TFormLog final : public QWidget {
    Q_OBJECT
public:
    explicit TFormLog(QWidget* parent = nullptr);
    ~TFormLog() override;

    /** Appends the text, time-stamped, as the last line; never shows the window. */
    void AddLine(std::string text);
};

extern TFormLog* FormLog;
