/*
 * Picks the path of the settings file: beside the executable when that folder is writable,
 * otherwise in a per-user configuration folder that is created on the way.
 */
#include "platform/SettingsLocation.h"

#include "platform/PathName.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

std::string changeFileExt(const std::string& path, const std::string& ext)
{
    const std::string name = splitPathName(path).name;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return path + ext;
    // Only a dot in the last component counts: "/opt/a.b/tool" gains ".ini" at its end, while
    // "/opt/tool.bin" becomes "/opt/tool.ini".
    return path.substr(0, path.size() - name.size() + dot) + ext;
}

std::string resolveSettingsPath(const std::string& executablePath)
{
    if (access(splitPathName(executablePath).folder.c_str(), W_OK) == 0)
        return changeFileExt(executablePath, ".ini");

    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::string(home) + "/.config";
    else
        return changeFileExt(executablePath, ".ini");
    // An existing folder makes mkdir fail harmlessly, so the result is not checked.
    mkdir(config.c_str(), 0700);
    const std::string dir = config + "/tavrel";
    mkdir(dir.c_str(), 0700);
    return dir + "/tavrel.ini";
}
