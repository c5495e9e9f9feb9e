// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/Sweep.h"

#include "mover/SweepLog.h"
#include "mover/SweepUndo.h"
#include "platform/posix/SameBytes.h"
#include "platform/posix/Trash.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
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
// What a rule beyond the name asks of the search's current entry, each looked
// up at most once, and what the folder's memo already knows of it.
class SearchFacts final : public EntryFacts {
public:
    SearchFacts(DirectorySearch& search, Sweep::FolderMemo& memo)
        : m_search(search)
        , m_folderMemo(memo)
    {
    }
    std::string_view name() const override { return m_search.name(); }
    bool isFolder() override
    {
        const int listed = m_search.listedAsFolder();
        if (listed >= 0)
            return listed == 1;
        const DirectorySearch::Status* known = status();
        return known && known->folder;
    }
    std::optional<std::chrono::nanoseconds> changed(bool exact) override
    {
        Sweep::EntryMemo& entry = memo();
        if (!exact && entry.changedKnown)
            return entry.changed;
        const DirectorySearch::Status* known = status();
        if (!known)
            return std::nullopt;
        entry.changed = known->changed;
        entry.changedKnown = true;
        return known->changed;
    }
    std::string head(size_t bytes) override { return m_search.head(bytes); }
    KindVerdicts* kindVerdicts() override { return &memo().kinds; }
    Sweep::EntryMemo& memoEntry() { return memo(); }
    const DirectorySearch::Status* status()
    {
        if (!m_asked) {
            m_known = m_search.status(m_status);
            m_asked = true;
        }
        return m_known ? &m_status : nullptr;
    }

private:
    Sweep::EntryMemo& memo()
    {
        if (m_memo)
            return *m_memo;
        const std::string_view name = m_search.name();
        auto found = m_folderMemo.entries.find(name);
        if (found == m_folderMemo.entries.end())
            found = m_folderMemo.entries.emplace(std::string(name), Sweep::EntryMemo{}).first;
        m_memo = &found->second;
        // Another file under the name: what it changed at is its own; its name's kinds stay.
        const std::uint64_t inode = m_search.listedInode();
        if (inode == 0 || m_memo->inode != inode) {
            m_memo->inode = inode;
            m_memo->changedKnown = false;
            m_memo->quietUntil = std::chrono::nanoseconds {0};
        }
        m_memo->sweep = m_folderMemo.sweep;
        return *m_memo;
    }

    DirectorySearch& m_search;
    Sweep::FolderMemo& m_folderMemo;
    Sweep::EntryMemo* m_memo = nullptr;
    DirectorySearch::Status m_status;
    bool m_asked = false;
    bool m_known = false;
};

// What the listing may drop as it reads: a name that an exclusion keeps by its
// name alone, and an entry that the memo says no rule can take yet. At rest
// the folder lists in the same order each time, so the entry is first looked
// for where the last listing had it: no hashing, no walk through the memo.
class QuietFilter final : public FileSystem::EntryFilter {
public:
    QuietFilter(const RuleMatcher& matcher, Sweep::FolderMemo* memo, WallTime now)
        : m_matcher(matcher)
        , m_memo(memo)
        , m_now(now)
    {
    }
    bool keep(std::string_view name, std::uint64_t inode, size_t pattern) override
    {
        if (pattern >= m_matcher.size())
            return true;
        const RuleMatch& rule = m_matcher.rule(pattern);
        if (rule.nameDecides())
            return !rule.exclusion;
        if (!m_memo)
            return true;
        bool known = false;
        std::uint64_t knownInode = 0;
        std::chrono::nanoseconds until {0};
        if (const Sweep::Seen* last = lastAt(name, m_cursor)) {
            ++m_cursor;
            known = true;
            knownInode = last->inode;
            until = last->quietUntil;
        } else if (const Sweep::Seen* after = lastAt(name, m_cursor + 1)) {
            // One entry of the last listing is gone.
            m_cursor += 2;
            known = true;
            knownInode = after->inode;
            until = after->quietUntil;
        } else if (const auto found = m_memo->entries.find(name); found != m_memo->entries.end()) {
            known = true;
            knownInode = found->second.inode;
            until = found->second.quietUntil;
        }
        const bool quiet = known && inode != 0 && knownInode == inode && m_now < until;
        m_seen.push_back({m_names.size(), name.size(), known ? knownInode : 0,
                          known ? until : std::chrono::nanoseconds {0}});
        m_names.append(name);
        if (!quiet)
            m_kept.push_back(m_seen.size() - 1);
        return !quiet;
    }

