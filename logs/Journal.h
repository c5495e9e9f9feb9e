// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

class LogLines;

/**
 * The log windows' lines kept across runs: each line that reaches the log
 * window or the error log is appended to tavrel.log as it reaches it, in the
 * window's own text, one line per line ended by LF; the error log's lines
 * start with errorMarker. A window line always starts with its stamp's "[",
 * so the marker can never be mistaken for the start of a window's text.
 *
 * Each batch goes out in one write(2) of whole lines on an append-only
 * descriptor, so a killed program leaves no torn line; a tail torn all the
 * same (a kill in the middle of a large write) is cut back to its last whole
 * line when the journal is next opened. Before a write would take the file
 * past the limit, tavrel.log becomes tavrel.log.1 (one generation kept, the
 * older one replaced) and a new file starts.
 *
 * A journal that cannot be written costs nothing but one report per run; it
 * tries again with each batch, so freed room or a writable folder later in
 * the run brings it back.
 */
class Journal final {
public:
    static constexpr std::string_view fileName = "tavrel.log";
    static constexpr std::string_view oldFileName = "tavrel.log.1";
    static constexpr std::string_view errorMarker = "E ";
    static constexpr size_t defaultLimit = size_t(1) << 20;

    /**
     * folder: where tavrel.log lives, made (0700, with missing parents) at
     * the first write; report: told, once per journal, why a batch could not
     * be written, as a line for the error log; limit: the most bytes a file
     * holds (tests use a small one).
     */
    Journal(std::string folder, std::function<void(const std::string&)> report, size_t limit = defaultLimit);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    /** $XDG_STATE_HOME/tavrel, or ~/.local/state/tavrel; a relative or empty XDG_STATE_HOME counts as unset. */
    static std::string defaultFolder();

    const std::string& path() const { return m_path; }

    /** Appends lines first..end of the window's lines; errorLog: they are the error log's. */
    void append(const LogLines& lines, size_t first, bool errorLog);

private:
    /** Opens the journal or follows its name; size: the file's size now. */
    bool openFile(off_t& size);
    void closeFile();
    bool writeChunk(std::string_view chunk);
    void fail(const char* what, int error);

    std::string m_folder;
    std::string m_path;
    std::function<void(const std::string&)> m_report;
    size_t m_limit;
    int m_folderFd = -1;
    int m_fd = -1;
    // The identity of the file m_fd holds.
    dev_t m_heldDevice = 0;
    ino_t m_heldInode = 0;
    bool m_reported = false;
    std::string m_pending; // the report to give once the batch is done
};
