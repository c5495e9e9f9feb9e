// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What only the tests ask of the file system: a search for one pattern, a
// move of one path to another, the newest change in a folder's tree as the
// walk of a folder's move finds it, and a base for fakes that search one
// pattern at a time.

#include "platform/FileSystem.h"
#include "platform/posix/Listing.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/RestRule.h"
#include "platform/posix/TreeLeases.h"
#include "platform/text/PathName.h"
#include "platform/text/Wildcard.h"

#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fstest {

/** A search of one folder for one name pattern: "folder/pattern". */
inline std::unique_ptr<DirectorySearch> findFirst(FileSystem& fs, const std::string& pattern)
{
    const PathName split = splitPathName(pattern);
    return fs.findByPatterns(split.folder, {split.name});
}

/**
 * Moves source to target as a sweep moves an entry (the partial downloads
 * beside it seen), without the rest rule and never keeping both.
 */
inline MoveOutcome renameFile(FileSystem& fileSystem, const std::string& source, const std::string& target,
                              StopFlag stop)
{
    auto& fs = dynamic_cast<PosixFileSystem&>(fileSystem);
    const PathName from = splitPathName(source), to = splitPathName(target);
    const auto movable = [](const std::string& name) {
        return !name.empty() && !posix::isDotName(name) && !posix::isPartialCopy(name)
            && name.find('/') == std::string::npos;
    };
    MoveOutcome outcome;
    if (!movable(from.name) || !movable(to.name)) {
        outcome = posix::notMoved(MoveResult::Failed, "not a name that moves");
    } else {
        const posix::Fd fromDir(open(from.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const posix::CallError fromFailed = posix::lastError("open");
        const posix::Fd toDir(open(to.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fromDir || !toDir) {
            outcome = posix::notMoved(MoveResult::Failed, fromDir ? posix::lastError("open") : fromFailed);
        } else {
            std::optional<posix::Listing> listing;
            if (DIR* dir = posix::openListing(fromDir.get(), ".")) {
                listing.emplace(dir, std::span<const WildcardPattern>());
                closedir(dir);
            }
            outcome = fs.moveEntry({fromDir.get(), from.name.c_str(), toDir.get(), to.name.c_str(), DT_UNKNOWN,
                                    posix::isPartialDownloadName(from.name), false,
                                    listing ? &listing->downloads() : nullptr, stop});
        }
    }
    PosixFileSystem::trace(outcome, source.c_str(), target.c_str());
    return outcome;
}

/**
 * The newest st_ctim of the folder name under at (AT_FDCWD and a path work
 * too) and of every entry of its tree, links not followed, as the leasing
 * walk of a folder's move sees it. Nullopt when the move could not test the
 * tree (a part that cannot be read, nested deeper than 64, a file open for
 * writing).
 */
inline std::optional<WallTime> newestChangeInTree(int at, const char* name)
{
    const int top = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return std::nullopt;
    NewestChange newest;
    posix::TreeLeases leases(posix::leaseBudget(), &newest);
    if (leases.lease(top) != posix::TreeLeases::State::Quiet)
        return std::nullopt;
    return newest.newest();
}

/**
 * A fake file system that searches one pattern at a time (findFirst) and
 * moves one path at a time (renameFile: the system's by default): several
 * patterns are searched one after another, each leaving out what an earlier
 * one fits, and a move back is a move after a look at the entry.
 */
class OnePatternFileSystem : public FileSystem {
public:
    virtual std::unique_ptr<DirectorySearch> findFirst(const std::string& pattern) = 0;
    virtual MoveOutcome renameFile(const std::string& source, const std::string& target, StopFlag stop)
    {
        return fstest::renameFile(FileSystem::system(), source, target, stop);
    }

    std::unique_ptr<DirectorySearch> findByPatterns(const std::string& folder,
                                                    const std::vector<std::string>& namePatterns) override
    {
        std::unique_ptr<DirectorySearch> first;
        if (!namePatterns.empty()) {
            first = findFirst(folder + separator + namePatterns.front());
            if (!first)
                return nullptr;
        }
        return std::make_unique<PerPatternSearch>(*this, folder, namePatterns, std::move(first));
    }

    MoveOutcome moveBack(const std::string& current, const std::string& original, const EntryIdentity& expected,
                         StopFlag stop) override
    {
        if (!sameEntry(expected, identify(current)))
            return posix::notMoved(MoveResult::Failed, "changed since it was moved");
        return renameFile(current, original, stop);
    }

private:
    class PerPatternSearch final : public DirectorySearch {
    public:
        PerPatternSearch(OnePatternFileSystem& fileSystem, std::string folder, const std::vector<std::string>& patterns,
                         std::unique_ptr<DirectorySearch> first)
            : m_fileSystem(fileSystem)
            , m_folder(std::move(folder))
            , m_patterns(patterns)
            , m_inner(std::move(first))
        {
            m_matchers.reserve(m_patterns.size());
            for (const std::string& pattern : m_patterns)
                m_matchers.emplace_back(pattern);
        }

        bool next() override
        {
            while (m_pattern < m_patterns.size()) {
                while (m_inner && m_inner->next())
                    if (!fitsEarlier(m_inner->name()))
                        return true;
                if (++m_pattern < m_patterns.size())
                    m_inner = m_fileSystem.findFirst(m_folder + FileSystem::separator + m_patterns[m_pattern]);
            }
            m_inner.reset();
            return false;
        }

        std::string_view name() const override { return m_inner ? m_inner->name() : std::string_view(); }
        size_t patternIndex() const override { return m_pattern; }

        MoveOutcome moveTo(const std::string& targetFolder, bool knownFailure, StopFlag stop,
                           OnClash onClash) override
        {
            if (!m_inner)
                return MoveOutcome{MoveResult::Failed, {}, 0, "no current entry"};
            return m_inner->moveTo(targetFolder, knownFailure, stop, onClash);
        }

    private:
        bool fitsEarlier(std::string_view name) const
        {
            for (size_t i = 0; i < m_pattern; ++i)
                if (m_matchers[i].matches(name))
                    return true;
            return false;
        }

        OnePatternFileSystem& m_fileSystem;
        std::string m_folder;
        std::vector<std::string> m_patterns;
        std::vector<WildcardPattern> m_matchers;
        std::unique_ptr<DirectorySearch> m_inner;
        size_t m_pattern = 0;
    };
};

} // namespace fstest
