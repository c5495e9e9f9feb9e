// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/SettingsLocation.h"

#include "platform/posix/Folders.h"
#include "platform/text/PathName.h"

#include <unistd.h>

std::string changeFileExt(const std::string& path, const std::string& ext)
{
    const std::string name = splitPathName(path).name;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return path + ext;
    // The dot counts from the start of the name, so the folder's length is added:
    // "/opt/app/run.bin" keeps 16 - 7 + 3 = 12 characters, "/opt/app/run", before ext.
    return path.substr(0, path.size() - name.size() + dot) + ext;
}

#ifndef TAVREL_INSTALL_BINDIR
#define TAVREL_INSTALL_BINDIR "/usr/local/bin"
#endif

bool isInstalledCopy(const std::string& executablePath)
{
    const std::string folder = splitPathName(executablePath).folder;
    for (const char* bin : {TAVREL_INSTALL_BINDIR, "/usr/bin", "/usr/local/bin"})
        if (folder == bin)
            return true;
    return false;
}

std::string resolveSettingsPath(const std::string& executablePath)
{
    // Root can write into /usr/bin, but an installed copy's settings are the
    // user's, and a file there would outlive the package's removal.
    if (!isInstalledCopy(executablePath) && access(splitPathName(executablePath).folder.c_str(), W_OK) == 0)
        return changeFileExt(executablePath, ".ini");

    const std::string config = xdgBaseFolder(XdgBase::Config);
    if (config.empty())
        return changeFileExt(executablePath, ".ini");
    // A folder that cannot be made shows as the save's failure, with the path.
    const std::string dir = config + "/tavrel";
    makeFolders(dir);
    return dir + "/tavrel.ini";
}