    /**
     * After the sweep: what it learnt of the entries it was handed becomes
     * the order the next listing is met with; names gone are forgotten once
     * they outnumber those still there.
     */
    void finish()
    {
        if (!m_memo)
            return;
        for (const size_t index : m_kept) {
            Sweep::Seen& seen = m_seen[index];
            const auto found = m_memo->entries.find(std::string_view(m_names).substr(seen.offset, seen.size));
            if (found != m_memo->entries.end()) {
                seen.inode = found->second.inode;
                seen.quietUntil = found->second.quietUntil;
            }
        }
        if (m_memo->entries.size() > 2 * m_seen.size() + 1024) {
            std::remove_reference_t<decltype(m_memo->entries)> still;
            for (const Sweep::Seen& seen : m_seen)
                if (auto node = m_memo->entries.extract(std::string(m_names, seen.offset, seen.size)))
                    still.insert(std::move(node));
            m_memo->entries = std::move(still);
        }
        m_memo->seen = std::move(m_seen);
        m_memo->seenNames = std::move(m_names);
    }

private:
    const Sweep::Seen* lastAt(std::string_view name, size_t index) const
    {
        if (index >= m_memo->seen.size())
            return nullptr;
        const Sweep::Seen& last = m_memo->seen[index];
        return last.size == name.size() && std::memcmp(m_memo->seenNames.data() + last.offset, name.data(), name.size()) == 0
            ? &last
            : nullptr;
    }

    const RuleMatcher& m_matcher;
    Sweep::FolderMemo* m_memo;
    WallTime m_now;
    size_t m_cursor = 0;
    std::string m_names;
    std::vector<Sweep::Seen> m_seen;
    std::vector<size_t> m_kept;
};

// What a look finds a move would do.
MoveOutcome wouldMove()
{
    MoveOutcome outcome;
    outcome.result = MoveResult::Moved;
    return outcome;
}

MoveOutcome failed(const char* cause, int error)
{
    MoveOutcome outcome;
    outcome.result = MoveResult::Failed;
    outcome.cause = cause;
    outcome.error = error;
    return outcome;
}

// The folders of path below base that do not exist yet, made one by one; made lists them, outermost first.
int makeBelow(const std::string& base, const std::string& path, std::vector<std::string>& made)
{
    for (size_t slash = path.find(FileSystem::separator, base.size() == 1 ? 1 : base.size() + 1);;
         slash = path.find(FileSystem::separator, slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0777) == 0)
            made.push_back(part);
        else if (errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            return 0;
    }
}

void removeMade(const std::vector<std::string>& made)
{
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        if (rmdir(folder->c_str()) != 0)
            return;
}

} // namespace

struct Sweep::TrashLook {
    bool looked = false;
    std::optional<posix::TrashPlace> place;
};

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
        for (const moveFolder& rule : directory.folders) {
            const RuleTarget target = readRuleTarget(rule.folder);
            if (target.kind != RuleTarget::Kind::Trash)
                keep(target.base);
        }
    }
}

// The rules of one watched folder, read for a listing: their keys, their
// targets, a fresh look at the trash; the matcher that the keys make.
RuleMatcher Sweep::loadRules(const watchedDirectory& watched)
{
    m_keys.resize(watched.folders.size());
    m_targets.resize(watched.folders.size());
    for (size_t r = 0; r < watched.folders.size(); ++r) {
        m_keys[r] = watched.folders[r].extension;
        m_targets[r] = readRuleTarget(watched.folders[r].folder);
    }
    RuleMatcher matcher(m_keys);
    m_patterns = matcher.namePatterns();
    m_trash = std::make_shared<TrashLook>();
    return matcher;
}

