// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/FileSystem.h"
#include "platform/posix/CrossDeviceCopy.h"
#include "platform/posix/Listing.h"
#include "platform/posix/MoveRequest.h"
#include "platform/posix/SetAside.h"
#include "platform/posix/TreeLeases.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <vector>

/**
 * FileSystem over POSIX and Linux calls: readdir, renameat2 and file leases.
 * It sits on the parts below it (Listing, TreeLeases, CrossDeviceCopy,
 * SetAside), which never call back up.
 */
class PosixFileSystem final : public FileSystem {
public:
    using CopyStage = posix::CopyStage;
    using Downloads = posix::Downloads;
    using MoveRequest = posix::MoveRequest;

    /** What folder (a descriptor) allows of the moves out of it. */
    static posix::SourceFolder sourceFolderOf(int folder);

    /** True for the name of a partial download or of its control file: never moved. */
    static bool isPartialDownloadName(std::string_view name) { return posix::isPartialDownloadName(name); }

    PosixFileSystem();

    /** One read of the folder for all patterns. */
    std::unique_ptr<DirectorySearch> findByPatterns(const std::string& folder,
                                                    const std::vector<std::string>& namePatterns) override;
    std::unique_ptr<DirectorySearch> findByPatternsFiltered(const std::string& folder,
                                                            const std::vector<std::string>& namePatterns,
                                                            EntryFilter& filter) override;
    MoveOutcome moveBack(const std::string& current, const std::string& original, const EntryIdentity& expected,
                         StopFlag stop) override;
    void recover(const std::vector<std::string>& folders) override;
    void forgetLooks() override;

    /** What the looks keep of a name in a folder: its device and inode, or path when folder is -1. */
    std::string lookKey(int folder, const char* path, const char* name);
    std::unique_ptr<MoveBackRun> beginMoveBack() override;

    /**
     * Moves one entry (see MoveRequest), never replacing: what FileSystem
     * promises of a move, for the searches and the moves back. Every way of
     * a move takes its final name through claimName.
     */
    MoveOutcome moveEntry(const MoveRequest& move);

    /** Says on the file system's logging category why a move did not go through. */
    static void trace(const MoveOutcome& outcome, const char* source, const char* target);

    /** Tests watch a move across file systems stage by stage (to stop the process there). */
    void setStageHook(posix::StageHook hook) { m_stageHook = std::move(hook); }

    /**
     * Tests take the way of a file system that cannot rename without
     * replacing (link, then unlink) on every file system.
     */
    void setLinkInsteadOfRename(bool on) { m_linkInsteadOfRename = on; }

    /** Tests take the way of a file system that cannot make unnamed files: a named, locked copy. */
    void setWithoutUnnamedFiles(bool on) { m_copyWay.unnamed = !on; }

    /** Tests slow a copy down by its chunks: the bytes a copy moves between two looks at its lease. */
    void setCopyChunk(off_t bytes) { m_copyWay.chunk = bytes; }

    /** Tests make the walk of a folder's tree give up sooner (see TreeLeases::entryBudget). */
    void setWalkBudget(size_t entries) { m_walkBudget = entries; }

private:
    std::unique_ptr<DirectorySearch> search(const std::string& folder, const std::vector<std::string>& namePatterns,
                                            EntryFilter* filter);
    class PosixMoveBackRun;
    /** moveBack between open folders; aside: the locked folder beside current to set the entry aside in. */
    MoveOutcome moveBackBetween(int from, const std::string& currentName, int to, const std::string& originalName,
                                const EntryIdentity& expected, StopFlag stop, posix::AsideFolder& aside);
    MoveOutcome tryMove(const MoveRequest& move);
    MoveOutcome moveFile(const MoveRequest& move);
    MoveOutcome lookedAt(const MoveRequest& move);
    MoveOutcome moveFolder(const MoveRequest& move);
    MoveOutcome removeLinkedSource(const MoveRequest& move, const char* linkedName, posix::CallError& failed,
                                   posix::AsideFolder& aside);

    posix::StageHook m_stageHook;
    posix::CopyWay m_copyWay;
    posix::StaleLeftovers m_leftovers;
    size_t m_walkBudget = posix::TreeLeases::entryBudget;
    bool m_linkInsteadOfRename = false;
    // What the looks since forgetLooks would take and leave, each a folder's key and a name (see lookKey).
    std::unordered_set<std::string> m_lookTaken;
    std::unordered_set<std::string> m_lookLeft;
    std::unordered_map<std::string, std::uint32_t> m_lookFolders;
};
