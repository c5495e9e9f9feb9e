#pragma once

#include <string>
#include <string_view>
#include <vector>

/**
 * An INI file held in memory: sections and keys in file order, names matched
 * ignoring case with the program's one text equality, the first occurrence
 * winning. A section that appears twice is read as one (its later keys are
 * added to the first), so nothing of a hand-edited file is dropped.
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
    /** Reads the file at path; a missing or unreadable file gives an empty one. */
    static IniFile load(const std::string& path);

    const std::vector<Section>& sections() const { return m_sections; }
    const Section* findSection(const std::string& name) const;

    std::string readString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;
    int readInteger(const std::string& section, const std::string& key, int fallback) const;
    bool readBool(const std::string& section, const std::string& key, bool fallback) const;

    /** Adds the section if it is missing (an empty section is kept). */
    Section& ensureSection(const std::string& name);
    void writeString(const std::string& section, const std::string& key, const std::string& value);

    std::string toText() const;
    /**
     * Writes the whole file beside the old one and renames it over it, so a
     * failure leaves the old file whole. Throws std::runtime_error
     * "Unable to write to <path>" on failure.
     */
    void save(const std::string& path) const;

    /**
     * A 32-bit signed integer: optional leading blanks, optional sign, decimal
     * or hex after "0x", "0X" or "$". False for anything else or out of range.
     */
    static bool parseInteger(std::string_view text, int& value);

private:
    Section* findSection(const std::string& name);
    std::vector<Section> m_sections;
};
