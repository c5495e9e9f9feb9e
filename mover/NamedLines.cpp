// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/NamedLines.h"

// Both i and the line's frame must be valid indexes, and the characters behind name still alive.
void NamedLines::appendText(size_t i, std::string& out) const
{
    const Line& line = lines[i];
    const Frame& frame = frames[line.frame];
    out.append(frame.head).append(line.name).append(frame.middle);
    out.append(line.target.empty() ? line.name : std::string_view(line.target));
}
