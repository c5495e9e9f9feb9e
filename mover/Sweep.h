// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/RuleForm.h"
#include "model/WatchRules.h"
#include "mover/SweepRecord.h"
#include "platform/FileSystem.h"
#include "platform/posix/RestRule.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class SweepUndo;

/** One line of the preview: an entry and what the next sweep would do with it. */
struct PreviewLine {
    std::string entry;
    /** "would move " + source + "  >>>  " + target (the name keep both would give), or "stays: " + reason. */
    std::string text;
};

/** Where the sweep reports: the two logs, the tray hint and the popup. */
class SweepReport {
public:
    virtual ~SweepReport() = default;
    /** A line for the move log: source + "  >>>  " + target. */
    virtual void addLogLine(std::string text) = 0;
    /**
     * A move of the sweep: the newest of record, at index. Its line is made
     * from the record; by default here, and handed to addLogLine.
     */
    virtual void addMove(const SweepRecord& record, size_t index)
    {
        std::string line;
        record.appendMoveLine(index, line);
        addLogLine(std::move(line));
    }
    /**
     * A new failure: "error: " + source + "  could not be moved to  " + target
     * + "  (" + why + ")", for the error log (see sweeplog::notMovedReason).
     */
    virtual void addErrorLine(std::string text) = 0;
    /** The tray hint: the count of moved files + " files moved". */
    virtual void setHint(const std::string& hint) = 0;
    /** The count of moved files; by default its hint goes to setHint. */
    virtual void setMovedCount(int count) { setHint(std::to_string(count) + " files moved"); }
    /** The end of a sweep whose last match asks for the popup. */
    virtual void showMoveMessage() = 0;
};

/**
 * The sweep: on every tick every entry of every watched directory that fits
 * a rule moves to the target folder of the first rule it fits, in the order
 * of the rules; a later rule never takes it, whatever became of it. Each
 * move is counted and logged; each failure is reported once per source path
 * in a run and retried in silence on every later sweep. An entry that is
 * still being written, or a browser's placeholder, is left alone without a
 * word and moves on a later sweep. An entry that is itself a watched
 * directory or a rule's target folder, or holds one, is never moved.
 *
 * One object serves one thread at a time; a stop flag set from another
 * thread ends a sweep early (see setStopFlag).
 */
class Sweep final {
public:
    Sweep(FileSystem& fileSystem, SweepReport& report);

    /**
     * One sweep over the rules; the two switches decide whether the popup is
     * asked for. only: the watched directories to sweep (exact paths); null: all.
     */
    void TimerCheck_Timer(const watchedDirectories& directories, bool showMessage, bool showErrorMessage,
                          const std::vector<std::string>* only = nullptr);

    /**
     * The last sweep left entries alone only for their rest: when the first
     * rest ends, and the watched directories that hold them, each once.
     */
    std::optional<WallTime> restEnd() const { return m_restEnds.earliest(); }
    const std::vector<std::string>& restingDirectories() const { return m_resting; }

    /**
     * What the next sweep would do with every entry of every watched
     * directory, decided as the sweep decides, moving nothing: every entry
     * once, those no rule fits too. now: the time the rests are counted from.
     */
    void preview(const watchedDirectories& directories, std::vector<PreviewLine>& lines, WallTime now);

    /** True when the move of source (the same bytes) failed before in this run. */
    bool IsFailedSource(const AnsiString& source) const;

    /**
     * A flag that another thread may set to end a sweep early: the move under
     * way stops (its copy removed, its source untouched), no further entry is
     * tried, the hint is brought up to date and no popup is asked for. Each
     * move is given the flag for its own length only. Null: never stopped.
     */
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    /**
     * What a move does when its name is taken in the rule's folder: fail (as
     * by default), or keep both, the entry taking the first free numbered
     * name, which its log line and the undo record name. Applies from the
     * next move on.
     */
    void setOnClash(OnClash onClash) { m_onClash = onClash; }
    /**
     * Whether an entry whose name is taken in its folder by a file of the
     * same bytes goes to the trash instead (its log line names the file it
     * duplicated). Applies from the next move on.
     */
    void setDropDuplicates(bool on) { m_dropDuplicates = on; }
    /** Where each sweep records its moves, to take them back; null: nowhere. */
    void setUndoRecord(SweepUndo* undo) { m_undo = undo; }

    /** True when the last sweep ended early on the stop flag. */
    bool wasStopped() const { return m_stopped; }

    /**
     * A flag that another thread may set to end a sweep after the entry under
     * way: that move runs to its end, no further entry is tried, and the sweep
     * ends as after its last rule (hint and popup as usual). Null: never.
     */
    void setFinishFlag(const std::atomic<bool>* finish) { m_finish = finish; }

