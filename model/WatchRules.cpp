// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/WatchRules.h"

#include "platform/text/Text.h"

// Looks up directories and rules by linear scan, so a later duplicate stays hidden behind the
// first.
int findDirectory(const watchedDirectories& list, const AnsiString& path)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (samePath(list[i].directory, path))
            return int(i);
    return -1;
}

int findExtension(const moveFolders& list, const AnsiString& extension)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (sameFileType(list[i].extension, extension))
            return int(i);
    // An empty list ends here too; eraseAt needs a real index, never this.
    return -1;
}
