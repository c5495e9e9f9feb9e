// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/**
 * An INI file held in memory: sections and keys in file order, the first
 * occurrence winning. Key names and the "settings" section name are matched
 * ignoring letter case (sameFileType); every other section name is a path
 * and is matched byte for byte (see IniGrammar). A section that appears
 * twice is read as one (its later keys are added to the first), so nothing
 * of a hand-edited file is dropped. Finding a section or key takes constant
 * time, so reading and writing take time linear in the file's size.
 */
class IniFile final {
public:
    struct Key {
        std::string name;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Key> keys;
    };

    /** Parses text; never fails. */
    static IniFile parse(std::string_view text);
    /**
     * Reads the file at path; a missing or unreadable file, or one that is
     * not a regular file, gives an empty one without waiting.
     */
    static IniFile load(const std::string& path);

    const std::vector<Section>& sections() const { return m_sections; }

    std::string readString(std::string_view section, std::string_view key, const std::string& fallback) const;
    int readInteger(std::string_view section, std::string_view key, int fallback) const;
    bool readBool(std::string_view section, std::string_view key, bool fallback) const;

    /** Adds the section if it is missing (an empty section is kept). */
    void addSection(std::string_view name);
    /** Sets the key's value, adding the section and the key where missing. */
    void writeString(std::string_view section, std::string_view key, std::string_view value);

    std::string toText() const;
    /**
     * Writes the whole file beside the old one and renames it over it, so a
     * failure leaves the old file whole. Throws std::runtime_error
     * "Unable to write to <path>" on failure, also when the file could not
     * be read back as it is (a name or value the file cannot hold), when
     * something other than a regular file stands at path, and when the file
     * is read-only.
     */
    void save(const std::string& path) const;

    /**
     * A 32-bit signed integer: optional leading blanks, optional sign, decimal
     * or hex after "0x", "0X" or "$". False for anything else or out of range.
     */
    static bool parseInteger(std::string_view text, int& value);

private:
    using Index = std::unordered_map<std::string, size_t>;

    static std::string sectionKey(std::string_view name);
    size_t sectionAt(std::string_view name); // adds the section where missing
    const Key* findKey(std::string_view section, std::string_view key) const;
    // Adds the key unless the section has it; returns it.
    Key& keyAt(size_t section, std::string_view name, bool& added);

    std::vector<Section> m_sections;
    Index m_sectionIndex;           // by sectionKey
    std::vector<Index> m_keyIndex;  // per section, by folded key name
};
