// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mover/SweepNews.h"

#include <QObject>
#include <functional>
#include <string>

class DesktopNotifications;
class SweepController;

/**
 * Where a sweep's news goes: the popup as designed, or, when the user chose
 * "desktop &notifications" (or the session is native Wayland, where no program
 * may place its own window), one notification of the desktop's, replaced by
 * the next. Without a notification server the popup after all.
 */
class SweepNotices final : public QObject {
    Q_OBJECT
public:
    /** wanted: asked at each sweep's news whether notifications are to be used. */
    SweepNotices(SweepController* sweep, std::function<bool()> wanted, QObject* parent);
    ~SweepNotices() override;

    DesktopNotifications* notifications() const { return m_notifications; }

Q_SIGNALS:
    /** The news goes to the popup (the sweep's request, handed on). */
    void popupWanted(bool lastWasError, const std::string& targetFolder, const std::string& sourceFolder);
    /** The notification was clicked: the move log (false) or the error log (true). */
    void logWanted(bool errorLog);
    /** "open folder": the folder the popup's link would open. */
    void folderWanted(const std::string& folder);
    /** "undo": as the tray menu's "&undo last sweep". */
    void undoWanted();

private:
    void announce(bool lastWasError, const std::string& targetFolder, const std::string& sourceFolder);
    void actionInvoked(const QString& key);

    std::function<bool()> m_wanted;
    DesktopNotifications* m_notifications;
    SweepNews m_news;
    // What the notification shown last says, for its actions and for the popup should it fail.
    bool m_lastWasError = false;
    std::string m_targetFolder;
    std::string m_sourceFolder;
};
