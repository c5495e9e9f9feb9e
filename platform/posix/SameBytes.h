// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <sys/types.h>

namespace posix {

/**
 * True when a and b are two regular files (links not followed) with the same
 * bytes; false for anything else, one file under two names included, and on
 * any error. Reads both at most once, stopping at the first difference.
 */
bool sameBytes(const std::string& a, const std::string& b);

/**
 * True when the first size bytes of the open files a and b are the same
 * (read by position: where either descriptor stands does not matter); false
 * when either ends before size or cannot be read.
 */
bool sameBytes(int a, int b, off_t size);

} // namespace posix
