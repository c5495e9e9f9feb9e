#include "model/IniFile.h"

#include "platform/AtomicFile.h"
#include "platform/Text.h"

#include <QFile>
#include <climits>
#include <stdexcept>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

template <typename T>
auto findByName(std::vector<T>& list, const std::string& name) -> T*
{
    for (T& item : list)
        if (textEquals(item.name, name))
            return &item;
    return nullptr;
}

} // namespace

IniFile IniFile::parse(std::string_view text)
{
    IniFile ini;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    Section* current = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // Up to the last ']' so that a path holding ']' survives.
            const size_t close = line.rfind(']');
            std::string_view name = line.substr(1, close == 0 || close == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : close - 1);
            current = &ini.ensureSection(std::string(trim(name)));
            continue;
        }
        if (!current)
            continue; // keys before any section belong nowhere
        const size_t eq = line.find('=');
        const std::string name(trim(line.substr(0, eq)));
        const std::string value(eq == std::string_view::npos ? std::string_view()
                                                             : trim(line.substr(eq + 1)));
        if (!findByName(current->keys, name))
            current->keys.push_back({name, value});
    }
    return ini;
}

IniFile IniFile::load(const std::string& path)
{
    QFile file(toQString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return parse(std::string_view(bytes.constData(), size_t(bytes.size())));
}

const IniFile::Section* IniFile::findSection(const std::string& name) const
{
    return const_cast<IniFile*>(this)->findSection(name);
}

IniFile::Section* IniFile::findSection(const std::string& name)
{
    return findByName(m_sections, name);
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& fallback) const
{
    const Section* s = findSection(section);
    if (!s)
        return fallback;
    for (const Key& k : s->keys)
        if (textEquals(k.name, key))
            return k.value;
    return fallback;
}

int IniFile::readInteger(const std::string& section, const std::string& key, int fallback) const
{
    int value = 0;
    return parseInteger(readString(section, key, std::string()), value) ? value : fallback;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool fallback) const
{
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

IniFile::Section& IniFile::ensureSection(const std::string& name)
{
    if (Section* s = findSection(name))
        return *s;
    m_sections.push_back({name, {}});
    return m_sections.back();
}

void IniFile::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    Section& s = ensureSection(section);
    if (Key* k = findByName(s.keys, key))
        k->value = value;
    else
        s.keys.push_back({key, value});
}

std::string IniFile::toText() const
{
    std::string text;
    for (const Section& s : m_sections) {
        text += '[';
        text += s.name;
        text += "]\n";
        for (const Key& k : s.keys) {
            text += k.name;
            text += '=';
            text += k.value;
            text += '\n';
        }
    }
    return text;
}

void IniFile::save(const std::string& path) const
{
    if (AtomicFile::write(path, toText()) != AtomicFile::Result::Ok)
        throw std::runtime_error("Unable to write to " + path);
}

bool IniFile::parseInteger(std::string_view text, int& value)
{
    while (!text.empty() && isBlank(text.front()))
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
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    const long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN)
        return false;
    value = int(result);
    return true;
}
