// SPDX-License-Identifier: GPL-3.0-or-later
// A small record of a move under way, read back only after a kill.
#include "platform/posix/MoveRecord.h"

#include "platform/posix/AtomicFile.h"
#include "platform/posix/SameBytes.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <vector>

namespace posix {
namespace {

// Stores what is known of a move as thirteen text fields in one file of the aside folder, so that
// a later process can tell whether the target already holds the finished file. describeTarget
// fills in the target's side, writeMoveRecord stores the whole, and readMoveRecord gives back
// either a complete record or nothing. targetIsFinishedCopy then tests the folder, the entry and,
// for a copy, its bytes. Fields have no labels, only their order, so writer and reader must change
// together.
constexpr std::string_view recordSuffix = "move";
// The first field; the reader refuses a record that starts with anything else.
constexpr std::string_view recordStart = "tavrel move 1";

std::string recordName()
{
    return std::string(partialCopyPrefix).append(recordSuffix);
}

void appendField(std::string& out, std::string_view field)
{
    // A zero byte can end a field without escaping, since no POSIX name or path contains one,
    // while a newline may be part of a name.
    out.append(field).push_back('\0');
}

template <class Number>
void appendNumber(std::string& out, Number number)
{
    appendField(out, std::to_string(number));
}

template <class Number>
bool parseNumber(std::string_view text, Number& number)
{
    // The number must fill the whole field: "12x", an empty field and a value too large for the
    // type all fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

bool isMoveRecordName(std::string_view name)
{
    return name == recordName();
}

bool describeTarget(int dstDir, const char* targetName, MoveRecord& record)
{
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dstDir);
    char path[PATH_MAX];
    const ssize_t size = readlink(self, path, sizeof path);
    struct stat st {};
    // readlink cuts a long path without an error and adds no zero byte, so a result that fills the
    // buffer counts as cut.
    if (size <= 0 || size_t(size) >= sizeof path || path[0] != '/' || fstat(dstDir, &st) != 0)
        return false;
    record.targetFolder.assign(path, size_t(size));
    record.targetFolderKey = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    record.targetName = targetName;
    return true;
}

bool writeMoveRecord(int aside, const MoveRecord& record)
{
    std::string text;
    appendField(text, recordStart);
    appendField(text, record.sourceName);
    appendField(text, record.targetFolder);
    appendField(text, record.targetName);
    for (const std::uint64_t key : {record.source.device, record.source.inode, record.targetFolderKey.device,
                                    record.targetFolderKey.inode, record.copy.device, record.copy.inode})
        appendNumber(text, key);
    // Signed, unlike the keys above: a modification time before 1970 is negative.
    for (const std::int64_t value :
         {record.source.size, record.source.modifiedSeconds, record.source.modifiedNanoseconds})
        appendNumber(text, value);
    // Without O_TRUNC, a shorter record written over a longer one would keep the old tail, and the
    // field count would no longer fit.
    const Fd out(openat(aside, recordName().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return false;
    return AtomicFile::writeAll(out.get(), text);
}

std::optional<MoveRecord> readMoveRecord(int aside)
{
    const Fd in(openat(aside, recordName().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(in.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        // The size is tested before the append, so with a PATH_MAX of 4096 the text stops at 12288
        // + 4096 bytes.
        if (n < 0 || text.size() > 3 * PATH_MAX)
            return std::nullopt;
        text.append(buffer, size_t(n));
    }
    std::vector<std::string_view> fields;
    // Only text that a zero byte ends becomes a field. A last number cut from "1234" to "12" is
    // dropped, leaving twelve fields, and is not taken for a whole one.
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.emplace_back(std::string_view(text).substr(start, end - start));
    MoveRecord record;
    if (fields.size() != 13 || fields[0] != recordStart)
        return std::nullopt; // cut short by the kill: written before any second name existed
    record.sourceName = fields[1];
    record.targetFolder = fields[2];
    record.targetName = fields[3];
    record.source.known = true;
    const bool parsed = parseNumber(fields[4], record.source.device) && parseNumber(fields[5], record.source.inode)
        && parseNumber(fields[6], record.targetFolderKey.device) && parseNumber(fields[7], record.targetFolderKey.inode)
        && parseNumber(fields[8], record.copy.device) && parseNumber(fields[9], record.copy.inode)
        && parseNumber(fields[10], record.source.size) && parseNumber(fields[11], record.source.modifiedSeconds)
        && parseNumber(fields[12], record.source.modifiedNanoseconds);
    if (!parsed || record.sourceName.empty() || record.targetName.empty())
        return std::nullopt;
    return record;
}

void removeMoveRecord(int aside)
{
    unlinkat(aside, recordName().c_str(), 0);
}

bool targetIsFinishedCopy(const MoveRecord& record, int sourceFolder, const char* sourceName)
{
    const Fd folder(open(record.targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {}, there {};
    // The path may lead to another folder by now, and the name to another entry, so both are
    // compared by device and inode.
    if (!folder || fstat(folder.get(), &st) != 0
        || EntryKey{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)} != record.targetFolderKey
        || fstatat(folder.get(), record.targetName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0
        || EntryKey{std::uint64_t(there.st_dev), std::uint64_t(there.st_ino)} != record.copy)
        return false;
    if (record.copy == EntryKey{record.source.device, record.source.inode})
        return true; // a second name of the source's own inode
    if (!S_ISREG(there.st_mode) || there.st_size != record.source.size
        || there.st_mtim.tv_sec != record.source.modifiedSeconds
        || there.st_mtim.tv_nsec != record.source.modifiedNanoseconds)
        return false;
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name since the look
    // above.
    const Fd copy(openat(folder.get(), record.targetName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const Fd source(openat(sourceFolder, sourceName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    // The name was looked up twice, so the opened file must be the one whose size and time were
    // tested.
    return copy && source && fstat(copy.get(), &opened) == 0 && sameFile(opened, there)
        && sameBytes(source.get(), copy.get(), there.st_size);
}

} // namespace posix
