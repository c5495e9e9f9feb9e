#pragma once

#include <QWidget>
#include <string>

/** The add-file-type window. */
class TFormNewExtension final : public QWidget {
    Q_OBJECT
public:
    explicit TFormNewExtension(QWidget* parent = nullptr);
    ~TFormNewExtension() override;
};

extern TFormNewExtension* FormNewExtension;
