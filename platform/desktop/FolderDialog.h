// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

/**
 * The folder-selection dialog: a modal chooser that offers only directories,
 * starting in the user's home folder with nothing selected. One selection runs at a time.
 */
class FolderDialog final {
public:
    using Answer = std::optional<std::string>;

    /** What a selection offers beside the folders. */
    enum class Offer {
        Folders,
        /**
         * Also "Trash" (answered as "trash:") and date folders typed below the
         * chosen one ("{year}/{month}", answered as the whole path).
         */
        TrashAndDates,
    };

    /** Asks with prompt; the chosen directory's full path, or nothing when cancelled. */
    static Answer select(QWidget* owner, const QString& prompt, Offer offer = Offer::Folders);

    /** Ends a running selection as a cancel; does nothing when none runs. */
    static void cancel();

    /**
     * Tests answer in place of a person: the handler gets the prompt and returns
     * the answer. An empty handler brings the real dialog back.
     */
    static void setHandler(std::function<Answer(const QString& prompt)> handler);
};
