// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

/**
 * The order of the rule rows on screen: byte by byte over the shorter text,
 * only a-z folded to A-Z, the first differing pair decides (as unsigned
 * bytes); on a common prefix the shorter text comes first.
 * Negative, 0 or positive as first sorts before, level with or after second.
 */
int compareRuleText(std::string_view first, std::string_view second);
