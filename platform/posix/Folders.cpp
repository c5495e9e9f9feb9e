// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

int makeFolders(const std::string& folder)
{
    int problem = 0;
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        // A part that exists may still refuse mkdir with something else than EEXIST
        // (a read-only mount, a folder we may not write): what counts is the end.
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST && problem == 0)
            problem = errno;
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return problem ? problem : errno;
}

std::string homeFolder()
{
    if (const char* env = std::getenv("HOME"); env && *env)
        return env;
    return accountHomeFolder();
}

std::string accountHomeFolder()
{
    const passwd* user = getpwuid(getuid());
    return user && user->pw_dir && user->pw_dir[0] == '/' ? std::string(user->pw_dir) : std::string();
}

std::string xdgBaseFolder(XdgBase base)
{
    struct Place {
        const char* variable;
        const char* underHome;
    };
    static constexpr Place places[] = {
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_STATE_HOME", "/.local/state"},
        {"XDG_CACHE_HOME", "/.cache"},
    };
    const Place& place = places[static_cast<int>(base)];
    if (const char* value = std::getenv(place.variable); value && *value == '/')
        return value;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + place.underHome;
}
