// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>
#include <functional>
#include <string>

/** Asks the desktop to open a folder, a web page or a mail link; the outcome is not examined. */
class Shell final {
public:
    static void openFolder(const std::string& path);
    static void openUrl(const QUrl& url);
    /**
     * Whether the desktop names a program that opens files of that MIME type
     * ("text/plain", "inode/directory"), as xdg-mime tells; false without xdg-mime.
     */
    static bool hasProgramFor(const QString& mimeType);
    /** Tests take the request instead of the desktop; an empty handler restores it. */
    static void setHandler(std::function<void(const QUrl&)> handler);
    /** Tests say which types have a program; an empty handler asks the desktop again. */
    static void setProgramHandler(std::function<bool(const QString&)> handler);
};
