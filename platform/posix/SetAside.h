#pragma once

#include "platform/posix/Fd.h"

#include <string>
#include <string_view>

namespace posix {

/** A name we make: the hidden prefix, "aside-" for a set-aside folder, then 16 random hex digits. */
std::string makeOurName(bool aside);
/** True for the name of a folder we make to set a source aside. */
bool isAsideName(std::string_view name);
/** True for the name of a copy under way on a file system without unnamed files. */
bool isTemporaryName(std::string_view name);

/**
 * errno of a flock that the file system cannot do (a network file system that
 * locks only descriptors open for writing): the entry is used unlocked, and a
 * leftover of it counts as one whose owner is gone (one program runs at once).
 */
inline bool cannotLock(int error)
{
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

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
    /** Removes the folder when empty, and lets go of the lock. */
    void release();

private:
    int m_parent = -1;
    std::string m_name;
    Fd m_fd;
};

/**
 * Takes the lock of what a crashed move left under name in folder: true when
 * it is ours (owner, name, kind) and nobody holds it any more. lock keeps the
 * lock for the caller.
 */
bool takeOrphan(int folder, const char* name, bool directory, Fd& lock);

} // namespace posix
