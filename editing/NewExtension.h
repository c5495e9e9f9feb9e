#pragma once

#include <QWidget>
#include <memory>
#include <string>

class QEventLoop;
namespace Ui {
class TFormNewExtension;
}

/**
 * The add-file-type dialog: asks for an extension, then for the folder to
 * move such files to. Shown modally by the main window and reused for every
 * add; its result is read with TakeExtension and TakeFolder after it closed.
 */
class TFormNewExtension final : public QWidget {
    Q_OBJECT
public:
    explicit TFormNewExtension(QWidget* parent = nullptr);
    ~TFormNewExtension() override;

    /** Shows the dialog modally and returns once it has closed. */
    void ShowModal();
    /** True while ShowModal runs. */
    bool isRunning() const { return m_modalLoop != nullptr; }
    /** Ends a running ShowModal as a cancel, also while it asks for the folder. */
    void endAsCancel();

    void FormShow();
    void ButtonNext_Click();
    void ButtonCancel_Click();

    /** The extension accepted by the last "next", exactly as typed; empty afterwards. */
    std::string TakeExtension();
    /** The folder chosen right after it; empty afterwards. */
    std::string TakeFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void closeModal();

    std::unique_ptr<Ui::TFormNewExtension> ui;
    std::string chosenExtension;
    std::string chosenFolder;
    QEventLoop* m_modalLoop = nullptr;
    bool m_askingFolder = false;
};

extern TFormNewExtension* FormNewExtension;
