#pragma once

#include <QWidget>
#include <string>

/** The popup window. */
class TFormMessage final : public QWidget {
    Q_OBJECT
public:
    explicit TFormMessage(QWidget* parent = nullptr);
    ~TFormMessage() override;
};

extern TFormMessage* FormMessage;
