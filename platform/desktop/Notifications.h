// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

/**
 * The desktop's own notifications (org.freedesktop.Notifications on the
 * session bus). One notification at a time: each show replaces the one shown
 * before, while it is still there, rather than stacking a new one.
 */
class DesktopNotifications final : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    /** A notification server runs on the session bus, or the bus starts one when asked. */
    bool available() const;

    /**
     * Shows summary and body (plain text; escaped for a server that reads
     * markup). actions: key and label, in pairs; the key "default" is a click
     * on the notification itself. The answer comes later: failed() when the
     * server refuses it.
     */
    void show(const QString& summary, const QString& body, const QStringList& actions);

    /** The id the server gave the notification shown last; 0 before the first or once it has closed. */
    uint shownId() const { return m_id; }

Q_SIGNALS:
    /** The user picked an action of the notification shown last (its key). */
    void actionInvoked(const QString& key);
    /** The server did not take the notification: whatever it was to say needs another way. */
    void failed();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& key);
    void onClosed(uint id, uint reason);

private:
    void send(const QString& summary, const QString& body, const QStringList& actions);

    uint m_id = 0;
    // The server whose capabilities we know (its unique bus name) and whether it reads markup.
    QString m_knownServer;
    bool m_markup = false;
};
