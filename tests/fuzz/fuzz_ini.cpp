// SPDX-License-Identifier: GPL-3.0-or-later
// The settings-file reader on any bytes: it never fails, and what it writes
// back reads back the same (writing the file twice gives the same text).
#include "model/IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const IniFile first = IniFile::parse(text);
    const std::string written = first.toText();
    const std::string again = IniFile::parse(written).toText();
    if (written != again)
        abort();

    for (const IniFile::Section& section : first.sections())
        for (const IniFile::Key& key : section.keys) {
            int value = 0;
            (void)IniFile::parseInteger(key.value, value);
            (void)first.readInteger(section.name, key.name, 60);
        }
    return 0;
}
