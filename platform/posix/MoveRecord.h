// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a move writes beside the source it set aside before its file takes a
// second name (a copy linked in on another file system, a hard link): a
// kill between that and the removal of the source would else leave the file
// in both places for good. The next start reads it, and finishes the move
// only when the target is still our finished copy of the source.

#include "platform/posix/Fd.h"

#include <optional>
#include <string>
#include <string_view>

namespace posix {

struct MoveRecord {
    std::string sourceName;    ///< in the folder that holds the aside folder (or set aside into it)
    EntryIdentity source;      ///< the source as copied: device, inode, size, modification time
    std::string targetFolder;  ///< its path when the move ran
    EntryKey targetFolderKey;  ///< and its device and inode, so that another folder there since is not it
    std::string targetName;    ///< the final name the move claims
    EntryKey copy;             ///< what the final name holds: the copy, or for a link the source's own inode
};

/** The record's name in an aside folder: of our prefix, so that no source can have it. */
bool isMoveRecordName(std::string_view name);

/**
 * The target side of a record: dstDir's path (from /proc) and its key, and
 * targetName. False when the path cannot be told: the move then goes on
 * without a record, as before there was one.
 */
bool describeTarget(int dstDir, const char* targetName, MoveRecord& record);

/** Writes (or rewrites) the record into the aside folder; false when it cannot. */
bool writeMoveRecord(int aside, const MoveRecord& record);

/** The record in the aside folder; nullopt when there is none or it was cut short. */
std::optional<MoveRecord> readMoveRecord(int aside);

void removeMoveRecord(int aside);

/**
 * True when the record's target name holds the record's copy, whole: its
 * device and inode, and for a copy (another inode) the same size, time and
 * bytes as sourceName in sourceFolder (the caller has checked that this is
 * still the record's source).
 */
bool targetIsFinishedCopy(const MoveRecord& record, int sourceFolder, const char* sourceName);

} // namespace posix
