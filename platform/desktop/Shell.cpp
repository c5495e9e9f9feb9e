/*
 * Sends folders, as file URLs, and other links through one replaceable process-wide handler.
 */
#include "platform/desktop/Shell.h"

#include "platform/text/Text.h"

#include <QDesktopServices>

namespace {
std::function<void(const QUrl&)>& handler()
{
    // Built on the first call, so it is ready even during static initialisation.
    static std::function<void(const QUrl&)> instance;
    return instance;
}
} // namespace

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
