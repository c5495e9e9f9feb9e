#pragma once

#include "platform/FileSystem.h"

#include <functional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace posix {
struct CallError;
class AsideFolder;
}

/** FileSystem over POSIX and Linux calls: readdir, renameat2 and file leases. */
class PosixFileSystem final : public FileSystem {
public:
    /**
     * The stages of a move across file systems, in order; a move by link and
     * unlink passes Linked, SourceSetAside and SourceRemoved.
     */
    enum class CopyStage {
        TemporaryCreated,
        DataPartlyCopied,
        DataSynced,
        Linked,
        TemporaryRemoved,
        TargetFolderSynced,
        SourceSetAside,
        SourceRemoved,
        MoveBackChecked, ///< a move back: the entry is set aside and is the one that arrived
    };

    /**
     * What a folder's listing says about downloads in progress, for the moves
     * out of it: browsers and download tools close their partial file for a
     * moment now and then and later rename it by name, so names decide here.
     */
    struct Downloads {
        bool anyPartial = false;                  // a partial download's name is in the folder
        std::vector<std::string_view> aria2Files; // names with an aria2 control file beside them
    };

    /** True for the name of a partial download or of its control file: never moved. */
    static bool isPartialDownloadName(std::string_view name);

    PosixFileSystem();

    std::unique_ptr<DirectorySearch> findFirst(const std::string& pattern) override;
    /** One read of the folder for all patterns. */
    std::unique_ptr<DirectorySearch> findByPatterns(const std::string& folder,
                                                    const std::vector<std::string>& namePatterns) override;
    MoveOutcome renameFile(const std::string& source, const std::string& target, StopFlag stop) override;
    MoveOutcome moveBack(const std::string& current, const std::string& original, const EntryIdentity& expected,
                         StopFlag stop) override;

    /**
     * Moves srcName in the folder srcDir to dstName in dstDir (descriptors).
     * type: the entry's d_type, DT_UNKNOWN when not known. partialDownload:
     * isPartialDownloadName(srcName), as the caller found it. downloads: what
     * the listing of srcDir says (see Downloads). restRule: an entry that has
     * not rested yet is left alone (the sweep's moves; a move taken back need not wait).
     * onClash: see OnClash; every way of a move takes its final name through claimName.
     */
    MoveOutcome moveEntry(int srcDir, const char* srcName, int dstDir, const char* dstName, unsigned char type,
                          bool partialDownload, bool knownFailure, const Downloads& downloads, StopFlag stop,
                          bool restRule = false, OnClash onClash = OnClash::Fail);

    void recover(const std::vector<std::string>& folders) override;

    /**
     * Puts back what a crashed move left set aside in folder (a descriptor)
     * under asideName, when it is ours and its lock is free.
     */
    static void recoverSetAside(int folder, const char* asideName);

    /** Says on the file system's logging category why a move did not go through. */
    static void trace(const MoveOutcome& outcome, const char* source, const char* target);

    /** Tests watch a move across file systems stage by stage (to stop the process there). */
    void setStageHook(std::function<void(CopyStage)> hook) { m_stageHook = std::move(hook); }

    /**
     * Tests take the way of a file system that cannot rename without
     * replacing (link, then unlink) on every file system.
     */
    void setLinkInsteadOfRename(bool on) { m_linkInsteadOfRename = on; }

    /** Tests take the way of a file system that cannot make unnamed files: a named, locked copy. */
    void setWithoutUnnamedFiles(bool on) { m_withoutUnnamedFiles = on; }

    /** Tests slow a copy down by its chunks: the bytes a copy moves between two looks at its lease. */
    void setCopyChunk(off_t bytes) { m_copyChunk = bytes; }

private:
    enum class Removal { Removed, Replaced, Failed };

    MoveOutcome moveFolder(int srcDir, const char* srcName, int dstDir, const char* dstName, bool restRule,
                           OnClash onClash);
    MoveOutcome copyAcross(int srcDir, const char* srcName, int dstDir, const char* dstName, int source,
                           StopFlag stop, OnClash onClash);
    Removal removeIfStillSame(int folder, const char* name, const struct stat& file, bool source,
                              posix::CallError* failed = nullptr, posix::AsideFolder* prepared = nullptr);
    void removeStalePartialCopies(int folder);
    void stage(CopyStage reached) const
    {
        if (m_stageHook)
            m_stageHook(reached);
    }

    std::function<void(CopyStage)> m_stageHook;
    off_t m_copyChunk = off_t(1) << 20;
    std::set<std::pair<dev_t, ino_t>> m_cleanedFolders;
    bool m_linkInsteadOfRename = false;
    bool m_withoutUnnamedFiles = false;
};
