// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/WindowStrip.h"

#include <QWidget>
#include <memory>
#include <string>

class QTimer;
namespace Ui {
class TFormMessage;
}

/**
 * The popup that rises out of the bottom right corner of the work area after
 * a sweep: a move or a new failure, with links to the folder concerned, the
 * matching log and "close". Created once; shown and hidden from then on. It
 * runs its own rise and sink; what its links open is for its owner to decide.
 */
class TFormMessage final : public QWidget {
    Q_OBJECT
public:
    explicit TFormMessage(QWidget* parent = nullptr);
    ~TFormMessage() override;

    /** The moved look (false) or the error look (true): two texts and the colour. */
    void setLook(bool error);

    /** The popup's height as the rise and the sink count it; the window itself is never less than 1 high. */
    int messageHeight() const { return m_height; }
    /** Changes the height, the bottom edge staying where it is. */
    void setMessageHeight(int height);
    /** Moves the top edge to top (the bottom edge with it), the left edge staying where it is. */
    void setMessageTop(int top);
    void setMessageLeft(int left);

    /**
     * Gives the popup the look of the outcome, keeps its folders for the link,
     * and starts its rise at the work area's corner; a rise under way goes on,
     * a sink under way ends.
     */
    void ShowMoveMessage(bool lastWasError, const std::string& targetFolder, const std::string& sourceFolder);
    /** One step of the rise. */
    void TimerMessage_Timer();

    /** The outcome the popup was last raised for. */
    bool lastWasError() const { return m_lastWasError; }

    void FormMessage_Show();
    void FormMessage_Close();
    void TimerClose_Timer();
    void TimerMove_Timer();
    void LabelClose_Click();
    void LabelLog_Click();
    void LabelOpenFolder_Click();

    /** The rise, every 50 ms. */
    QTimer* TimerMessage = nullptr;
    /** 30 s from the show to the sink. */
    QTimer* TimerClose = nullptr;
    /** The sink, every 50 ms. */
    QTimer* TimerMove = nullptr;

Q_SIGNALS:
    /** "open log" was clicked in the moved look, or in the error look. */
    void logClicked();
    void errorLogClicked();
    /** "open target folder" or "open source folder" was clicked: the folder to open. */
    void openFolderClicked(const std::string& folder);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeWindow();
    /** What of the popup shows at height, its bottom edge kept (one row at 0). */
    QRect stripAt(int height) const;
    /** Where the window stands once risen: its size for the whole rise and sink. */
    QRect risenPlace() const;
    /** Where the user left the popup, for a sink that starts there. */
    void takePlaceFromWindow();
    /** Ends a sink under way and gives the popup a full stay again. */
    void stopSink();
    /** Hands the steps of timer, direction pixels each, from the height now to the window system. */
    void handOverSteps(QTimer* timer, int direction);
    /** Takes back steps handed over: the height is where they got to, the timer ticks again. */
    void takeBackSteps();
    /** What a close does before the window goes. */
    void closing();
    /** The popup's own close: as a close, but the window is only hidden. */
    void closePopup();

    std::unique_ptr<Ui::TFormMessage> ui;
    WindowStrip m_strip {this};
    // Steps handed over: whose they are, the height they start from, and their direction.
    struct Steps {
        QTimer* timer = nullptr;
        int from = 0;
        int direction = 0;
    } m_steps;
    QMetaObject::Connection m_stepsWatch;
    int m_height = 0;
    // The place last asked for: the left edge and the bottom edge.
    int m_left = 0;
    int m_bottom = 0;
    bool m_lastWasError = false;
    std::string m_targetFolder;
    std::string m_sourceFolder;
};

extern TFormMessage* FormMessage;
