#pragma once

#include <QDateTime>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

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
 * The lines of a log window in one buffer, as a save writes them (each line
 * followed by CR LF), with where each line starts: a million lines cost their
 * bytes and one offset each.
 *
 * A line is the stamp and the text with every doubled path separator
 * collapsed to one, left to right ("///" becomes "//", "////" becomes "//").
 * A name can hold any byte but "/" and NUL, so characters that would start a
 * line of their own or turn the text around (C0 and C1 controls, DEL, line and
 * paragraph separators, Unicode's bidirectional marks and overrides) are
 * written as escapes: `\n`, `\r`, `\t`, `\x1b`, `\u202e`. Everything else,
 * bytes that are not UTF-8 and backslashes included, is kept as it came.
 */
class LogLines {
public:
    void append(const std::string& stamp, const std::string& text);
    void clear();

    size_t size() const { return m_starts.size(); }
    bool empty() const { return m_starts.empty(); }
    /** Line i without its line end. */
    std::string_view line(size_t i) const;
    /** The line with the most bytes, the first of them on a tie (0 when empty). */
    size_t longest() const { return m_longest; }
    /** Every line followed by CR LF: what a save writes. */
    std::string_view text() const { return {m_text.data(), m_text.size()}; }

private:
    void appendEscaped(std::string_view text);

    GrowingArray<char> m_text;
    GrowingArray<size_t> m_starts;
    size_t m_longest = 0;
    size_t m_longestLength = 0;
};
