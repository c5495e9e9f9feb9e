// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The hidden names the mover makes itself (see partialCopyPrefix), and how
// their leftovers are told from anyone else's.

#include <cerrno>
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

} // namespace posix