// The folder's memo for this sweep; none where the names alone decide.
Sweep::FolderMemo* Sweep::memoFor(const std::string& directory, bool namesDecide)
{
    if (namesDecide) {
        m_memos.erase(directory);
        return nullptr;
    }
    FolderMemo* memo = &m_memos[directory];
    // Verdicts are per rule: other rules, other verdicts.
    if (memo->keys != m_keys) {
        memo->keys = m_keys;
        memo->entries.clear();
        memo->seen.clear();
        memo->seenNames.clear();
    }
    ++memo->sweep;
    return memo;
}

// What a move tried in directory says to the popup and the rest timer; false once the sweep is stopped.
bool Sweep::noteOutcome(const MoveOutcome& outcome, bool known, const std::string& directory, bool showMessage,
                        bool showErrorMessage)
{
    switch (outcome.result) {
    case MoveResult::Moved:
        m_targetFolder = m_folder;
        m_sourceFolder = directory;
        m_popupRequest = showMessage;
        m_lastWasError = false;
        break;
    case MoveResult::Failed:
        // A known failure tried again changes nothing that the popup shows.
        if (known)
            break;
        m_report.addErrorLine(errorLine(sourcePath(), m_target, outcome));
        m_targetFolder = m_folder;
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
        return false;
    }
    return true;
}

// One listing of the folder for all its rules: an entry belongs to the first
// rule that fits it, whatever becomes of it there (a failure or a file in use
// waits for its own rule, never goes on to a later one). The listing hands
// the entries rule by rule, so the log keeps the order of the rules.
void Sweep::sweepDirectory(size_t directoryIndex, const NameSet& kept, bool showMessage, bool showErrorMessage)
{
    const watchedDirectory& watched = (*m_rules)[directoryIndex];
    const AnsiString& directory = watched.directory;
    const RuleMatcher matcher = loadRules(watched);
    const bool namesDecide = matcher.namesDecide();
    const WallTime now = namesDecide ? WallTime {} : RestClock::now();
    FolderMemo* const memo = memoFor(directory, namesDecide);
    QuietFilter filter(matcher, memo, now);
    const std::unique_ptr<DirectorySearch> search = !namesDecide || matcher.hasNameExclusion()
        ? m_fileSystem.findByPatternsFiltered(directory, m_patterns, filter)
        : m_fileSystem.findByPatterns(directory, m_patterns);
    if (!search) {
        qCDebug(lcSweep, "cannot search %s", directory.c_str());
        return;
    }
    while (search->next()) {
        if (ending())
            return;
        const std::string_view name = search->name();
        Decision decision = decide(*search, watched, kept, matcher, memo, now, false);
        if (decision.verdict != Decision::Tried)
            continue;
        const size_t ruleIndex = decision.ruleIndex;
        const bool known = decision.knownFailure;
        SweepRecord::Placement& placement = decision.placement;
        const MoveOutcome& outcome = decision.outcome;
        finishMove(outcome, known, m_target, directoryIndex, ruleIndex, name,
                   decision.placed ? &placement : nullptr);
        if (!noteOutcome(outcome, known, directory, showMessage, showErrorMessage))
            return;
    }
    filter.finish();
}

// lookOnly: what the move would be, nothing made, claimed or moved (see DirectorySearch::lookAt).
// The date's folders below the rule's base for the search's current entry,
// made unless lookOnly (m_folder and m_target say where). An outcome when
// the entry goes no further: a failure, or a folder that a look finds missing.
std::optional<MoveOutcome> Sweep::placeInDateFolder(DirectorySearch& search, const moveFolder& rule,
                                                    const RuleTarget& target, std::string_view name,
                                                    SweepRecord::Placement& placement, bool lookOnly,
                                                    bool& madeFirst)
{
    DirectorySearch::Status status;
    if (!search.status(status)) {
        m_target.assign(rule.folder).append(1, FileSystem::separator).append(name);
        return failed("lstat", errno);
    }
    m_folder = expandDateFolders(rule.folder, status.modifiedSeconds);
    m_target.assign(m_folder).append(1, FileSystem::separator).append(name);
    // The base is the user's to make, as any rule's folder; below it the date's folders are ours.
    struct stat base {};
    if (target.base.empty() || stat(target.base.c_str(), &base) != 0 || !S_ISDIR(base.st_mode))
        return failed("open", ENOENT);
    if (lookOnly) {
        // A date folder not made yet would be made for it: nothing there but what earlier entries would take.
        struct stat dated {};
        madeFirst = stat(m_folder.c_str(), &dated) != 0;
        return std::nullopt;
    }
    if (const int error = makeBelow(target.base, m_folder, placement.madeFolders); error != 0) {
        removeMade(placement.madeFolders);
        return failed("mkdir", error);
    }
    return std::nullopt;
}

