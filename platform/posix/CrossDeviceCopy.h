// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/posix/Fd.h"
#include "platform/posix/MoveRequest.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace posix {

class StaleLeftovers;

enum class CopyEnd { Done, Error, Stopped };

/**
 * Copies the data of in (size bytes from its start) to out, holes left out:
 * sendfile where the two file systems allow it, else read and write.
 * chunkDone() after every chunk; false from it stops the copy. Error: failed
 * says which call.
 */
CopyEnd copyData(int in, int out, off_t size, off_t chunk, const std::function<bool()>& chunkDone, CallError& failed);

/**
 * The extended attributes of the user namespace (a browser's origin URL); a
 * file system that refuses them still gets the data.
 */
void copyUserAttributes(int in, int out);

/**
 * The POSIX access list of in, on out (whose mode is already set): access at
 * the copy is never wider than at the source. A source without one leaves
 * none on out (not even one inherited from its folder's default). False
 * (failed says why) when out cannot hold the list the source has.
 */
bool copyAccessList(int in, int out, CallError& failed);

/**
 * A copy being written in a folder: unnamed until linkAs() gives it its
 * final name, or, where the file system cannot make an unnamed file, under a
 * random name of ours, locked while written and removed when it is dropped.
 */
class TemporaryCopy final {
public:
    ~TemporaryCopy();
    TemporaryCopy() = default;
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    /** unnamed false: a named copy even where the file system could make an unnamed one (tests). */
    bool create(int folder, bool unnamed, CallError& failed);
    int fd() const { return m_fd.get(); }
    /** True for a copy under a name (the file system could not make an unnamed one). */
    bool named() const { return !m_name.empty(); }

    /**
     * Gives the whole copy the name dstName in its folder, never replacing an
     * entry: a taken name fails with EEXIST, so that claimName (Fd.h) can go
     * on to the next one. The one call that puts a copy under a final name.
     */
    bool linkAs(const char* dstName, CallError& failed);

private:
    int m_folder = -1;
    Fd m_fd;
    std::string m_name;
};

/** How copies across file systems go: set once by the file system (tests change it). */
struct CopyWay {
    off_t chunk = off_t(1) << 20; ///< the bytes a copy moves between two looks at its lease
    bool unnamed = true;          ///< an unnamed file where the file system can make one, else a named, locked copy
};

/**
 * Moves the regular file move.srcName, open as source under a read lease, to
 * move.dstDir by a copy: into an unnamed file, flushed, linked under its
 * final name (never replacing), the folder flushed, and only then the
 * source removed, and only if its name still holds the file that was
 * copied. A crash at any moment leaves the file whole at the source, the
 * target, or both. leftovers: what crashed copies left in the target folder
 * is resolved first.
 */
MoveOutcome copyAcross(const MoveRequest& move, int source, const CopyWay& way, StaleLeftovers& leftovers,
                       const StageHook& stages);

} // namespace posix
