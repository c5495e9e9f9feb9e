// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/IniFile.h"

#include "model/IniGrammar.h"
#include "platform/posix/AtomicFile.h"
#include "platform/text/Text.h"

#include <climits>
#include <stdexcept>

// Reads, changes and writes INI text while keeping sections and keys in the order they were first
// seen. Sections live in a vector, with one index from name to position and, parallel to the
// sections, one key index for each; sectionAt and keyAt are where these grow, and they keep them
// in step. Names that count as the settings section share one index entry, and key names are
// looked up in folded case. parse fills the object, the read methods go through findKey, and save
// checks that everything can be stored before it writes toText.
std::string IniFile::sectionKey(std::string_view name)
{
    if (IniGrammar::isSettingsSection(name))
        return std::string(IniGrammar::settingsSection);
    return std::string(name);
}

// Finds the section or appends it. The would-be position is offered to the index, which keeps the
// old one if the name is known, so a section that appears twice in a file is merged into the first
// and keeps its first spelling.
size_t IniFile::sectionAt(std::string_view name)
{
    const auto [at, added] = m_sectionIndex.try_emplace(sectionKey(name), m_sections.size());
    if (added) {
        m_sections.push_back({std::string(name), {}});
        // The new key index must go in together with the section, because both vectors are
        // addressed by the same position.
        m_keyIndex.emplace_back();
    }
    return at->second;
}

// Finds the key or appends it with an empty value; added tells which. Use the returned reference
// before adding anything else, since a growing vector moves its elements.
IniFile::Key& IniFile::keyAt(size_t section, std::string_view name, bool& added)
{
    std::vector<Key>& keys = m_sections[section].keys;
    const auto [at, isNew] = m_keyIndex[section].try_emplace(foldedCase(name), keys.size());
    added = isNew;
    if (isNew)
        keys.push_back({std::string(name), {}});
    return keys[at->second];
}

IniFile IniFile::parse(std::string_view text)
{
    using namespace IniGrammar;
    IniFile ini;
    // A UTF-8 byte order mark would otherwise stick to the first line and hide its section
    // bracket.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    constexpr size_t none = SIZE_MAX;
    size_t current = none;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline has no end, so all the remaining text is consumed and the
        // loop stops.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trim(line);
        if (line.empty() || line.front() == commentStart)
            continue;
        const bool opensSection = line.front() == sectionOpen;
        if (line.find('\0') != std::string_view::npos) {
            // A NUL would cut the text short where it is used: the line is not
            // read, and the keys under a section so lost belong to no section.
            if (opensSection)
                current = none;
            continue;
        }
        if (opensSection) {
            // Up to the last ']' so that a path holding ']' survives.
            const size_t close = line.rfind(sectionClose);
            // For "[/a[1]]" the last bracket is at 6, so five characters from 1 are taken:
            // "/a[1]". A header with no closing bracket gives the rest of the line.
            const std::string_view name =
                line.substr(1, close == 0 || close == std::string_view::npos ? std::string_view::npos : close - 1);
            current = ini.sectionAt(trim(name));
            continue;
        }
        if (current == none)
            continue; // keys before any section belong nowhere
        // The first separator splits the line, so a value may contain more of them. A line without
        // one becomes a key with an empty value.
        const size_t eq = line.find(keyEnd);
        bool added = false;
        Key& key = ini.keyAt(current, trim(line.substr(0, eq)), added);
        // The first occurrence of a key wins, even if its value was empty; later duplicates in the
        // same section are dropped. This differs from writeString, which overwrites.
        if (added && eq != std::string_view::npos)
            key.value = trim(line.substr(eq + 1));
    }
    return ini;
}

IniFile IniFile::load(const std::string& path)
{
    std::string bytes;
    // A file that cannot be read gives an empty object, just as an empty file does, and the reads
    // then return their fallbacks.
    if (!AtomicFile::read(path, bytes))
        return {};
    return parse(bytes);
}

