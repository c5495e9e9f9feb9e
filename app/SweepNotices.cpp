// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SweepNotices.h"

#include "mover/SweepController.h"
#include "platform/desktop/Notifications.h"
#include "platform/text/Text.h"

// Gathers a sweep's reports and, at its popup request, chooses between a desktop notification and
// the popup. The start of a sweep clears the news, moves and errors add to it, and announce builds
// its text from what has gathered, so reports must come before the request. The error flag and
// both folders are kept because a click or a failed notification comes back later without them.
SweepNotices::SweepNotices(SweepController* sweep, std::function<bool()> wanted, QObject* parent)
    : QObject(parent)
    , m_wanted(std::move(wanted))
    , m_notifications(new DesktopNotifications(this))
{
    connect(sweep, &SweepController::sweepStarted, this, [this] { m_news.clear(); });
    connect(sweep, &SweepController::moveLines, this, [this](const NamedLines& lines) { m_news.addMoves(lines); });
    connect(sweep, &SweepController::errorLines, this,
            [this](const std::vector<std::string>& lines) { m_news.addErrors(lines); });
    connect(sweep, &SweepController::popupRequested, this, &SweepNotices::announce);
    connect(m_notifications, &DesktopNotifications::actionInvoked, this, &SweepNotices::actionInvoked);
    // A server that refused it: the popup says it instead.
    connect(m_notifications, &DesktopNotifications::failed, this,
            [this] { Q_EMIT popupWanted(m_lastWasError, m_targetFolder, m_sourceFolder); });
}

SweepNotices::~SweepNotices() = default;

void SweepNotices::announce(bool lastWasError, const std::string& targetFolder, const std::string& sourceFolder)
{
    // The popup path leaves the kept values alone, so they still match the notification shown
    // last.
    if (!m_wanted() || !m_notifications->available()) {
        Q_EMIT popupWanted(lastWasError, targetFolder, sourceFolder);
        return;
    }
    m_lastWasError = lastWasError;
    m_targetFolder = targetFolder;
    m_sourceFolder = sourceFolder;
    // Keys and labels alternate: "folder" comes back in actionInvoked, "open folder" is its label.
    QStringList actions = {QStringLiteral("default"), QStringLiteral("open log"), QStringLiteral("folder"),
                           QStringLiteral("open folder")};
    if (m_news.movedCount() > 0)
        actions << QStringLiteral("undo") << QStringLiteral("undo");
    m_notifications->show(toQString(SweepNews::summary(lastWasError)),
                          toQString(m_news.body(lastWasError, targetFolder)), actions);
}

void SweepNotices::actionInvoked(const QString& key)
{
    // A key that matches none of the three emits nothing.
    if (key == QLatin1String("default"))
        Q_EMIT logWanted(m_lastWasError);
    else if (key == QLatin1String("folder"))
        Q_EMIT folderWanted(m_lastWasError ? m_sourceFolder : m_targetFolder);
    else if (key == QLatin1String("undo"))
        Q_EMIT undoWanted();
}
