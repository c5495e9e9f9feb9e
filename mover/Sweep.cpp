#include "mover/Sweep.h"

#include "mover/SweepLog.h"
#include "mover/SweepUndo.h"

#include <cstring>
#include <unordered_map>

Q_LOGGING_CATEGORY(lcSweep, "tavrel.sweep", QtInfoMsg)

using namespace sweeplog;

namespace {

// "a//b/" and "a/b" name one folder: runs of separators become one, none is
// left at the end ("/" becomes empty, the root's own spelling here).
void normalizeInto(std::string_view path, std::string& out)
{
    out.clear();
    for (const char c : path)
        if (c != FileSystem::separator || out.empty() || out.back() != FileSystem::separator)
            out.push_back(c);
    while (!out.empty() && out.back() == FileSystem::separator)
        out.pop_back();
}
} // namespace

Sweep::Sweep(FileSystem& fileSystem, SweepReport& report)
    : m_fileSystem(fileSystem)
    , m_report(report)
{
}

void Sweep::TimerCheck_Timer(const watchedDirectories& directories, bool showMessage, bool showErrorMessage,
                             const std::vector<std::string>* only)
{
    m_restEnds.clear();
    m_resting.clear();
    m_lastWasError = false;
    m_popupRequest = false;
    m_stopped = false;
    m_finishing = false;
    if (m_undo)
        m_undo->beginSweep();
    m_record.clear();
    m_rules = &directories;
    try {
        prepareKeptNames(directories);
        // By index against the current length: the rules are read, never changed, during a sweep.
        for (size_t d = 0; d < directories.size() && !ending(); ++d) {
            // An empty directory would make the pattern name the root folder.
            if (directories[d].directory.empty() || directories[d].folders.empty())
                continue;
            if (only && std::find(only->begin(), only->end(), directories[d].directory) == only->end())
                continue;
            sweepDirectory(d, m_keptNames[m_keptSlot[d]], showMessage, showErrorMessage);
        }
    } catch (...) {
        if (m_undo)
            m_undo->endSweep();
        reportCount();
        throw;
    }
    if (m_undo)
        m_undo->endSweep();
    reportCount();
    if (m_popupRequest && !m_stopped)
        m_report.showMoveMessage();
}

bool Sweep::ending()
{
    if (stopRequested())
        m_stopped = true;
    else if (finishRequested())
        m_finishing = true;
    return m_stopped || m_finishing;
}

// Moving a folder that a rule watches or fills would break that rule: such an
// entry is never moved, whatever rule fits it. Two ways to know one, both
// linear in the number of folders: by name, every entry that a watched
// folder's or target's path goes through (a link on the way included), and
// by device and inode, every such folder and all folders above it, however
// its path is spelled.
void Sweep::prepareKeptNames(const watchedDirectories& directories)
{
    m_keptSlot.assign(directories.size(), 0);
    m_keptNames.clear();
    m_keptFolders.clear();
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> slots;
    std::string normal;
    for (size_t d = 0; d < directories.size(); ++d) {
        if (ending())
            return;
        normalizeInto(directories[d].directory, normal);
        const auto [slot, added] = slots.try_emplace(normal, m_keptNames.size());
        if (added)
            m_keptNames.emplace_back();
        m_keptSlot[d] = slot->second;
    }
    // Many rules share a target: each spelling is looked up once.
    NameSet looked;
    const auto keep = [&](std::string_view path) {
        if (path.empty())
            return;
        normalizeInto(path, normal);
        if (looked.find(normal) != looked.end())
            return;
        looked.insert(normal);
        m_fileSystem.addFolderAndAbove(std::string(path), m_keptFolders);
        const std::string_view whole(normal);
        // "/a/b": the root holds "a", "/a" holds "b".
        for (size_t slash = whole.find(FileSystem::separator); slash != std::string_view::npos;
             slash = whole.find(FileSystem::separator, slash + 1)) {
            const auto slot = slots.find(whole.substr(0, slash));
            if (slot == slots.end())
                continue;
            const std::string_view name = whole.substr(slash + 1, whole.find(FileSystem::separator, slash + 1) - slash - 1);
            NameSet& kept = m_keptNames[slot->second];
            if (!name.empty() && kept.find(name) == kept.end())
                kept.emplace(name);
        }
    };
    for (const watchedDirectory& directory : directories) {
        if (ending())
            return;
        keep(directory.directory);
        for (const moveFolder& rule : directory.folders)
            keep(rule.folder);
    }
}