// The entry is a copy of what stands at m_target: it goes to the trash
// instead, and the error line of a failure still names the rule's target.
MoveOutcome Sweep::trashDuplicate(DirectorySearch& search, const std::string& directory, std::string_view name,
                                  bool known, SweepRecord::Placement& placement, bool lookOnly)
{
    const std::string duplicate = m_target;
    const std::string folder = m_folder;
    removeMade(placement.madeFolders);
    placement = {};
    placement.note.append("  (identical to ").append(duplicate).append(")");
    if (lookOnly) {
        m_target.assign("the trash");
        return wouldMove();
    }
    const MoveOutcome outcome = moveToTrash(search, directory, name, known, placement);
    if (outcome.result != MoveResult::Moved) {
        m_target = duplicate;
        m_folder = folder;
    }
    return outcome;
}

MoveOutcome Sweep::place(DirectorySearch& search, const std::string& directory, const moveFolder& rule,
                         const RuleTarget& target, std::string_view name, bool known,
                         SweepRecord::Placement& placement, bool& placed, bool lookOnly)
{
    placed = false;
    if (target.kind == RuleTarget::Kind::Trash) {
        // Named in an error line as what the value says, until the trash is found.
        m_folder = rule.folder;
        m_target.assign(rule.folder);
        placed = true;
        if (lookOnly) {
            m_target.assign("the trash");
            return wouldMove();
        }
        return moveToTrash(search, directory, name, known, placement);
    }
    m_folder = rule.folder;
    bool madeFirst = false;
    if (target.kind == RuleTarget::Kind::DateFolders) {
        if (std::optional<MoveOutcome> ended =
                placeInDateFolder(search, rule, target, name, placement, lookOnly, madeFirst))
            return *ended;
        placed = true;
    } else {
        m_target.assign(rule.folder).append(1, FileSystem::separator).append(name);
    }
    if (identicalAtTarget()) {
        placed = true;
        return trashDuplicate(search, directory, name, known, placement, lookOnly);
    }
    const MoveOutcome outcome =
        lookOnly ? search.lookAt(m_folder, known, m_onClash, madeFirst)
                 : search.moveTo(m_folder, known, m_stop, m_onClash);
    if (lookOnly) {
        placed = false;
        m_target.assign(m_folder).append(1, FileSystem::separator).append(keepBothName(name, outcome.keptBoth));
        return outcome;
    }
    if (outcome.result == MoveResult::Moved && outcome.keptBoth != 0)
        m_target.assign(m_folder).append(1, FileSystem::separator).append(keepBothName(name, outcome.keptBoth));
    if (placed) {
        if (outcome.result != MoveResult::Moved) {
            // Nothing half-done: folders made for an entry that did not come go again.
            removeMade(placement.madeFolders);
            placed = false;
        } else {
            placement.folder = m_folder;
            placement.name = keepBothName(name, outcome.keptBoth);
        }
    }
    return outcome;
}

MoveOutcome Sweep::moveToTrash(DirectorySearch& search, const std::string& directory, std::string_view name,
                               bool known, SweepRecord::Placement& placement)
{
    TrashLook& trash = *m_trash;
    if (!trash.looked) {
        trash.looked = true;
        std::string problem;
        trash.place = posix::trashFor(directory, &problem);
        if (!trash.place)
            qCDebug(lcSweep, "no trash for %s: %s", directory.c_str(), problem.c_str());
    }
    if (!trash.place)
        return failed("the trash cannot be used", 0);
    m_folder = trash.place->files;
    m_target.assign(m_folder).append(1, FileSystem::separator).append(name);
    const std::optional<unsigned> number =
        posix::claimTrashInfo(*trash.place, name, posix::trashInfoText(*trash.place, sourcePath(), std::time(nullptr)));
    if (!number)
        return failed("the trash cannot be used", 0);
    const std::string trashName = keepBothName(name, *number);
    const std::string info = posix::trashInfoPath(*trash.place, name, *number);
    const MoveOutcome outcome = search.moveToName(trash.place->files, trashName, known, m_stop, OnClash::Fail);
    if (outcome.result != MoveResult::Moved) {
        unlink(info.c_str());
        return outcome;
    }
    m_folder = trash.place->files;
    m_target.assign(m_folder).append(1, FileSystem::separator).append(trashName);
    placement.folder = m_folder;
    placement.name = trashName;
    placement.trashInfo = info;
    return outcome;
}

