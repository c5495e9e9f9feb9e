#pragma once

#include "model/WatchRules.h"

#include <string>
#include <unordered_set>

class DirectorySearch;
class FileSystem;

/** Where the sweep reports: the two logs, the tray hint and the popup. */
class SweepReport {
public:
    virtual ~SweepReport() = default;
    /** A move: source + "  >>>  " + target, for the move log. */
    virtual void addLogLine(std::string text) = 0;
    /** A new failure: "error: " + source + "  could not be moved to  " + target, for the error log. */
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
 * in a run and retried in silence on every later sweep.
 */
class Sweep final {
public:
    Sweep(FileSystem& fileSystem, SweepReport& report);

    /** One sweep over the rules; the two switches decide whether the popup is asked for. */
    void TimerCheck_Timer(const watchedDirectories& directories, bool showMessage, bool showErrorMessage);

    /** True when the move of a path equal to source, ignoring letter case, failed before in this run. */
    bool IsFailedSource(const AnsiString& source) const;

    /** Moves source to target: counted and logged when it works, remembered as a failure when not. */
    bool MoveOneFile(const AnsiString& source, const AnsiString& target);

    /** Files moved since the program started. */
    int movedCount() const { return m_movedCount; }
    /** Source paths whose move failed in this run, each once (ignoring letter case), in order. */
    const AnsiStringVector& failedSources() const { return m_failedSources; }
    /** The rule's target folder and the watched directory of the last match handled. */
    const AnsiString& targetFolder() const { return m_targetFolder; }
    const AnsiString& sourceFolder() const { return m_sourceFolder; }
    /** True when the last match of the current or last sweep was a new failure. */
    bool lastWasError() const { return m_lastWasError; }

private:
    bool isFailedKey(const AnsiString& source) const;
    bool finishMove(bool moved, bool knownFailure, const AnsiString& source, const AnsiString& target);
    void sweepRule(const AnsiString& directory, const moveFolder& rule, bool showMessage, bool showErrorMessage);
    void reportCount();

    FileSystem& m_fileSystem;
    SweepReport& m_report;

    int m_movedCount = 0;
    AnsiStringVector m_failedSources;
    // failedSources again, case-folded, so that the question costs no scan of the list.
    std::unordered_set<std::string> m_failedIndex;
    AnsiString m_targetFolder;
    AnsiString m_sourceFolder;
    bool m_lastWasError = false;
    bool m_popupRequest = false;

    // Reused for every entry, so that a sweep allocates little beyond its log lines.
    mutable std::string m_key;
    mutable bool m_keyFresh = false; // m_key holds the folded form of the last path asked about
    std::string m_pattern;
    std::string m_source;
    std::string m_target;
    bool m_sweeping = false;
    int m_reportedCount = 0;
};