// Returns null if either the section or the key is unknown. The pointer goes into the object's own
// vectors, so it must not be kept across a change.
const IniFile::Key* IniFile::findKey(std::string_view section, std::string_view key) const
{
    const auto s = m_sectionIndex.find(sectionKey(section));
    if (s == m_sectionIndex.end())
        return nullptr;
    const Index& keys = m_keyIndex[s->second];
    const auto k = keys.find(foldedCase(key));
    return k == keys.end() ? nullptr : &m_sections[s->second].keys[k->second];
}

std::string IniFile::readString(std::string_view section, std::string_view key, const std::string& fallback) const
{
    const Key* k = findKey(section, key);
    // The fallback is for a missing key; a key that is present but empty returns the empty string.
    return k ? k->value : fallback;
}

int IniFile::readInteger(std::string_view section, std::string_view key, int fallback) const
{
    int value = 0;
    // A missing key reads as an empty string, which parseInteger refuses, so missing and malformed
    // values both end in the fallback.
    return parseInteger(readString(section, key, std::string()), value) ? value : fallback;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool fallback) const
{
    // Any number but 0 is true. A word such as "yes" is no number and gives the fallback.
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::addSection(std::string_view name)
{
    sectionAt(name);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    bool added = false;
    // An existing key keeps its place and first spelling; just the value changes.
    keyAt(sectionAt(section), key, added).value = value;
}

std::string IniFile::toText() const
{
    using namespace IniGrammar;
    // Sizes the buffer ahead: 3 is for the two brackets and the newline, 2 for the separator and
    // the newline. Section "A" with key "k" and value "12" needs 4 + 5 = 9 bytes.
    size_t size = 0;
    for (const Section& s : m_sections) {
        size += s.name.size() + 3;
        for (const Key& k : s.keys)
            size += k.name.size() + k.value.size() + 2;
    }
    std::string text;
    text.reserve(size);
    for (const Section& s : m_sections) {
        text += sectionOpen;
        text += s.name;
        text += sectionClose;
        text += '\n';
        for (const Key& k : s.keys) {
            text += k.name;
            text += keyEnd;
            text += k.value;
            text += '\n';
        }
    }
    return text;
}

void IniFile::save(const std::string& path) const
{
    // A text the file cannot hold would come back as something else, or
    // spill into other keys: nothing is written rather than a wrong file.
    bool storable = true;
    for (const Section& s : m_sections) {
        storable = storable && IniGrammar::storableSectionName(s.name);
        for (const Key& k : s.keys)
            storable = storable && IniGrammar::storableKey(k.name) && IniGrammar::storableValue(k.value);
    }
    // An unstorable text ends the test before the write is tried, so the file is not touched. Both
    // failures throw the same error.
    if (!storable || AtomicFile::write(path, toText(), AtomicFile::Existing::OnlyWritable) != AtomicFile::Result::Ok)
        throw std::runtime_error("Unable to write to " + path);
}

// Takes leading blanks, one sign, then decimal digits, or hexadecimal ones after 0x or $: "-0x10"
// gives -16 and "$1F" gives 31. Anything left over, a trailing blank included, fails, and value is
// then left unchanged.
bool IniFile::parseInteger(std::string_view text, int& value)
{
    while (!text.empty() && IniGrammar::isBlank(text.front()))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    }
    // Refuses an empty text as well as a bare sign or prefix, such as "-" or "0x".
    if (text.empty())
        return false;
    long long magnitude = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        magnitude = magnitude * base + digit;
        // Checked after each digit, so magnitude is at most 2147483648 before the next
        // multiplication and cannot overflow a long long. The extra 1 lets INT_MIN through.
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    const long long result = negative ? -magnitude : magnitude;
    // The sign decides the last case: "-2147483648" is accepted, "2147483648" is not.
    if (result > INT_MAX || result < INT_MIN)
        return false;
    value = int(result);
    return true;
}
