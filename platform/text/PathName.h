// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

/** A path split at its last separator. */
struct PathName {
    std::string folder; // "." for a bare name, "/" for a name right under the root
    std::string name;   // empty when the path ends in a separator
};

inline PathName splitPathName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {".", std::string(path)};
    return {std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash)), std::string(path.substr(slash + 1))};
}
