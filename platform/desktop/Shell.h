#pragma once

#include <QUrl>
#include <functional>
#include <string>

/** Asks the desktop to open a folder, a web page or a mail link; the outcome is not examined. */
class Shell final {
public:
    static void openFolder(const std::string& path);
    static void openUrl(const QUrl& url);
    /** Tests take the request instead of the desktop; an empty handler restores it. */
    static void setHandler(std::function<void(const QUrl&)> handler);
};
