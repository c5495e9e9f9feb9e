// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mover/NamedLines.h"
#include "model/WatchRules.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/**
 * The moves of one sweep, compact: per move the watched directory's and the
 * rule's index into the sweep's rules, the entry's name, the number it took
 * when its name was taken at the target, and the entry as it arrived.
 * Paths and log lines are made from it when asked for, never stored.
 *
 * Append-only while the sweep runs; moves already appended are never changed
 * or moved in memory, so another thread may read them through a Span that
 * the writer extended (extend) and handed over under a lock, while the
 * writer appends more. popBack and clear only while no Span of the record is
 * read.
 */
class SweepRecord final {
    struct Move;

public:
    /**
     * Where a move went when that is not the rule's folder under the entry's
     * own name: a date folder, the trash, the trash for an identical
     * duplicate. What undo must clear away with it comes along.
     */
    struct Placement {
        std::string folder;                   ///< where the entry went
        std::string name;                     ///< its name there
        std::string note;                     ///< said after its log line ("  (identical to ...)")
        std::string trashInfo;                ///< the .trashinfo written for it; empty: none
        std::vector<std::string> madeFolders; ///< folders made for it, outermost first
    };

    SweepRecord();
    ~SweepRecord();
    SweepRecord(const SweepRecord&) = delete;
    SweepRecord& operator=(const SweepRecord&) = delete;

    /**
     * A move by rule of directory (indexes into rules); rules are kept with
     * the first move. keptBoth: the entry arrived as keepBothName(name,
     * keptBoth), its own name being taken (0: under name).
     */
    void append(const watchedDirectories& rules, size_t directory, size_t rule, std::string_view name,
                const EntryIdentity& arrived, unsigned keptBoth = 0, Placement* placement = nullptr);
    /** Where move index went, when not to its rule's folder under its name; null otherwise. */
    const Placement* placement(size_t index) const;
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    /** Forgets every move and the rules. */
    void clear();
    /** Forgets the newest move. */
    void popBack();

    /** Move index's source path, target path, log line (source, arrow, target) and arrival, into out. */
    void source(size_t index, std::string& out) const;
    void target(size_t index, std::string& out) const;
    void appendMoveLine(size_t index, std::string& out) const;
    EntryIdentity arrived(size_t index) const;
    /** Move index's folders, its name and the name it took at the target (keep both: a numbered one). */
    void parts(size_t index, std::string_view& sourceFolder, std::string_view& name, std::string_view& targetFolder,
               std::string& targetName) const;

    /** The moves [from, to) for a reader on another thread (see the class). */
    class Span {
    public:
        size_t size() const { return m_to - m_from; }
        /** Appends the log line of the span's k-th move to out. */
        void appendMoveLine(size_t k, std::string& out) const;
        /** The span's log lines as names in frames, one frame per rule; the names live in the record. */
        NamedLines namedLines() const;
        /** An empty span that starts where this one ends, to be extended. */
        Span following() const
        {
            Span next;
            next.m_from = next.m_to = m_to;
            return next;
        }

    private:
        friend class SweepRecord;
        const Move& at(size_t k) const;
        std::shared_ptr<const watchedDirectories> m_rules;
        std::vector<const Move*> m_chunks; // the chunks from m_from's on
        size_t m_from = 0;
        size_t m_to = 0;
    };
    Span span(size_t from, size_t to) const;
    /** The writer's side: span (of this record) now ends at to; reads only what the writer owns. */
    void extend(Span& span, size_t to) const;

private:
    static constexpr size_t chunkMoves = 1024;
    static constexpr size_t nameChunkBytes = 64 * 1024;

    const Move& at(size_t index) const;
    static void appendLine(const watchedDirectories& rules, const Move& move, std::string& out);

    std::shared_ptr<const watchedDirectories> m_rules;
    std::vector<std::unique_ptr<Move[]>> m_chunks;     // chunkMoves each
    std::vector<std::unique_ptr<char[]>> m_nameChunks; // the names, back to back
    std::deque<Placement> m_placements;                // never moved in memory while appended to
    size_t m_nameUsed = 0;
    size_t m_nameRoom = 0;
    size_t m_size = 0;
};
