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
    MoveOutcome renameFile(const std::string& source, const std::string& target, StopFlag stop) override;

    /**
     * Moves srcName in the folder srcDir to dstName in dstDir (descriptors).
     * type: the entry's d_type, DT_UNKNOWN when not known. downloads: what
     * the listing of srcDir says (see Downloads). onClash: see OnClash;
     * every way of a move takes its final name through claimName.
     */
    MoveOutcome moveEntry(int srcDir, const char* srcName, int dstDir, const char* dstName, unsigned char type,
                          bool knownFailure, const Downloads& downloads, StopFlag stop,
                          OnClash onClash = OnClash::Fail);

    /**
     * Puts back what a crashed move left set aside in folder (a descriptor)
     * under asideName, when its writer is no longer running.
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

private:
    enum class Removal { Removed, Replaced, Failed };

    MoveOutcome moveFolder(int srcDir, const char* srcName, int dstDir, const char* dstName, OnClash onClash);
    MoveOutcome copyAcross(int srcDir, const char* srcName, int dstDir, const char* dstName, int source,
                           StopFlag stop, OnClash onClash);
    Removal removeIfStillSame(int folder, const char* name, const struct stat& file, bool source,
                              posix::CallError* failed = nullptr);
    void removeStalePartialCopies(int folder);
    void stage(CopyStage reached) const
    {
        if (m_stageHook)
            m_stageHook(reached);
    }

    std::function<void(CopyStage)> m_stageHook;
    unsigned m_temporaryCounter = 0;
    std::set<std::pair<dev_t, ino_t>> m_cleanedFolders;
    bool m_linkInsteadOfRename = false;
};
