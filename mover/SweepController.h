#pragma once

#include "model/WatchRules.h"

#include <QObject>
#include <QPointer>
#include <memory>

class FileSystem;
class QTimer;
class Sweep;
class SweepReport;
class TFormMessage;

/**
 * The sweep as the windows see it: runs it, sends its lines to the two log
 * windows and its count to whoever shows the hint, and raises the popup
 * after a sweep that asks for it.
 */
class SweepController final : public QObject {
    Q_OBJECT
public:
    SweepController(FileSystem& fileSystem, QObject* parent);
    ~SweepController() override;

    /** The popup to raise; it may be destroyed before us, and until then there is none. */
    void attachPopup(TFormMessage* popup);

    /** One sweep over the rules; the two switches decide whether the popup is asked for. */
    void sweepOnce(const watchedDirectories& directories, bool showMessage, bool showErrorMessage);
    /** Gives the popup the look of the last outcome and starts its rise at the work area's corner. */
    void ShowMoveMessage();
    /** One step of the rise. */
    void TimerMessage_Timer();
    /** Open the last match's target folder or watched directory in the file browser. */
    void OpenTargetFolder();
    void OpenSourceFolder();

    const Sweep& sweep() const { return *m_sweep; }

Q_SIGNALS:
    /** The count of moved files, as the tray shows it. */
    void hintChanged(const QString& hint);

private:
    std::unique_ptr<SweepReport> m_report;
    std::unique_ptr<Sweep> m_sweep;
    QPointer<TFormMessage> m_popup;
    /** The popup's rise, every 50 ms. */
    QTimer* TimerMessage = nullptr;
};
