#pragma once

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
 * matching log and "close". Created once; shown and hidden from then on.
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

    void FormMessage_Show();
    void FormMessage_Close();
    void TimerClose_Timer();
    void TimerMove_Timer();
    void LabelClose_Click();
    void LabelLog_Click();
    void LabelOpenFolder_Click();

    /** Ends a sink under way and gives the popup a full stay again. */
    void stopSink();

    /** 30 s from the show to the sink. */
    QTimer* TimerClose = nullptr;
    /** The sink, every 50 ms. */
    QTimer* TimerMove = nullptr;

Q_SIGNALS:
    /** The stay is over and the popup starts to sink. */
    void sinkStarting();
    /** "open target folder" or "open source folder" was clicked. */
    void targetFolderClicked();
    void sourceFolderClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void placeWindow();
    /** Where the user left the popup, for a sink that starts there. */
    void takePlaceFromWindow();

    std::unique_ptr<Ui::TFormMessage> ui;
    int m_height = 0;
    // The place last asked for: the left edge and the bottom edge.
    int m_left = 0;
    int m_bottom = 0;
};

extern TFormMessage* FormMessage;
