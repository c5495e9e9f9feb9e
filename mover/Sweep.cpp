#include "mover/Sweep.h"

#include "mover/SweepLog.h"
#include "mover/SweepUndo.h"

#include <cstring>

Q_LOGGING_CATEGORY(lcSweep, "tavrel.sweep", QtInfoMsg)

using namespace sweeplog;

namespace {

// A path without separators at its end ("/" becomes empty): "a/b/" and "a/b" name one folder.
std::string_view withoutTrailingSeparators(std::string_view path)
{
    while (!path.empty() && path.back() == FileSystem::separator)
        path.remove_suffix(1);
    return path;
}
} // namespace

Sweep::Sweep(FileSystem& fileSystem, SweepReport& report)
    : m_fileSystem(fileSystem)
    , m_report(report)
{
}

void Sweep::TimerCheck_Timer(const watchedDirectories& directories, bool showMessage, bool showErrorMessage)
{
    m_lastWasError = false;
    m_popupRequest = false;
    m_stopped = false;
    m_finishing = false;
    if (m_undo)
        m_undo->beginSweep();
    try {
        prepareKeptNames(directories);
        // By index against the current length: the rules are read, never changed, during a sweep.
        for (size_t d = 0; d < directories.size() && !ending(); ++d) {
            // An empty directory would make the pattern name the root folder.
            if (directories[d].directory.empty())
                continue;
            for (size_t r = 0; r < directories[d].folders.size() && !ending(); ++r)
                sweepRule(directories[d].directory, m_keptNames[d], directories[d].folders[r], showMessage,
                          showErrorMessage);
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
// entry is never moved, whatever rule fits it. Paths compare byte for byte.
void Sweep::prepareKeptNames(const watchedDirectories& directories)
{
    m_keptNames.resize(directories.size());
    for (size_t d = 0; d < directories.size(); ++d) {
        NameSet& kept = m_keptNames[d];
        kept.clear();
        const std::string_view folder = withoutTrailingSeparators(directories[d].directory);
        const auto keep = [&](std::string_view path) {
            path = withoutTrailingSeparators(path);
            if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != FileSystem::separator)
                return;
            path.remove_prefix(folder.size() + 1);
            while (!path.empty() && path.front() == FileSystem::separator)
                path.remove_prefix(1);
            const std::string_view name = path.substr(0, path.find(FileSystem::separator));
            if (!name.empty() && kept.find(name) == kept.end())
                kept.emplace(name);
        };
        for (const watchedDirectory& other : directories) {
            keep(other.directory);
            for (const moveFolder& rule : other.folders)
                keep(rule.folder);
        }
    }
}

void Sweep::sweepRule(const AnsiString& directory, const NameSet& kept, const moveFolder& rule, bool showMessage,
                      bool showErrorMessage)
{
    m_pattern.assign(directory).append(1, FileSystem::separator).append("*.").append(rule.extension);
    const std::unique_ptr<DirectorySearch> search = m_fileSystem.findFirst(m_pattern);
    if (!search) {
        qCDebug(lcSweep, "cannot search %s", m_pattern.c_str());
        return;
    }
    while (search->next()) {
        if (ending())
            return;
        const std::string_view name = search->name();
        if (!kept.empty() && kept.find(name) != kept.end())
            continue;
        m_source.assign(directory).append(1, FileSystem::separator).append(name);
        m_target.assign(rule.folder).append(1, FileSystem::separator).append(name);
        const bool known = IsFailedSource(m_source);
        const MoveOutcome outcome = search->moveTo(rule.folder, known, m_stop, m_onClash);
        // Kept both: the log line and the undo record name where the entry really is.
        if (outcome.result == MoveResult::Moved && outcome.keptBoth != 0)
            m_target.assign(rule.folder).append(1, FileSystem::separator).append(keepBothName(name, outcome.keptBoth));
        finishMove(outcome, known, m_source, m_target);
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
            break; // still being written: it moves on a later sweep, without a word now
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
                       const AnsiString& target)
{
    const MoveResult result = outcome.result;
    traceNotMoved(outcome, knownFailure, source, target);
    if (result == MoveResult::Moved) {
        ++m_movedCount;
        if (m_undo)
            m_undo->recordMove(source, target,
                               outcome.arrived.known ? outcome.arrived : m_fileSystem.identify(target));
        std::string line;
        line.reserve(source.size() + moveArrow.size() + target.size());
        line.append(source).append(moveArrow).append(target);
        m_report.addLogLine(std::move(line));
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
    m_report.setHint(std::to_string(m_movedCount) + " files moved");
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
