// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/Trash.h"

#include "platform/FileSystem.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/Fd.h"
#include "platform/posix/Folders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

constexpr std::string_view infoSuffix = ".trashinfo";

// A folder of the user's own, made when missing, never reached through a link.
bool ownFolder(const std::string& path)
{
    // An existing entry passes here whatever it is; the lstat below decides whether it is a folder
    // of ours.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        // lstat succeeded, so errno says nothing about this refusal and is set by hand.
        errno = EACCES;
        return false;
    }
    return true;
}

bool filesAndInfo(TrashPlace& place, const std::string& trash)
{
    place.files = trash + "/files";
    place.info = trash + "/info";
    return ownFolder(place.files) && ownFolder(place.info);
}

std::optional<TrashPlace> homeTrash(std::string* problem)
{
    const std::string trash = homeTrashFolder();
    TrashPlace place;
    if (trash.empty()) {
        if (problem)
            *problem = "no home folder for the trash";
        return std::nullopt;
    }
    // Made first: a trash that is not there yet is no reason to fail.
    if (makeFolders(trash) != 0 || !ownFolder(trash) || !filesAndInfo(place, trash)) {
        if (problem)
            *problem = "cannot make the trash " + trash;
        return std::nullopt;
    }
    return place;
}

// The top folder of the drive that holds folder: the highest folder above it on the same device.
std::string topOfDrive(const std::string& folder, dev_t device)
{
    // Links are resolved first, so that cutting off the last part of the path gives the real
    // parent. For /mnt/usb/a with only /mnt/usb and below on the device, the climb goes from a to
    // /mnt/usb and stops there, because /mnt reports another device.
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved))
        return {};
    std::string top = resolved;
    while (top != "/") {
        const size_t slash = top.rfind('/');
        // For a folder directly under the root the cut would leave an empty string, so the root is
        // spelled out.
        const std::string parent = slash == 0 ? std::string("/") : top.substr(0, slash);
        struct stat st {};
        if (stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

std::optional<TrashPlace> driveTrash(const std::string& top)
{
    const std::string uid = std::to_string(geteuid());
    // Empty for the root, so that the paths below start with one slash and not two.
    const std::string base = top == "/" ? std::string() : top;
    TrashPlace place;
    place.top = top;
    // The administrator's shared .Trash counts only as a sticky folder that is no link.
    struct stat shared {};
    if (lstat((base + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        const std::string own = base + "/.Trash/" + uid;
        if (ownFolder(own) && filesAndInfo(place, own))
            return place;
    }
    // Also reached when the shared folder exists but our part of it cannot be used; filesAndInfo
    // then overwrites the paths the first try left in place.
    const std::string own = base + "/.Trash-" + uid;
    if (ownFolder(own) && filesAndInfo(place, own))
        return place;
    return std::nullopt;
}

bool unreserved(unsigned char c)
{
    // The slash stays as it is, so the encoded path keeps its folder structure.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == '~' || c == '/';
}

} // namespace

std::string homeTrashFolder()
{
    // A relative home would put the trash under the working directory.
    const std::string data = xdgBaseFolder(XdgBase::Data);
    return data.empty() || data.front() != '/' ? std::string() : data + "/Trash";
}

std::optional<TrashPlace> trashFor(const std::string& folder, std::string* problem)
{
    struct stat entry {};
    if (stat(folder.c_str(), &entry) != 0) {
        if (problem)
            *problem = "the folder is missing";
        return std::nullopt;
    }
    // Without a home there is no telling which trash the user looks in.
    std::optional<TrashPlace> home = homeTrash(problem);
    if (!home)
        return std::nullopt;
    struct stat trash {};
    // A rename works only within one device, so the folder that will receive the entry is the one
    // compared.
    if (home && stat(home->files.c_str(), &trash) == 0 && trash.st_dev == entry.st_dev)
        return home;
    const std::string top = topOfDrive(folder, entry.st_dev);
    if (!top.empty())
        if (std::optional<TrashPlace> drive = driveTrash(top))
            return drive;
    return home;
}

std::string trashInfoText(const TrashPlace& place, std::string_view originalPath, std::time_t deletion)
{
    std::string_view path = originalPath;
    // The slash after the prefix must be checked too: with top /mnt/usb, the path /mnt/usb2/a only
    // looks as if it were below it and stays whole, while /mnt/usb/a b.txt becomes a b.txt and is
    // written as a%20b.txt.
    if (!place.top.empty() && place.top != "/" && path.starts_with(place.top) && path.size() > place.top.size()
        && path[place.top.size()] == '/')
        path.remove_prefix(place.top.size() + 1);
    else if (place.top == "/" && path.starts_with('/'))
        path.remove_prefix(1);
    std::string text = "[Trash Info]\nPath=";
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : path) {
        // Where char is signed, a byte above 127 would be negative and index outside hex. As
        // unsigned, the byte 0xC3 gives %C3.
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte)) {
            text.push_back(c);
        } else {
            text.push_back('%');
            text.push_back(hex[byte >> 4]);
            text.push_back(hex[byte & 15]);
        }
    }
    tm local {};
    localtime_r(&deletion, &local);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    text.append("\nDeletionDate=").append(date).append("\n");
    return text;
}

std::string trashInfoPath(const TrashPlace& place, std::string_view name, unsigned number)
{
    return place.info + "/" + keepBothName(name, number) + std::string(infoSuffix);
}

std::optional<unsigned> claimTrashInfo(const TrashPlace& place, std::string_view name, const std::string& text)
{
    // Creating the info file with O_EXCL is the claim itself: of two processes trying the same
    // name, one gets it and the other moves on to the next number.
    for (unsigned number = 0; number <= keepBothTries; ++number) {
        const std::string info = trashInfoPath(place, name, number);
        const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            // A name too long for its ".trashinfo" gets no shorter with a number.
            return std::nullopt;
        }
        // Closes the descriptor on each way out of this round, the continue included.
        const Fd closing(fd);
        struct stat taken {};
        const std::string file = place.files + "/" + keepBothName(name, number);
        // lstat, so that a link whose target is gone still counts as a taken name.
        if (lstat(file.c_str(), &taken) == 0) {
            // An entry without its info: that name is not ours to take either.
            unlink(info.c_str());
            continue;
        }
        if (!AtomicFile::writeAll(fd, text) || fsync(fd) != 0) {
            // unlink may change errno, and the caller needs the reason the write failed.
            const int error = errno;
            unlink(info.c_str());
            errno = error;
            return std::nullopt;
        }
        return number;
    }
    // The last round may have ended at a files entry without info, which leaves errno with no
    // useful value.
    errno = EEXIST;
    return std::nullopt;
}

} // namespace posix
