// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/SweepRecord.h"

#include "mover/SweepLog.h"

#include <algorithm>
#include <map>

// 64 bytes a move besides its name: the flags ride in the nanoseconds' top bits.
struct SweepRecord::Move {
    const char* name;
    // Null when the entry went to its rule's folder; otherwise it points into the record's
    // m_placements, where appending at the end leaves existing elements in place.
    const Placement* placement;
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t size;
    std::int64_t modifiedSeconds;
    // Bit 31 holds known, bit 30 holds folder, and the lower 30 bits the nanoseconds: their
    // highest value, 999,999,999, is below 2^30 = 1,073,741,824.
    std::uint32_t nanosecondsAndFlags;
    std::uint32_t directory;
    std::uint32_t rule;
    // A name is one path component, far below 256 KiB; the target's name is keepBothName(name, keptBoth).
    std::uint32_t nameSize : 18;
    std::uint32_t keptBoth : 14;
    // keptBoth has 14 bits, so a number of 16,384 or more would be cut off silently; this stops
    // the build instead.
    static_assert(keepBothTries < 1u << 14);

    static constexpr std::uint32_t known = 1u << 31;
    static constexpr std::uint32_t folder = 1u << 30;
    static constexpr std::uint32_t nanoseconds = folder - 1;

    std::string_view nameView() const { return {name, nameSize}; }
    /** The name the entry has at its target. */
    void appendTargetName(std::string& out) const
    {
        // A placement carries its finished name, so keptBoth counts only without one.
        if (placement)
            out.append(placement->name);
        else if (keptBoth == 0)
            out.append(nameView());
        else
            out.append(keepBothName(nameView(), keptBoth));
    }
};

// Constructor and destructor are defined here because destroying the Move arrays needs the
// complete type, which the header only declares.
SweepRecord::SweepRecord() = default;
SweepRecord::~SweepRecord() = default;

// A non-null placement is moved from. The indexes of every append must fit the rules given with
// the first move, because later rules arguments are ignored until the record is cleared.
void SweepRecord::append(const watchedDirectories& rules, size_t directory, size_t rule, std::string_view name,
                         const EntryIdentity& arrived, unsigned keptBoth, Placement* placement)
{
    if (!m_rules)
        m_rules = std::make_shared<const watchedDirectories>(rules);
    // True for the empty record too (0 == 0). After popBack a chunk may have free slots already:
    // with 2 chunks and 1,024 moves left, 1,024 != 2,048 and the second chunk is used again.
    if (m_size == m_chunks.size() * chunkMoves)
        m_chunks.push_back(std::make_unique_for_overwrite<Move[]>(chunkMoves));
    // A name is stored in one piece, so a remainder too short for it is left unused. The check for
    // no chunks matters for an empty name, which would fit into zero room and then reach back() on
    // an empty vector.
    if (name.size() > m_nameRoom - m_nameUsed || m_nameChunks.empty()) {
        // A name longer than the usual chunk gets a chunk of its own size.
        m_nameRoom = std::max(nameChunkBytes, name.size());
        m_nameChunks.push_back(std::make_unique_for_overwrite<char[]>(m_nameRoom));
        m_nameUsed = 0;
    }
    char* stored = m_nameChunks.back().get() + m_nameUsed;
    std::copy(name.begin(), name.end(), stored);
    m_nameUsed += name.size();

    // Move 1,500 lands in chunk 1, slot 476.
    Move& move = m_chunks[m_size / chunkMoves][m_size % chunkMoves];
    move.name = stored;
    move.placement = placement ? &m_placements.emplace_back(std::move(*placement)) : nullptr;
    move.nameSize = std::uint32_t(name.size());
    move.keptBoth = keptBoth;
    move.directory = std::uint32_t(directory);
    move.rule = std::uint32_t(rule);
    move.device = arrived.device;
    move.inode = arrived.inode;
    move.size = arrived.size;
    move.modifiedSeconds = arrived.modifiedSeconds;
    // The mask keeps the nanoseconds out of the two flag bits.
    move.nanosecondsAndFlags = (std::uint32_t(arrived.modifiedNanoseconds) & Move::nanoseconds)
        | (arrived.known ? Move::known : 0) | (arrived.folder ? Move::folder : 0);
    // Counted only once fully written: if an allocation above throws, the record's size is
    // unchanged.
    ++m_size;
}

