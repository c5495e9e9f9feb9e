// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Built by the sweep's worker from its record, read by the move log: the
// batch in which a sweep's moves reach the windows.

/**
 * Lines that differ only by a name, as a sweep's moves do: line i reads
 * head + name + middle + target of its frame, where the target is the name
 * unless a line gives its own (a file that took another name there). A batch
 * of them costs a frame per rule and a view per line instead of a string per
 * line.
 */
struct NamedLines {
    struct Frame {
        std::string head;
        std::string middle;
    };
    struct Line {
        std::uint32_t frame;
        std::string_view name; // valid while the batch is handed on
        std::string target;    // empty: the name
    };
    std::vector<Frame> frames;
    std::vector<Line> lines;

    /** Appends line i's text (no stamp, nothing escaped) to out. */
    void appendText(size_t i, std::string& out) const;
};
