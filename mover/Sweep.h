#pragma once

#include "model/WatchRules.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class SweepUndo;

/** Where the sweep reports: the two logs, the tray hint and the popup. */
class SweepReport {
public:
    virtual ~SweepReport() = default;
    /** A move: source + "  >>>  " + target, for the move log. */
    virtual void addLogLine(std::string text) = 0;
    /**
     * A new failure: "error: " + source + "  could not be moved to  " + target
     * + "  (" + why + ")", for the error log (see sweeplog::notMovedReason).
     */
    virtual void addErrorLine(std::string text) = 0;
    /** The tray hint: the count of moved files + " files moved". */
    virtual void setHint(const std::string& hint) = 0;
    /** The end of a sweep whose last match asks for the popup. */
    virtual void showMoveMessage() = 0;
};

/**
 * The sweep: on every tick every entry of every watched directory that fits
 * a rule moves to the rule's target folder, in the order of the rules. Each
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

    /** One sweep over the rules; the two switches decide whether the popup is asked for. */
    void TimerCheck_Timer(const watchedDirectories& directories, bool showMessage, bool showErrorMessage);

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

    void finishMove(const MoveOutcome& outcome, bool knownFailure, const AnsiString& source, const AnsiString& target);
    void sweepRule(const AnsiString& directory, const NameSet& kept, const moveFolder& rule, bool showMessage,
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

    // Per watched directory of the sweep: the names of its entries that are
    // watched directories or target folders themselves, or hold one.
    std::vector<NameSet> m_keptNames;

    // Reused for every entry, so that a sweep allocates little beyond its log lines.
    std::string m_pattern;
    std::string m_source;
    std::string m_target;
    int m_reportedCount = 0;
};
