// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Setting an entry aside into a private folder of ours, so that what a name
// holds is checked where nobody else can swap it; putting back what a crash
// left there, and removing the copies a crash left unfinished.

#include "platform/posix/Fd.h"
#include "platform/posix/MoveRecord.h"
#include "platform/posix/MoveRequest.h"
#include "platform/posix/OurNames.h"

#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace posix {

/**
 * A private folder beside a source, made by us under an unpredictable name
 * and locked (flock) for as long as it is in use: a folder whose lock can be
 * taken lost its owner, and only such a folder of ours is ever taken apart.
 */
class AsideFolder final {
public:
    AsideFolder() = default;
    ~AsideFolder() { release(); }
    AsideFolder(const AsideFolder&) = delete;
    AsideFolder& operator=(const AsideFolder&) = delete;

    /** Makes and locks the folder in parent; false (failed says why) when the folder cannot be changed. */
    bool make(int parent, CallError& failed);
    /** The folder, open for *at calls; -1 before make(). */
    int fd() const { return m_fd.get(); }
    /**
     * Writes (or rewrites) the record of the move that uses this folder,
     * before its file takes a second name (see MoveRecord.h). A crash leaves
     * it for the recovery; release() removes it. False when it cannot be written.
     */
    bool record(const MoveRecord& record);
    /** Removes the folder when empty (its record first), and lets go of the lock. */
    void release();

private:
    int m_parent = -1;
    std::string m_name;
    Fd m_fd;
    bool m_recorded = false;
};

/**
 * Takes the lock of what a crashed move left under name in folder: true when
 * it is ours (owner, name, kind) and nobody holds it any more. lock keeps the
 * lock for the caller.
 */
bool takeOrphan(int folder, const char* name, bool directory, Fd& lock);

/** Renames name in folder into aside under the same name; false (errno set) when it cannot. */
bool takeAside(int folder, const char* name, const AsideFolder& aside);

/**
 * Gives name in from back to the folder to under wanted, or beside it when
 * that name is taken meanwhile: a file we did not copy is never replaced nor
 * deleted. False when it stays in from.
 */
bool putBack(int from, const char* name, int to, std::string_view wanted);

enum class Removal { Removed, Replaced, Failed };

/**
 * Removes name from folder only while it still holds file (device and
 * inode): it is set aside first, checked there, and removed, or put back
 * when it is anything else (Replaced). prepared: an aside folder made
 * beforehand (so that a move learns before any work that it could remove its
 * source); else one is made here. stages: the move's source passes
 * SourceSetAside and SourceRemoved; empty for a copy of ours.
 */
Removal removeIfStillSame(int folder, const char* name, const struct stat& file, CallError& failed,
                          AsideFolder* prepared = nullptr, const StageHook& stages = {});

/**
 * Resolves what a crashed move left in folder under asideName, when it is
 * ours and its lock is free: a move whose record shows that its target holds
 * the finished copy of the source is finished (the source removed);
 * everything else set aside there is put back.
 */
void recoverSetAside(int folder, const char* asideName);

/**
 * What crashed moves left in folders: copies under way whose lock is free
 * are removed (never the only copy), sources set aside are put back. Each
 * folder is looked at once for the object's life: leftovers come from a
 * process that died earlier, or from this one's own crash, which ends it.
 */
class StaleLeftovers final {
public:
    /** Resolves the leftovers in folder (a descriptor that can be listed), the first time it is given. */
    void resolveOnce(int folder);

private:
    std::set<std::pair<dev_t, ino_t>> m_resolved;
};

} // namespace posix