    /** Files moved since the program started. */
    int movedCount() const { return m_movedCount; }
    /** Source paths whose move failed in this run, each once, in order. */
    const AnsiStringVector& failedSources() const { return m_failedSources; }
    /** The rule's target folder and the watched directory of the last move or new failure. */
    const AnsiString& targetFolder() const { return m_targetFolder; }
    const AnsiString& sourceFolder() const { return m_sourceFolder; }
    /** True when the last move or new failure of the current or last sweep was a new failure. */
    bool lastWasError() const { return m_lastWasError; }

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

public:
    struct FolderMemo;

private:
    /** What becomes of the search's current entry; lookOnly: nothing is made or moved, see DirectorySearch::lookAt. */
    struct Decision {
        enum Verdict {
            NoRule,   ///< no rule fits it (yet)
            Kept,     ///< a watched or target folder, or holds one: never moved
            Excluded, ///< an exclusion's: it stays
            Tried,    ///< its rule's move was made, or looked at
        } verdict = NoRule;
        size_t ruleIndex = 0;
        bool knownFailure = false;
        MoveOutcome outcome; ///< the move, or what it would be; m_target says where
        SweepRecord::Placement placement;
        bool placed = false;
    };
    Decision decide(DirectorySearch& search, const watchedDirectory& watched, const NameSet& kept,
                    const RuleMatcher& matcher, FolderMemo* memo, WallTime now, bool lookOnly);
    void finishMove(const MoveOutcome& outcome, bool knownFailure, const AnsiString& target, size_t directory,
                    size_t rule, std::string_view name, SweepRecord::Placement* placement);
    /** The path of the entry under way, made when first asked for: a plain move never needs it. */
    const std::string& sourcePath() const;
    /** Moves the search's current entry (m_source) by the rule's target; m_target and placement say where. */
    MoveOutcome place(DirectorySearch& search, const std::string& directory, const moveFolder& rule,
                      const RuleTarget& target, std::string_view name, bool known,
                      SweepRecord::Placement& placement, bool& placed, bool lookOnly = false);
    std::optional<MoveOutcome> placeInDateFolder(DirectorySearch& search, const moveFolder& rule,
                                                 const RuleTarget& target, std::string_view name,
                                                 SweepRecord::Placement& placement, bool lookOnly,
                                                 bool& madeFirst);
    MoveOutcome trashDuplicate(DirectorySearch& search, const std::string& directory, std::string_view name,
                               bool known, SweepRecord::Placement& placement, bool lookOnly);
    MoveOutcome moveToTrash(DirectorySearch& search, const std::string& directory, std::string_view name, bool known,
                            SweepRecord::Placement& placement);
    /** True when dropping duplicates is on and m_target is a file of m_source's bytes. */
    bool identicalAtTarget() const;
    void sweepDirectory(size_t directory, const NameSet& kept, bool showMessage, bool showErrorMessage);
    RuleMatcher loadRules(const watchedDirectory& watched);
    FolderMemo* memoFor(const std::string& directory, bool namesDecide);
    bool noteOutcome(const MoveOutcome& outcome, bool known, const std::string& directory, bool showMessage,
                     bool showErrorMessage);
    void prepareKeptNames(const watchedDirectories& directories);
    bool stopRequested() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    bool finishRequested() const { return m_finish && m_finish->load(std::memory_order_relaxed); }
    /** True once the sweep must try no further entry. */
    bool ending();
    void reportCount();

    FileSystem& m_fileSystem;
    SweepReport& m_report;
    const std::atomic<bool>* m_stop = nullptr;
    const std::atomic<bool>* m_finish = nullptr;
    SweepUndo* m_undo = nullptr;
    OnClash m_onClash = OnClash::Fail;
    bool m_dropDuplicates = false;
    // The rules of the sweep under way, and where its moves go without an undo record.
    const watchedDirectories* m_rules = nullptr;
    SweepRecord m_record;

    int m_movedCount = 0;
    AnsiStringVector m_failedSources;
    // failedSources again, so that the question costs no scan of the list.
    NameSet m_failedIndex;
    AnsiString m_targetFolder;
    AnsiString m_sourceFolder;
    bool m_lastWasError = false;
    bool m_popupRequest = false;
    bool m_stopped = false;
    bool m_finishing = false;

    // Per watched directory of the sweep (its slot, one per spelling): the
    // names of its entries that are watched directories or target folders
    // themselves, or hold one, or lead to one.
    std::vector<NameSet> m_keptNames;
    std::vector<size_t> m_keptSlot;
    // Every watched directory and target folder and every folder above them.
    EntryKeySet m_keptFolders;

    // Reused for every entry, so that a sweep allocates little beyond its log lines.
    std::vector<std::string> m_patterns;
    std::vector<std::string> m_keys;
    std::vector<RuleTarget> m_targets;
    // The entry under way: its folder and name, and its path once made (m_sourceMade).
    const std::string* m_sourceDirectory = nullptr;
    std::string_view m_sourceName;
    mutable std::string m_source;
    mutable bool m_sourceMade = false;
    std::string m_target;
    std::string m_folder; // where the entry under way goes
    // What kinds and ages found per watched directory, kept from one sweep to
    // the next so that a folder at rest costs no look beyond its listing.
public:
    struct EntryMemo {
        std::uint64_t inode = 0;
        bool changedKnown = false;
        std::chrono::nanoseconds changed {0};
        KindVerdicts kinds;
        /** No rule fits it before this (CLOCK_REALTIME); the listing drops it until then. */
        std::chrono::nanoseconds quietUntil {0};
        std::uint32_t sweep = 0;
    };
    /** An entry as the last listing met it, in the listing's order: at rest the next meets it in the same place. */
    struct Seen {
        size_t offset; // of its name in FolderMemo::seenNames
        size_t size;
        std::uint64_t inode;
        std::chrono::nanoseconds quietUntil;
    };
    struct FolderMemo {
        std::vector<std::string> keys;
        std::unordered_map<std::string, EntryMemo, NameHash, std::equal_to<>> entries;
        std::uint32_t sweep = 0;
        std::string seenNames;
        std::vector<Seen> seen;
    };

private:
    std::unordered_map<std::string, FolderMemo> m_memos;
    // The trash for the watched directory under way, found when first needed.
    struct TrashLook;
    std::shared_ptr<TrashLook> m_trash;
    int m_reportedCount = 0;

    RestEnds m_restEnds;
    std::vector<std::string> m_resting;
};
