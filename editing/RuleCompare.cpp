// SPDX-License-Identifier: GPL-3.0-or-later
#include "editing/RuleCompare.h"

#include <algorithm>

namespace {
int folded(char c)
{
    const int byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
}
} // namespace

int compareRuleText(std::string_view first, std::string_view second)
{
    const size_t common = std::min(first.size(), second.size());
    for (size_t i = 0; i < common; ++i) {
        const int difference = folded(first[i]) - folded(second[i]);
        if (difference != 0)
            return difference;
    }
    // Lengths of real texts fit an int; the sign is all that counts.
    if (first.size() == second.size())
        return 0;
    return first.size() < second.size() ? -1 : 1;
}
