#pragma once

#include <string>

namespace posix {

/**
 * True when a and b are two regular files (links not followed) with the same
 * bytes; false for anything else, one file under two names included, and on
 * any error. Reads both at most once, stopping at the first difference.
 */
bool sameBytes(const std::string& a, const std::string& b);

} // namespace posix