bool Sweep::identicalAtTarget() const
{
    if (!m_dropDuplicates)
        return false;
    struct stat taken {};
    return lstat(m_target.c_str(), &taken) == 0 && S_ISREG(taken.st_mode) && posix::sameBytes(sourcePath(), m_target);
}

// The one place that decides what becomes of an entry: the sweep moves it
// here, the preview only looks (lookOnly), by the same tests in the same order.
Sweep::Decision Sweep::decide(DirectorySearch& search, const watchedDirectory& watched, const NameSet& kept,
                              const RuleMatcher& matcher, FolderMemo* memo, WallTime now, bool lookOnly)
{
    Decision decision;
    const std::string_view name = search.name();
    if (!kept.empty() && kept.find(name) != kept.end()) {
        decision.verdict = Decision::Kept;
        return decision;
    }
    // Only a folder can be one of them: a file needs no look.
    if (!m_keptFolders.empty() && search.mayBeFolder()) {
        EntryKey key;
        if (search.key(key) && m_keptFolders.contains(key)) {
            decision.verdict = Decision::Kept;
            return decision;
        }
    }
    size_t ruleIndex = search.patternIndex();
    if (ruleIndex >= watched.folders.size())
        return decision;
    // A kind or an age decides beyond the name; what fails them goes on to the later rules.
    if (memo) {
        SearchFacts facts(search, *memo);
        const size_t first = ruleIndex;
        ruleIndex = matcher.ruleForNameFitting(facts, ruleIndex, now);
        if (ruleIndex >= watched.folders.size()) {
            // None fits yet: until one may, the listing need not keep it.
            if (!lookOnly)
                facts.memoEntry().quietUntil = matcher.quietUntil(facts, first);
            return decision;
        }
    }
    // An exclusion owns what it matches, and leaves it where it is.
    if (matcher.rule(ruleIndex).exclusion) {
        decision.verdict = Decision::Excluded;
        return decision;
    }
    decision.verdict = Decision::Tried;
    decision.ruleIndex = ruleIndex;
    const moveFolder& rule = watched.folders[ruleIndex];
    m_sourceDirectory = &watched.directory;
    m_sourceName = name;
    m_sourceMade = false;
    decision.knownFailure = !m_failedIndex.empty() && IsFailedSource(sourcePath());
    decision.outcome = place(search, watched.directory, rule, m_targets[ruleIndex], name, decision.knownFailure,
                             decision.placement, decision.placed, lookOnly);
    return decision;
}

