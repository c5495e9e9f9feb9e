// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/Journal.h"

#include "logs/LogLine.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A torn tail is looked for this far back: far more than the longest line.
constexpr size_t tailWindow = 256 * 1024;

// A kill in the middle of a write of many pages can leave part of a batch:
// everything after the last whole line goes.
void cutTornTail(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size == 0)
        return;
    const size_t size = size_t(st.st_size);
    char last = '\n';
    if (pread(fd, &last, 1, off_t(size - 1)) != 1 || last == '\n')
        return;
    const size_t window = std::min(size, tailWindow);
    std::vector<char> tail(window);
    if (pread(fd, tail.data(), window, off_t(size - window)) != ssize_t(window))
        return;
    size_t keep = size - window;
    for (size_t i = window; i-- > 0;)
        if (tail[i] == '\n') {
            keep = size - window + i + 1;
            break;
        }
    if (keep == size - window && window < size) {
        // No line end that far back: end the fragment rather than cut whole lines with it.
        const ssize_t ignored = write(fd, "\n", 1);
        (void)ignored;
        return;
    }
    if (ftruncate(fd, off_t(keep)) != 0)
        return;
}

} // namespace

Journal::Journal(std::string folder, std::function<void(const std::string&)> report, size_t limit)
    : m_folder(std::move(folder))
    , m_path(m_folder + "/" + std::string(fileName))
    , m_report(std::move(report))
    , m_limit(limit)
{
}

Journal::~Journal()
{
    closeFile();
}

std::string Journal::defaultFolder()
{
    return xdgBaseFolder(XdgBase::State) + "/tavrel";
}

void Journal::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_fd = m_folderFd = -1;
}

void Journal::fail(const char* what, int error)
{
    closeFile(); // the next batch starts afresh
    if (!m_reported && m_pending.empty())
        m_pending = std::string("Cannot ") + what + " the journal " + m_path + ": " + std::strerror(error) + ".";
}

bool Journal::openFile(off_t& size)
{
    if (m_fd >= 0) {
        // A file removed or replaced by name (an editor that saves by rename)
        // would take the lines where no one reads them: follow the name. The
        // held file's identity never changes; while the name holds it, the
        // name's status is also the held file's size: one call a batch.
        struct stat named {};
        if (fstatat(m_folderFd, fileName.data(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == m_heldDevice
            && named.st_ino == m_heldInode) {
            size = named.st_size;
            return true;
        }
        closeFile();
    }
    if (m_folderFd < 0) {
        const int made = makeFolders(m_folder);
        m_folderFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folderFd < 0) {
            fail("make", errno == ENOENT && made ? made : errno);
            return false;
        }
    }
    // Never through a link, and never left waiting on a pipe planted under the name.
    m_fd = openat(m_folderFd, fileName.data(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  0600);
    if (m_fd < 0) {
        fail("open", errno);
        return false;
    }
    struct stat st {};
    if (fstat(m_fd, &st) != 0) {
        fail("open", errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        fail("open", EINVAL);
        return false;
    }
    fcntl(m_fd, F_SETFL, O_APPEND);
    cutTornTail(m_fd);
    if (fstat(m_fd, &st) != 0) {
        fail("open", errno);
        return false;
    }
    m_heldDevice = st.st_dev;
    m_heldInode = st.st_ino;
    size = st.st_size;
    return true;
}

bool Journal::writeChunk(std::string_view chunk)
{
    off_t size = 0;
    if (!openFile(size))
        return false;
    if (size > 0 && size_t(size) + chunk.size() > m_limit) {
        if (renameat(m_folderFd, fileName.data(), m_folderFd, oldFileName.data()) != 0) {
            fail("turn over", errno);
            return false;
        }
        ::close(m_fd);
        m_fd = -1;
        if (!openFile(size))
            return false;
    }
    if (!AtomicFile::writeAll(m_fd, chunk)) {
        // Whole lines or none: a part of the batch that went out is taken back.
        const int error = errno;
        const int ignored = ftruncate(m_fd, size);
        (void)ignored;
        fail("write", error);
        return false;
    }
    return true;
}

void Journal::append(const LogLines& lines, size_t first, bool errorLog)
{
    if (first >= lines.size())
        return;
    std::string batch;
    size_t chunkStart = 0;
    bool ok = true;
    for (size_t i = first; i < lines.size() && ok; ++i) {
        const size_t lineStart = batch.size();
        if (errorLog)
            batch += errorMarker;
        lines.appendLine(i, batch);
        batch += '\n';
        // A batch larger than the limit goes out in several writes, each of whole lines.
        if (lineStart > chunkStart && batch.size() - chunkStart > m_limit) {
            ok = writeChunk(std::string_view(batch).substr(chunkStart, lineStart - chunkStart));
            chunkStart = lineStart;
        }
    }
    if (ok && batch.size() > chunkStart)
        writeChunk(std::string_view(batch).substr(chunkStart));
    if (!m_pending.empty()) {
        // Said once; the report's own line comes back here and must not say it again.
        m_reported = true;
        const std::string report = std::move(m_pending);
        m_pending.clear();
        if (m_report)
            m_report(report);
    }
}
