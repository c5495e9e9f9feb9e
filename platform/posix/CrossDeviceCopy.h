#pragma once

#include "platform/posix/Fd.h"

#include <functional>
#include <sys/types.h>

namespace posix {

enum class CopyEnd { Done, Error, Stopped };

/**
 * Copies the data of in (size bytes from its start) to out, holes left out:
 * sendfile where the two file systems allow it, else read and write.
 * chunkDone() after every chunk; false from it stops the copy. Error: failed
 * says which call.
 */
CopyEnd copyData(int in, int out, off_t size, const std::function<bool()>& chunkDone, CallError& failed);

/**
 * The extended attributes of the user namespace (a browser's origin URL); a
 * file system that refuses them still gets the data.
 */
void copyUserAttributes(int in, int out);

} // namespace posix