void Sweep::preview(const watchedDirectories& directories, std::vector<PreviewLine>& lines, WallTime now)
{
    m_rules = &directories;
    prepareKeptNames(directories);
    // Each entry sees the names the entries before it would take, as in the sweep.
    struct Looks {
        FileSystem& fileSystem;
        explicit Looks(FileSystem& fs) : fileSystem(fs) { fileSystem.forgetLooks(); }
        ~Looks() { fileSystem.forgetLooks(); }
    } looks(m_fileSystem);
    std::unordered_set<std::string, NameHash, std::equal_to<>> seen;
    for (size_t d = 0; d < directories.size() && !stopRequested(); ++d) {
        const watchedDirectory& watched = directories[d];
        if (watched.directory.empty() || watched.folders.empty())
            continue;
        const auto stays = [&](std::string entry, std::string_view reason) {
            lines.push_back({std::move(entry), std::string("stays: ").append(reason)});
        };
        const RuleMatcher matcher = loadRules(watched);
        // A memo of its own: what the preview finds changes nothing the next sweep knows.
        FolderMemo memo;
        memo.keys = m_keys;
        const bool namesDecide = matcher.namesDecide();
        const std::unique_ptr<DirectorySearch> search = m_fileSystem.findByPatterns(watched.directory, m_patterns);
        if (!search) {
            stays(watched.directory, reason::folderMissing);
            continue;
        }
        seen.clear();
        while (search->next() && !stopRequested()) {
            const std::string_view name = search->name();
            seen.emplace(name);
            const Decision decision = decide(*search, watched, m_keptNames[m_keptSlot[d]], matcher,
                                             namesDecide ? nullptr : &memo, now, true);
            std::string entry = std::string(watched.directory).append(1, FileSystem::separator).append(name);
            switch (decision.verdict) {
            case Decision::Kept:
                stays(std::move(entry), "it holds a watched or target folder");
                break;
            case Decision::NoRule:
                stays(std::move(entry), "no rule");
                break;
            case Decision::Excluded:
                stays(std::move(entry), "an exclusion");
                break;
            case Decision::Tried:
                if (decision.outcome.result == MoveResult::Moved) {
                    std::string text = "would move ";
                    text.append(entry).append(moveArrow).append(m_target);
                    if (decision.placed)
                        text.append(decision.placement.note);
                    lines.push_back({std::move(entry), std::move(text)});
                } else {
                    stays(std::move(entry), stayReason(decision.outcome, now));
                }
                break;
            }
        }
        // What no rule fits never comes out of the rules' search: a listing of everything finds it.
        if (const std::unique_ptr<DirectorySearch> all = m_fileSystem.findByPatterns(watched.directory, {"*"}))
            while (all->next() && !stopRequested())
                if (seen.find(all->name()) == seen.end())
                    stays(std::string(watched.directory).append(1, FileSystem::separator).append(all->name()),
                          "no rule");
    }
    m_rules = nullptr;
}

std::string sweeplog::stayReason(const MoveOutcome& outcome, WallTime now)
{
    if (outcome.result == MoveResult::LeftAlone) {
        const std::string_view cause = outcome.cause ? outcome.cause : "";
        if (outcome.restEnds.count() != 0) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(WallTime(outcome.restEnds) - now).count();
            const std::string seconds = std::to_string(std::max<long long>(left, 1)) + " s more";
            // Arrived whole, it only rests; written in place, it waits until it has been quiet long enough.
            if (cause.rfind("resting: arrived whole", 0) == 0 || cause.rfind("resting: ", 0) != 0)
                return "resting for " + seconds;
            return "waiting for quiet, " + seconds;
        }
        if (cause == "partial download" || cause == "placeholder of a download"
            || cause.rfind("held by its marker", 0) == 0)
            return "a partial download";
        return std::string(reason::inUse);
    }
    return std::string(notMovedReason(outcome));
}

bool Sweep::IsFailedSource(const AnsiString& source) const
{
    return !m_failedIndex.empty() && m_failedIndex.find(source) != m_failedIndex.end();
}

const std::string& Sweep::sourcePath() const
{
    if (!m_sourceMade && m_sourceDirectory) {
        m_source.assign(*m_sourceDirectory).append(1, FileSystem::separator).append(m_sourceName);
        m_sourceMade = true;
    }
    return m_source;
}

void Sweep::finishMove(const MoveOutcome& outcome, bool knownFailure, const AnsiString& target, size_t directory,
                       size_t rule, std::string_view name, SweepRecord::Placement* placement)
{
    const MoveResult result = outcome.result;
    if (result != MoveResult::Moved)
        traceNotMoved(outcome, knownFailure, sourcePath(), target);
    if (result == MoveResult::Moved) {
        ++m_movedCount;
        // One record for the log and the undo: its line is made where it is shown.
        SweepRecord& record = m_undo ? m_undo->openRecord() : m_record;
        record.append(*m_rules, directory, rule, name,
                      outcome.arrived.known ? outcome.arrived : m_fileSystem.identify(target), outcome.keptBoth,
                      placement);
        m_report.addMove(record, record.size() - 1);
        // The tray shows the count as each file arrives, also in the middle of a long sweep.
        reportCount();
    } else if (result == MoveResult::Failed && !knownFailure) {
        m_failedIndex.insert(sourcePath());
        m_failedSources.push_back(sourcePath());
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
