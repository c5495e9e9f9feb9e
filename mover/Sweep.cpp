#include "mover/Sweep.h"

#include "platform/FileSystem.h"
#include "platform/Wildcard.h"

namespace {
constexpr std::string_view moveArrow = "  >>>  ";
constexpr std::string_view errorStart = "error: ";
constexpr std::string_view errorMiddle = "  could not be moved to  ";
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
    m_sweeping = true;
    try {
        // By index against the current length: the rules are read, never changed, during a sweep.
        for (size_t d = 0; d < directories.size(); ++d) {
            // An empty directory would make the pattern name the root folder.
            if (directories[d].directory.empty())
                continue;
            for (size_t r = 0; r < directories[d].folders.size(); ++r)
                sweepRule(directories[d].directory, directories[d].folders[r], showMessage, showErrorMessage);
        }
    } catch (...) {
        m_sweeping = false;
        reportCount();
        throw;
    }
    m_sweeping = false;
    reportCount();
    if (m_popupRequest)
        m_report.showMoveMessage();
}

void Sweep::sweepRule(const AnsiString& directory, const moveFolder& rule, bool showMessage, bool showErrorMessage)
{
    m_pattern.assign(directory).append(1, FileSystem::separator).append("*.").append(rule.extension);
    const std::unique_ptr<DirectorySearch> search = m_fileSystem.findFirst(m_pattern);
    if (!search)
        return;
    while (search->next()) {
        const std::string_view name = search->name();
        m_source.assign(directory).append(1, FileSystem::separator).append(name);
        m_target.assign(rule.folder).append(1, FileSystem::separator).append(name);
        m_targetFolder = rule.folder;
        m_sourceFolder = directory;
        const bool known = IsFailedSource(m_source);
        const bool moved = finishMove(search->moveTo(rule.folder, known), known, m_source, m_target);
        if (moved) {
            m_popupRequest = showMessage;
            m_lastWasError = false;
        } else if (!known) {
            std::string line;
            line.reserve(errorStart.size() + m_source.size() + errorMiddle.size() + m_target.size());
            line.append(errorStart).append(m_source).append(errorMiddle).append(m_target);
            m_report.addErrorLine(std::move(line));
            m_popupRequest = showErrorMessage;
            m_lastWasError = true;
        } else {
            m_popupRequest = false;
            m_lastWasError = false;
        }
    }
}

bool Sweep::IsFailedSource(const AnsiString& source) const
{
    m_keyFresh = false;
    if (m_failedIndex.empty())
        return false; // the usual first sweep: nothing to fold
    return isFailedKey(source);
}

bool Sweep::isFailedKey(const AnsiString& source) const
{
    m_key.clear();
    appendFoldedCase(source, m_key);
    m_keyFresh = true;
    return m_failedIndex.find(m_key) != m_failedIndex.end();
}

bool Sweep::MoveOneFile(const AnsiString& source, const AnsiString& target)
{
    return finishMove(m_fileSystem.renameFile(source, target), IsFailedSource(source), source, target);
}

bool Sweep::finishMove(bool moved, bool knownFailure, const AnsiString& source, const AnsiString& target)
{
    if (moved) {
        ++m_movedCount;
        std::string line;
        line.reserve(source.size() + moveArrow.size() + target.size());
        line.append(source).append(moveArrow).append(target);
        m_report.addLogLine(std::move(line));
        // Within a sweep nothing can be seen before it ends: the hint is written once, at its end.
        if (!m_sweeping)
            reportCount();
        return true;
    }
    if (!knownFailure) {
        if (!m_keyFresh)
            isFailedKey(source); // fold it now
        m_failedIndex.insert(m_key);
        m_failedSources.push_back(source);
    }
    return false;
}

void Sweep::reportCount()
{
    if (m_movedCount == m_reportedCount)
        return;
    m_reportedCount = m_movedCount;
    m_report.setHint(std::to_string(m_movedCount) + " files moved");
}