// One listing of the folder for all its rules: an entry belongs to the first
// rule that fits it, whatever becomes of it there (a failure or a file in use
// waits for its own rule, never goes on to a later one). The listing hands
// the entries rule by rule, so the log keeps the order of the rules.
void Sweep::sweepDirectory(size_t directoryIndex, const NameSet& kept, bool showMessage, bool showErrorMessage)
{
    const watchedDirectory& watched = (*m_rules)[directoryIndex];
    const AnsiString& directory = watched.directory;
    m_patterns.resize(watched.folders.size());
    for (size_t r = 0; r < watched.folders.size(); ++r)
        m_patterns[r].assign("*.").append(watched.folders[r].extension);
    const std::unique_ptr<DirectorySearch> search = m_fileSystem.findByPatterns(directory, m_patterns);
    if (!search) {
        qCDebug(lcSweep, "cannot search %s", directory.c_str());
        return;
    }
    while (search->next()) {
        if (ending())
            return;
        const std::string_view name = search->name();
        if (!kept.empty() && kept.find(name) != kept.end())
            continue;
        // Only a folder can be one of them: a file needs no look.
        if (!m_keptFolders.empty() && search->mayBeFolder()) {
            EntryKey key;
            if (search->key(key) && m_keptFolders.contains(key))
                continue;
        }
        const size_t ruleIndex = search->patternIndex();
        if (ruleIndex >= watched.folders.size())
            continue;
        const moveFolder& rule = watched.folders[ruleIndex];
        m_source.assign(directory).append(1, FileSystem::separator).append(name);
        m_target.assign(rule.folder).append(1, FileSystem::separator).append(name);
        const bool known = IsFailedSource(m_source);
        const MoveOutcome outcome = search->moveTo(rule.folder, known, m_stop, m_onClash);
        // Kept both: where the entry really is, for the identity asked for below.
        if (outcome.result == MoveResult::Moved && outcome.keptBoth != 0)
            m_target.assign(rule.folder).append(1, FileSystem::separator).append(keepBothName(name, outcome.keptBoth));
        finishMove(outcome, known, m_source, m_target, directoryIndex, ruleIndex, name);
        switch (outcome.result) {
        case MoveResult::Moved:
            m_targetFolder = rule.folder;
            m_sourceFolder = directory;
            m_popupRequest = showMessage;
            m_lastWasError = false;
            break;
        case MoveResult::Failed:
            // A known failure tried again changes nothing that the popup shows.
            if (known)
                break;
            m_report.addErrorLine(errorLine(m_source, m_target, outcome));
            m_targetFolder = rule.folder;
            m_sourceFolder = directory;
            m_popupRequest = showErrorMessage;
            m_lastWasError = true;
            break;
        case MoveResult::LeftAlone:
            // Still being written: it moves on a later sweep, without a word now;
            // one that only rests is looked at again as soon as its rest ends.
            if (outcome.restEnds.count() != 0) {
                m_restEnds.add(outcome.restEnds);
                if (std::find(m_resting.begin(), m_resting.end(), directory) == m_resting.end())
                    m_resting.push_back(directory);
            }
            break;
        case MoveResult::Stopped:
            m_stopped = true;
            return;
        }
    }
}

bool Sweep::IsFailedSource(const AnsiString& source) const
{
    return !m_failedIndex.empty() && m_failedIndex.find(source) != m_failedIndex.end();
}

void Sweep::finishMove(const MoveOutcome& outcome, bool knownFailure, const AnsiString& source,
                       const AnsiString& target, size_t directory, size_t rule, std::string_view name)
{
    const MoveResult result = outcome.result;
    traceNotMoved(outcome, knownFailure, source, target);
    if (result == MoveResult::Moved) {
        ++m_movedCount;
        // One record for the log and the undo: its line is made where it is shown.
        SweepRecord& record = m_undo ? m_undo->openRecord() : m_record;
        record.append(*m_rules, directory, rule, name,
                      outcome.arrived.known ? outcome.arrived : m_fileSystem.identify(target), outcome.keptBoth);
        m_report.addMove(record, record.size() - 1);
        // The tray shows the count as each file arrives, also in the middle of a long sweep.
        reportCount();
    } else if (result == MoveResult::Failed && !knownFailure) {
        m_failedIndex.insert(source);
        m_failedSources.push_back(source);
    }
}

void Sweep::reportCount()
{
    if (m_movedCount == m_reportedCount)
        return;
    m_reportedCount = m_movedCount;
    m_report.setMovedCount(m_movedCount);
}

void sweeplog::writeNotMoved(const MoveOutcome& outcome, bool knownFailure, std::string_view source,
                             std::string_view target)
{
    const char* what = "failed";
    if (outcome.result == MoveResult::LeftAlone)
        what = "left alone";
    else if (outcome.result == MoveResult::Stopped)
        what = "stopped";
    else if (knownFailure)
        what = "failed again";
    qCDebug(lcSweep, "%s: %.*s -> %.*s: %s%s%s", what, int(source.size()), source.data(), int(target.size()),
            target.data(), outcome.cause ? outcome.cause : "?", outcome.error ? ": " : "",
            outcome.error ? strerror(outcome.error) : "");
}
