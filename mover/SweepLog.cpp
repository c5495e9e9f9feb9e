// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/SweepLog.h"

#include <cerrno>
#include <cstring>

namespace sweeplog {

std::string_view notMovedReason(const MoveOutcome& outcome)
{
    const std::string_view cause = outcome.cause ? outcome.cause : "";
    // Only an undo reports an entry left alone: a writer holds it.
    if (outcome.result == MoveResult::LeftAlone)
        return reason::inUse;
    // Whether a writer holds the file can only be told with a lease; refused, nothing tells.
    if (cause == "F_SETLEASE" || cause == "no lease" || cause == "tree too deep")
        return reason::cannotCheck;
    // A tree with more files than may be held open at once, or than one walk looks at.
    if (cause == "too many files to lease" || cause == "too many entries to walk" || outcome.error == EMFILE
        || outcome.error == ENFILE)
        return reason::tooManyFiles;
    if (cause == alreadyInTarget)
        return reason::alreadyThere;
    if (cause == targetFolderGone)
        return reason::folderMissing;
    if (cause == "folder across file systems" || cause == "not a regular file" || cause == "no longer a folder"
        || cause == "not a name that moves")
        return reason::notMovable;
    switch (outcome.error) {
    case 0:
        return cause.empty() ? std::string_view("unknown") : cause;
    case EEXIST:
    case ENOTEMPTY:
        return reason::nameTaken;
    case ENOSPC:
    case EDQUOT:
        return reason::noRoom;
    case EACCES:
    case EPERM:
        return reason::noPermission;
    case EXDEV:
        // A regular file is copied across; what still meets this is a link, a FIFO, a socket or a device.
        return reason::notMovable;
    case ENOENT:
    case ENOTDIR:
        // Only opening a folder says the folder itself is not there; a later call may have lost the entry.
        if (cause == "open")
            return reason::folderMissing;
        break;
    default:
        break;
    }
    const char* text = strerrordesc_np(outcome.error); // not strerror: the worker thread shares no buffer
    return text ? std::string_view(text) : std::string_view("unknown error");
}

std::string errorLine(std::string_view source, std::string_view target, const MoveOutcome& outcome)
{
    const std::string_view why = notMovedReason(outcome);
    std::string line;
    line.reserve(errorStart.size() + source.size() + errorMiddle.size() + target.size() + reasonStart.size()
                 + why.size() + reasonEnd.size());
    line.append(errorStart).append(source).append(errorMiddle).append(target);
    line.append(reasonStart).append(why).append(reasonEnd);
    return line;
}

} // namespace sweeplog
