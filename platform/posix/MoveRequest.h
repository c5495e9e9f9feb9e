// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What one move of an entry is given, and the stages it reports: shared by
// every part of the POSIX file system that does a piece of a move.

#include "platform/FileSystem.h"

#include <dirent.h>
#include <functional>
#include <string>

namespace posix {

struct Downloads;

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

/** Where tests watch a move stage by stage (to stop the process there); empty: nobody watches. */
using StageHook = std::function<void(CopyStage)>;

inline void reach(const StageHook& hook, CopyStage stage)
{
    if (hook)
        hook(stage);
}

/**
 * What a source folder allows of every move out of it, looked at once per
 * search: a move that cannot be is failed before any work on its entry.
 */
struct SourceFolder {
    int error = 0;                ///< errno that fails any move out of it (EACCES, EROFS); 0: none
    bool othersProtected = false; ///< sticky and someone else's: another user's entry cannot leave it
};

/**
 * One move: srcName in the folder srcDir to dstName in dstDir (descriptors).
 * type: the entry's d_type, DT_UNKNOWN when not known. partialDownload:
 * isPartialDownloadName(srcName), as the caller found it. downloads: what
 * the listing of srcDir says (see Downloads); null: nothing. restRule: an
 * entry that has not rested yet is left alone (the sweep's moves; a move
 * taken back need not wait). knownFailure: see DirectorySearch::moveTo.
 * onClash: see OnClash. sourceFolder: what srcDir allows; null: the move
 * looks itself. lookOnly: every test of the move is made (the
 * leases taken and let go), the name it would take looked up, and nothing is
 * moved: a would-be move gives Moved with keptBoth and no arrival.
 * dstPath: with lookOnly and dstDir -1, the path of a target folder that
 * the move would make first (nothing is there to clash with). lookKeys:
 * with lookOnly, the folders' keys as lookKey gives them, when the caller
 * has them already (target, then source); null: looked up.
 */
struct MoveRequest {
    int srcDir = -1;
    const char* srcName = nullptr;
    int dstDir = -1;
    const char* dstName = nullptr;
    unsigned char type = DT_UNKNOWN;
    bool partialDownload = false;
    bool knownFailure = false;
    const Downloads* downloads = nullptr;
    StopFlag stop = nullptr;
    bool restRule = false;
    OnClash onClash = OnClash::Fail;
    const SourceFolder* sourceFolder = nullptr;
    bool lookOnly = false;
    const char* dstPath = nullptr;
    const std::string* lookKeys = nullptr;
};

} // namespace posix
