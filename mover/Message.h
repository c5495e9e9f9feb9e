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

    /** The popup's height as the rise and the sink count it (a window system may refuse 0). */
    int messageHeight() const { return m_height; }
    void setMessageHeight(int height);
    /** Moves the top edge, the left edge staying where it is (a drag may have moved it). */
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
    std::unique_ptr<Ui::TFormMessage> ui;
    int m_height = 0;
};

extern TFormMessage* FormMessage;
