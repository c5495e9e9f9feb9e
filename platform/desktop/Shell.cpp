// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/Shell.h"

#include "platform/text/Text.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace {
std::function<void(const QUrl&)>& handler()
{
    static std::function<void(const QUrl&)> instance;
    return instance;
}
std::function<bool(const QString&)>& programHandler()
{
    static std::function<bool(const QString&)> instance;
    return instance;
}
} // namespace

bool Shell::hasProgramFor(const QString& mimeType)
{
    if (programHandler())
        return programHandler()(mimeType);
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty())
        return false; // and nothing to open it with either: xdg-open comes with it
    QProcess process;
    process.start(query, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // A short shell script; a desktop that does not answer in time is asked to open all the same.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return true;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && !process.readAllStandardOutput().trimmed().isEmpty();
}

void Shell::setProgramHandler(std::function<bool(const QString&)> h)
{
    programHandler() = std::move(h);
}

void Shell::openFolder(const std::string& path)
{
    openUrl(QUrl::fromLocalFile(toQString(path)));
}

void Shell::openUrl(const QUrl& url)
{
    if (handler())
        handler()(url);
    else
        QDesktopServices::openUrl(url);
}

void Shell::setHandler(std::function<void(const QUrl&)> h)
{
    handler() = std::move(h);
}
