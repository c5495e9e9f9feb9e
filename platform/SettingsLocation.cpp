#include "platform/SettingsLocation.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

std::string changeFileExt(const std::string& path, const std::string& ext)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ext;
    return path.substr(0, dot) + ext;
}

std::string resolveSettingsPath(const std::string& executablePath)
{
    const size_t slash = executablePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : executablePath.substr(0, slash + 1);
    if (access(folder.c_str(), W_OK) == 0)
        return changeFileExt(executablePath, ".ini");

    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::string(home) + "/.config";
    else
        return changeFileExt(executablePath, ".ini");
    mkdir(config.c_str(), 0700);
    const std::string dir = config + "/tavrel";
    mkdir(dir.c_str(), 0700);
    return dir + "/tavrel.ini";
}
