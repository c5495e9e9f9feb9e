// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class QEventLoop;

/** The caption of the boxes that refuse what was entered while editing the rules. */
inline const QString errorCaption = QStringLiteral("error");
namespace Ui {
class TFormNewExtension;
}

/**
 * The add-file-type dialog: asks for an extension, then for the folder to
 * move such files to. Shown modally by the main window and reused for every
 * add; its result is read with TakeExtensions and TakeFolder after it closed.
 */
class TFormNewExtension final : public QWidget {
    Q_OBJECT
public:
    explicit TFormNewExtension(QWidget* parent = nullptr);
    ~TFormNewExtension() override;

    /** Shows the dialog modally and returns once it has closed; owner parents the boxes it opens. */
    void ShowModal(QWidget* owner = nullptr);
    /** True while ShowModal runs. */
    bool isRunning() const { return m_modalLoop != nullptr; }
    /** Ends a running ShowModal as a cancel, also while it asks for the folder. */
    void endAsCancel();

    void FormShow();
    void ButtonNext_Click();
    void ButtonCancel_Click();

    /** The extensions named by the text the last "next" accepted, in the order typed; empty afterwards. */
    std::vector<std::string> TakeExtensions();
    /**
     * The folder chosen right after it ("trash:" for the trash); empty
     * afterwards, and when every rule taken is an exclusion, which needs none.
     */
    std::string TakeFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void closeModal();

    std::unique_ptr<Ui::TFormNewExtension> ui;
    std::vector<std::string> chosenExtensions;
    std::string chosenFolder;
    QEventLoop* m_modalLoop = nullptr;
    QPointer<QWidget> m_owner;
    bool m_askingFolder = false;
};

extern TFormNewExtension* FormNewExtension;
