// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mover/NamedLines.h"

#include <QDateTime>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

/** The stamp that starts a log line, "[yyyy/mm/dd hh:nn:ss]  ", in the given local time. */
std::string logStamp(const QDateTime& time);

/**
 * A growing array of plain values that never holds two copies of itself: it
 * grows by realloc, which moves a large block by remapping its pages rather
 * than copying them, so a million log lines never need twice their memory.
 */
template <typename T>
class GrowingArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowingArray() = default;
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray& operator=(const GrowingArray&) = delete;
    ~GrowingArray() { std::free(m_data); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

    void append(const T* values, size_t count)
    {
        if (count == 0)
            return;
        if (m_size + count > m_capacity) {
            const size_t capacity = std::max({m_size + count, m_capacity * 2, 4096 / sizeof(T)});
            void* grown = std::realloc(m_data, capacity * sizeof(T));
            if (!grown)
                throw std::bad_alloc();
            m_data = static_cast<T*>(grown);
            m_capacity = capacity;
        }
        std::memcpy(m_data + m_size, values, count * sizeof(T));
        m_size += count;
    }
    void push_back(T value) { append(&value, 1); }
    void shrink(size_t size) { m_size = std::min(size, m_size); }
    /** Empties the array and gives its memory back. */
    void release()
    {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

private:
    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

/**
 * The lines of a log window, as a save writes them (each line followed by
 * CR LF). A line given as text is kept as its finished bytes with where it
 * starts; a line of a NamedLines batch is kept as its name with its frame
 * and its stamp shared with its neighbours, and built when read: a million
 * moves cost their names and a few bytes each.
 *
 * A line is the stamp and the text with every doubled path separator
 * collapsed to one, left to right ("///" becomes "//", "////" becomes "//").
 * A name can hold any byte but "/" and NUL, so characters that would start a
 * line of their own, turn the text around or not show at all (C0 and C1
 * controls, DEL, line and paragraph separators, Unicode's invisible format
 * characters: bidirectional marks and overrides, zero-width spaces and
 * joiners, the soft hyphen, the byte-order mark) are written as escapes:
 * `\n`, `\r`, `\t`, `\x1b`, `\u202e`, `\U000e0041`; a backslash itself is `\\`,
 * so every line reads back to the one text it came from. Everything else,
 * bytes that are not UTF-8 included, is kept as it came.
 */
class LogLines {
public:
    void append(const std::string& stamp, const std::string& text);
    /** Every line of the batch, with one stamp, in order. */
    void append(const std::string& stamp, const NamedLines& lines);
    void clear();

    size_t size() const { return m_starts.size(); }
    bool empty() const { return m_starts.empty(); }
    /** Appends line i, without its line end, to out. */
    void appendLine(size_t i, std::string& out) const;
    /** Line i without its line end. */
    std::string line(size_t i) const;
    /** The line with the most bytes, the first of them on a tie (0 when empty). */
    size_t longest() const { return m_longest; }
    /** Every line followed by CR LF: what a save writes. */
    std::string text() const;
    /** Gives back the memory where the last line read was put together. */
    void forgetBuilt();

private:
    // A named line's start has this bit; its bytes are its frame, its stamp (32 bits each) and its
    // name; with the frame's top bit, the name's size (32 bits) comes first and its target follows it.
    static constexpr size_t named = size_t(1) << (sizeof(size_t) * 8 - 1);
    static constexpr std::uint32_t ownTarget = 1u << 31;
    static constexpr size_t namedHeader = 2 * sizeof(std::uint32_t);

    size_t endOf(size_t i) const { return i + 1 < m_starts.size() ? m_starts[i + 1] & ~named : m_text.size(); }
    void noteLength(size_t length);
    std::uint32_t frameId(const NamedLines::Frame& frame);

    GrowingArray<char> m_text;
    GrowingArray<size_t> m_starts;
    size_t m_longest = 0;
    size_t m_longestLength = 0;
    // What named lines share: few frames (one per rule) and one stamp a second.
    std::vector<NamedLines::Frame> m_frames;
    std::unordered_map<std::string, std::uint32_t> m_frameIds; // head NUL middle
    std::vector<std::string> m_stamps;
    // Window thread only: where a named line's text is put together before it is finished.
    mutable std::string m_joined;
    mutable std::string m_finished;
};
