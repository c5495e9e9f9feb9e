// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The desktop's trash as freedesktop.org's Trash standard lays it out: the
// home trash ($XDG_DATA_HOME/Trash) for what lies on its drive, the trash at
// the top of another drive (.Trash/UID when the administrator made a sticky
// .Trash, else .Trash-UID) for what lies there, so that trashing copies only
// where no trash of the entry's own drive can be used. An entry goes in as
// files/NAME with info/NAME.trashinfo beside it, the info written first and
// taken with O_EXCL, so that nothing is ever replaced and a file manager can
// put the entry back.

namespace posix {

struct TrashPlace {
    std::string files; ///< where the entries go
    std::string info;  ///< where their .trashinfo files go
    std::string top;   ///< the drive's top folder (its Path lines are relative to it); empty: the home trash
};

/**
 * The trash for entries of folder: the home trash when it is on folder's
 * drive, else that drive's own trash when it can be made and trusted (a
 * folder of the user's, not a link), else the home trash anyway. Folders are
 * made as needed (0700). Nullopt, with problem set, when no trash can be used
 * (no absolute home, nothing can be made).
 */
std::optional<TrashPlace> trashFor(const std::string& folder, std::string* problem = nullptr);

/**
 * The home trash folder: $XDG_DATA_HOME/Trash, or .local/share/Trash under the
 * home folder (see homeFolder); empty when neither is absolute.
 */
std::string homeTrashFolder();

/**
 * The .trashinfo text for an entry at originalPath trashed at deletion
 * (local time): Path percent-encoded, relative to place.top when there is one.
 */
std::string trashInfoText(const TrashPlace& place, std::string_view originalPath, std::time_t deletion);

/**
 * Claims the first free name for name in the trash: name, then keepBothName(name, 1), ...
 * whose info/NAME.trashinfo did not exist and whose files/NAME does not either; the
 * info file is written with text and synced before this returns. The number
 * taken, or nullopt (errno set) when none could be claimed.
 */
std::optional<unsigned> claimTrashInfo(const TrashPlace& place, std::string_view name, const std::string& text);

/** info/NAME.trashinfo of the entry that took keepBothName(name, number) in place. */
std::string trashInfoPath(const TrashPlace& place, std::string_view name, unsigned number);

} // namespace posix
