#pragma once

#include <string>

class FileSystem;

/**
 * The five windows of a run. They are made in the order the program needs
 * them: the main window, the error log, the log, the add-file-type dialog and
 * the popup; the global names (FormMain, FormLog, ...) point at them, and each
 * is nulled as its window goes.
 */
class Windows final {
public:
    enum Which {
        /** The main window's close: the add-file-type dialog and both logs. */
        Closing,
        /** The end of the run: whichever exist, the last created first. */
        All,
    };

    Windows() = default;
    ~Windows() { destroy(All); }
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    /**
     * Creates all five; a failure part way destroys those made and throws on.
     * fileSystem: what the sweep moves in (null: the system's).
     */
    void create(const std::string& settingsPath, FileSystem* fileSystem = nullptr);
    /**
     * Destroys whichever of the windows named exist, the last created first,
     * once a sweep under way has stopped.
     */
    static void destroy(Which which);
};