void SweepRecord::clear()
{
    m_rules.reset();
    m_chunks.clear();
    m_nameChunks.clear();
    m_placements.clear();
    m_nameUsed = m_nameRoom = 0;
    m_size = 0;
}

void SweepRecord::popBack()
{
    // On an empty record nothing happens. The popped move's name and placement stay in memory
    // until the record is cleared; popping the last move does that, so the next append takes its
    // rules afresh.
    if (m_size > 0 && --m_size == 0)
        clear();
}

const SweepRecord::Move& SweepRecord::at(size_t index) const
{
    // The index is not checked; it must be below size().
    return m_chunks[index / chunkMoves][index % chunkMoves];
}

void SweepRecord::source(size_t index, std::string& out) const
{
    const Move& move = at(index);
    out.assign((*m_rules)[move.directory].directory).append(1, FileSystem::separator).append(move.nameView());
}

void SweepRecord::target(size_t index, std::string& out) const
{
    const Move& move = at(index);
    out.assign(move.placement ? move.placement->folder : (*m_rules)[move.directory].folders[move.rule].folder)
        .append(1, FileSystem::separator);
    move.appendTargetName(out);
}

// The three views point into the record and its rules, so they must not be used after clear(), nor
// after the popBack that empties the record. The target's name is copied out because a numbered
// one exists nowhere in memory.
void SweepRecord::parts(size_t index, std::string_view& sourceFolder, std::string_view& name,
                        std::string_view& targetFolder, std::string& targetName) const
{
    const Move& move = at(index);
    const watchedDirectory& watched = (*m_rules)[move.directory];
    sourceFolder = watched.directory;
    targetFolder = move.placement ? std::string_view(move.placement->folder) : std::string_view(watched.folders[move.rule].folder);
    name = move.nameView();
    targetName.clear();
    move.appendTargetName(targetName);
}

const SweepRecord::Placement* SweepRecord::placement(size_t index) const
{
    return at(index).placement;
}

EntryIdentity SweepRecord::arrived(size_t index) const
{
    const Move& move = at(index);
    EntryIdentity identity;
    identity.known = move.nanosecondsAndFlags & Move::known;
    identity.folder = move.nanosecondsAndFlags & Move::folder;
    identity.device = move.device;
    identity.inode = move.inode;
    identity.size = move.size;
    identity.modifiedSeconds = move.modifiedSeconds;
    identity.modifiedNanoseconds = move.nanosecondsAndFlags & Move::nanoseconds;
    return identity;
}

// Static, with the rules passed in, so that a Span can build the same line from its own rules
// pointer without touching the record.
void SweepRecord::appendLine(const watchedDirectories& rules, const Move& move, std::string& out)
{
    const watchedDirectory& watched = rules[move.directory];
    const std::string& folder = move.placement ? move.placement->folder : watched.folders[move.rule].folder;
    // Only an estimate, to spare reallocations: the 2 is for the separators, the 8 for a number in
    // the name. A note or a longer name just makes the string grow.
    out.reserve(out.size() + watched.directory.size() + folder.size() + 2 * move.nameSize + 2
                + sweeplog::moveArrow.size() + (move.keptBoth ? 8 : 0));
    out.append(watched.directory).append(1, FileSystem::separator).append(move.nameView());
    out.append(sweeplog::moveArrow);
    out.append(folder).append(1, FileSystem::separator);
    move.appendTargetName(out);
    if (move.placement)
        out.append(move.placement->note);
}

void SweepRecord::appendMoveLine(size_t index, std::string& out) const
{
    appendLine(*m_rules, at(index), out);
}

