// SPDX-License-Identifier: GPL-3.0-or-later
// Names nobody else makes by chance, and the test that a name is one of them.
#include "platform/posix/OurNames.h"

#include "platform/posix/Fd.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace posix {
namespace {

// Makes hidden names from a common prefix, an optional infix and sixteen hex digits, and knows
// them again by that exact shape. The two tests exclude each other: the infix holds characters
// that are no hex digits, so a set-aside folder never passes for a temporary copy.
constexpr std::string_view asideInfix = "aside-";
constexpr size_t randomDigits = 16;

bool isRandomPart(std::string_view text)
{
    if (text.size() != randomDigits)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

std::string makeOurName(bool aside)
{
    unsigned char bytes[randomDigits / 2] = {};
    size_t got = 0;
    // getrandom may give fewer bytes than asked or be interrupted; both go round again for the
    // rest.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR)
            break;
        got += n > 0 ? size_t(n) : 0;
    }
    if (got < sizeof bytes) { // no getrandom: still unlikely to be met by chance
        static std::atomic<unsigned> counter{0};
        // The counter keeps names apart when two calls read the same clock value.
        const unsigned long long mixed = (static_cast<unsigned long long>(getpid()) << 32)
            ^ static_cast<unsigned long long>(clock()) ^ (static_cast<unsigned long long>(++counter) << 48)
            ^ reinterpret_cast<std::uintptr_t>(&got);
        std::memcpy(bytes, &mixed, sizeof bytes);
    }
    std::string name(partialCopyPrefix);
    if (aside)
        name.append(asideInfix);
    static constexpr char digits[] = "0123456789abcdef";
    for (const unsigned char byte : bytes) {
        // High half first: the byte 0x3f becomes "3f".
        name.push_back(digits[byte >> 4]);
        name.push_back(digits[byte & 15]);
    }
    return name;
}

bool isAsideName(std::string_view name)
{
    // The prefix test comes first because substr throws when its start lies past the end.
    return isPartialCopy(name) && name.substr(partialCopyPrefix.size(), asideInfix.size()) == asideInfix
        && isRandomPart(name.substr(partialCopyPrefix.size() + asideInfix.size()));
}

bool isTemporaryName(std::string_view name)
{
    return isPartialCopy(name) && isRandomPart(name.substr(partialCopyPrefix.size()));
}

} // namespace posix
