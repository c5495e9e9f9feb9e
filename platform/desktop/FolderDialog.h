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

    /** Asks with prompt; the chosen directory's full path, or nothing when cancelled. */
    static Answer select(QWidget* owner, const QString& prompt);

    /** Ends a running selection as a cancel; does nothing when none runs. */
    static void cancel();

    /**
     * Tests answer in place of a person: the handler gets the prompt and returns
     * the answer. An empty handler brings the real dialog back.
     */
    static void setHandler(std::function<Answer(const QString& prompt)> handler);
};
