#include "platform/posix/RestRule.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The fixed time in nanoseconds, or LLONG_MIN for the system clock. An atomic
// rather than a function: the sweep reads it on its own thread.
std::atomic<long long>& fixedNow()
{
    static std::atomic<long long> instance {LLONG_MIN};
    return instance;
}

constexpr int maxDepth = 64;

// Takes the folder descriptor. False when part of the tree cannot be read.
bool walk(int folder, int depth, NewestChange& newest)
{
    struct stat st {};
    if (fstat(folder, &st) != 0) {
        ::close(folder);
        return false;
    }
    newest.see(st);
    DIR* dir = fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return false;
    }
    bool readable = true;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            errno = 0;
            continue;
        }
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
            const int inner = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                if (depth >= maxDepth) {
                    ::close(inner);
                    readable = false;
                    break;
                }
                if (!walk(inner, depth + 1, newest)) {
                    readable = false;
                    break;
                }
                errno = 0;
                continue;
            }
            // Not a folder after all (ENOTDIR, ELOOP for a link): stat it below.
            if (errno == ENOENT) {
                newest.see(RestClock::now());
                errno = 0;
                continue;
            }
            if (errno != ENOTDIR && errno != ELOOP) {
                readable = false;
                break;
            }
        }
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            newest.see(st);
        else if (errno == ENOENT)
            newest.see(RestClock::now()); // removed while we looked: the tree is changing
        else {
            readable = false;
            break;
        }
        errno = 0;
    }
    if (readable && errno != 0)
        readable = false;
    closedir(dir);
    return readable;
}

} // namespace

WallTime RestClock::now()
{
    const long long fixed = fixedNow().load(std::memory_order_relaxed);
    if (fixed != LLONG_MIN)
        return WallTime(fixed);
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return wallTime(t);
}

void RestClock::fix(std::optional<WallTime> at)
{
    fixedNow().store(at ? static_cast<long long>(at->count()) : LLONG_MIN, std::memory_order_relaxed);
}

Rest restOf(WallTime changed, WallTime now)
{
    return restOf(changed, now, restPeriod);
}

Rest restOf(WallTime changed, WallTime now, std::chrono::nanoseconds period)
{
    // Ahead by more than the short rest: the clock was set back, whatever the period.
    if (changed > now + restPeriod)
        return {};
    const WallTime ends = changed + period;
    if (now >= ends)
        return {};
    return {false, ends};
}

std::optional<WallTime> newestChangeInTree(int at, const char* name)
{
    const int top = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return std::nullopt;
    NewestChange newest;
    if (!walk(top, 0, newest))
        return std::nullopt;
    return newest.newest();
}

int restTimerDelay(WallTime end, WallTime now)
{
    // A few milliseconds past the end, so that the look after it sees the rest over.
    constexpr std::chrono::milliseconds margin {5};
    if (end <= now)
        return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - now) + margin;
    return wait.count() > INT_MAX ? INT_MAX : int(wait.count());
}
