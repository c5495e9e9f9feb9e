#pragma once

#include "platform/FileSystem.h"

#include <functional>
#include <set>
#include <sys/types.h>
#include <utility>

/** FileSystem over POSIX and Linux calls: readdir, renameat2 and file leases. */
class PosixFileSystem final : public FileSystem {
public:
    /** The stages of a move across file systems, in order. */
    enum class CopyStage {
        TemporaryCreated,
        DataPartlyCopied,
        DataSynced,
        Linked,
        TemporaryRemoved,
        TargetFolderSynced,
        SourceRemoved,
    };

    PosixFileSystem();

    std::unique_ptr<DirectorySearch> findFirst(const std::string& pattern) override;
    bool renameFile(const std::string& source, const std::string& target) override;

    /**
     * Moves srcName in the folder srcDir to dstName in dstDir (descriptors).
     * type: the entry's d_type, DT_UNKNOWN when not known.
     */
    bool moveEntry(int srcDir, const char* srcName, int dstDir, const char* dstName, unsigned char type,
                   bool knownFailure);

    /** Tests watch a move across file systems stage by stage (to stop the process there). */
    void setStageHook(std::function<void(CopyStage)> hook) { m_stageHook = std::move(hook); }

private:
    bool copyAcross(int srcDir, const char* srcName, int dstDir, const char* dstName, int source, bool leased);
    void removeStalePartialCopies(int folder);
    void stage(CopyStage reached) const
    {
        if (m_stageHook)
            m_stageHook(reached);
    }

    std::function<void(CopyStage)> m_stageHook;
    unsigned m_temporaryCounter = 0;
    std::set<std::pair<dev_t, ino_t>> m_cleanedFolders;
};