SweepRecord::Span SweepRecord::span(size_t from, size_t to) const
{
    Span span;
    // A start beyond the end is clamped to it, which gives an empty span.
    span.m_from = span.m_to = std::min(from, m_size);
    extend(span, to);
    return span;
}

void SweepRecord::extend(Span& span, size_t to) const
{
    // Reads m_size and m_chunks, which append changes, so it belongs on the writer's thread. A
    // span only grows: an end at or before its present one changes nothing.
    to = std::min(to, m_size);
    if (to <= span.m_to)
        return;
    // A span made while the record was empty has no rules yet; it takes them when it first grows.
    if (!span.m_rules)
        span.m_rules = m_rules;
    // A chunk pointer only when the span reaches a new chunk: most moves add nothing here.
    const size_t first = span.m_from / chunkMoves;
    // The end is exclusive, hence to - 1: a span from 1,000 to 1,024 needs chunk 0 alone, one to
    // 1,025 also chunk 1. Pointers are copied because m_chunks itself may reallocate while a
    // reader uses the span; the arrays it owns stay put.
    while (first + span.m_chunks.size() <= (to - 1) / chunkMoves)
        span.m_chunks.push_back(m_chunks[first + span.m_chunks.size()].get());
    span.m_to = to;
}

const SweepRecord::Move& SweepRecord::Span::at(size_t k) const
{
    const size_t index = m_from + k;
    // With m_from 1,000, k = 100 is move 1,100: the span's chunk 1 - 0 = 1, slot 76.
    return m_chunks[index / chunkMoves - m_from / chunkMoves][index % chunkMoves];
}

void SweepRecord::Span::appendMoveLine(size_t k, std::string& out) const
{
    appendLine(*m_rules, at(k), out);
}

NamedLines SweepRecord::Span::namedLines() const
{
    NamedLines out;
    out.lines.reserve(size());
    // Moves come rule by rule: a look-up only where the rule changes.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> frames;
    std::pair<std::uint32_t, std::uint32_t> last;
    std::uint32_t frame = 0;
    std::map<std::pair<std::uint32_t, std::string_view>, std::uint32_t> placedFrames;
    for (size_t k = 0; k < size(); ++k) {
        const Move& move = at(k);
        if (move.placement) {
            // A date folder or the trash: a frame per folder, the line's own name and note.
            const Placement& placed = *move.placement;
            // The frame count before adding is the index the new frame will get; an existing
            // folder keeps its first number.
            const auto [found, added] = placedFrames.try_emplace(std::pair(move.directory, std::string_view(placed.folder)),
                                                                 std::uint32_t(out.frames.size()));
            if (added) {
                NamedLines::Frame& made = out.frames.emplace_back();
                made.head.append((*m_rules)[move.directory].directory).append(1, FileSystem::separator);
                made.middle.append(sweeplog::moveArrow).append(placed.folder).append(1, FileSystem::separator);
            }
            NamedLines::Line& line = out.lines.emplace_back(NamedLines::Line {found->second, move.nameView(), {}});
            line.target.append(placed.name).append(placed.note);
            // The next unplaced move looks its frame up again.
            last = {UINT32_MAX, UINT32_MAX};
            continue;
        }
        const std::pair rule(move.directory, move.rule);
        // last starts as {0, 0}, which is also a real pair, so the first move must be looked up
        // regardless.
        if (k == 0 || rule != last) {
            const auto [found, added] = frames.try_emplace(rule, std::uint32_t(out.frames.size()));
            if (added) {
                const watchedDirectory& watched = (*m_rules)[move.directory];
                NamedLines::Frame& made = out.frames.emplace_back();
                made.head.append(watched.directory).append(1, FileSystem::separator);
                made.middle.append(sweeplog::moveArrow)
                    .append(watched.folders[move.rule].folder)
                    .append(1, FileSystem::separator);
            }
            frame = found->second;
            last = rule;
        }
        NamedLines::Line& line = out.lines.emplace_back(NamedLines::Line {frame, move.nameView(), {}});
        // The target stays empty when the entry kept its own name.
        if (move.keptBoth != 0)
            move.appendTargetName(line.target);
    }
    return out;
}
