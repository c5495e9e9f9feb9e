// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

/**
 * Makes every missing folder of the path, each private (0700, as the XDG base
 * directories ask, and less the umask). 0 when the path is a folder at the
 * end, whoever made it; otherwise the errno of the first part that could not
 * be made (ENOTDIR where something else stands at the path).
 */
int makeFolders(const std::string& folder);

/** $HOME, or the account's home folder when it is unset or empty; empty when neither is known. */
std::string homeFolder();

/**
 * The home folder that the password database names for the user, whatever
 * $HOME says; empty when there is none or it is not an absolute path.
 */
std::string accountHomeFolder();

/** The per-user base folders of the XDG base directories. */
enum class XdgBase {
    Config, // $XDG_CONFIG_HOME, default ~/.config
    Data,   // $XDG_DATA_HOME, default ~/.local/share
    State,  // $XDG_STATE_HOME, default ~/.local/state
    Cache,  // $XDG_CACHE_HOME, default ~/.cache
};

/**
 * The base folder's variable when it holds an absolute path, else its default
 * under the home folder (a relative or empty value counts as unset); empty
 * when there is neither. Nothing is made.
 */
std::string xdgBaseFolder(XdgBase base);
