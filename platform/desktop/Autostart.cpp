// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/Autostart.h"

#include "platform/posix/AtomicFile.h"
#include "platform/posix/Folders.h"
#include "platform/text/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view entryName = "tavrel.desktop";
constexpr std::string_view group = "[Desktop Entry]";

std::string errorLine(const std::string& path, std::string_view what)
{
    return "error: " + path + "  " + std::string(what);
}

std::string errnoLine(const std::string& path, std::string_view what, int error)
{
    // The error number is a parameter because cleanup calls made before the report can overwrite
    // errno.
    return errorLine(path, std::string(what) + ": " + std::strerror(error));
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A carriage return is dropped at the end only, so files with CRLF line ends parse the same.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The keys that decide whether the entry starts us, from its main group only.
struct Entry {
    std::string exec;
    bool hidden = false;
    // An absent key leaves the entry enabled, and only the exact value "false" disables it; Hidden
    // takes effect only with the exact value "true".
    bool enabled = true;
};

// Walks the text line by line and keeps the last value of a repeated key. Lines without '=' and
// unknown keys are skipped, so a malformed file yields the defaults, with an empty exec.
Entry parseEntry(std::string_view text)
{
    Entry entry;
    bool inGroup = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Another group header ends the main group, so an Exec under "[Desktop Action New]"
            // does not replace the main one.
            inGroup = line == group;
            continue;
        }
        const size_t eq = line.find('=');
        if (!inGroup || eq == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, eq));
        const std::string_view value = trimmed(line.substr(eq + 1));
        if (key == "Exec")
            entry.exec = std::string(value);
        else if (key == "Hidden")
            entry.hidden = value == "true";
        else if (key == "X-GNOME-Autostart-enabled")
            entry.enabled = value != "false";
    }
    return entry;
}

// A bare name is looked up in PATH, as the session starting the entry would.
std::string findProgram(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty element of PATH means the current directory, as in a shell.
        const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        dirs.remove_prefix(colon + 1);
    }
}

// The same file, whatever links or spellings lead to it.
bool sameFile(const std::string& a, const std::string& b)
{
    // Inode numbers are unique only within one device, so both fields must agree. An empty path or
    // a failed stat counts as different, which makes an entry with an unresolvable program
    // foreign.
    struct stat sa {}, sb {};
    return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

Autostart::Autostart(std::string folder, std::string executable)
    : m_folder(std::move(folder))
    , m_executable(std::move(executable))
    , m_path(m_folder + "/" + std::string(entryName))
{
}

std::string Autostart::defaultFolder()
{
    return xdgBaseFolder(XdgBase::Config) + "/autostart";
}

// Off has two meanings, no file at all or our own entry switched off; enable() tells them apart
// with its own lstat.
Autostart::State Autostart::state() const
{
    struct stat st {};
    // lstat also sees a dangling link, so a name that is taken is not mistaken for a free one.
    if (lstat(m_path.c_str(), &st) != 0)
        return State::Off;
    std::string text;
    if (!AtomicFile::read(m_path, text))
        return State::Foreign;
    const Entry entry = parseEntry(text);
    if (!sameFile(findProgram(execProgram(entry.exec)), m_executable))
        return State::Foreign;
    return entry.hidden || !entry.enabled ? State::Off : State::On;
}

std::string Autostart::enable() const
{
    const std::string text = entryText(m_executable);
    if (text.empty())
        return errorLine(m_path, "cannot start " + m_executable + " at login: " + refusal(m_executable));
    const State now = state();
    if (now == State::On)
        return {};
    if (now == State::Foreign)
        return errorLine(m_path, "is not this program's entry and is left as it is");
    if (const int made = makeFolders(m_folder))
        return errnoLine(m_path, "could not be written", made);
    // Ours, switched off, is replaced by name (a link itself, never what it points
    // to); a new entry takes the name only while it is still free.
    struct stat st {};
    const bool replacing = lstat(m_path.c_str(), &st) == 0;
    int error = 0;
    if (AtomicFile::write(m_path, text, replacing ? AtomicFile::Existing::Name : AtomicFile::Existing::Nothing, &error)
        != AtomicFile::Result::Ok)
        return errnoLine(m_path, "could not be written", error);
    return {};
}

std::string Autostart::disable() const
{
    struct stat st {};
    if (lstat(m_path.c_str(), &st) != 0)
        return {};
    if (state() == State::Foreign)
        return errorLine(m_path, "is not this program's entry and is left as it is");
    if (unlink(m_path.c_str()) != 0 && errno != ENOENT)
        return errnoLine(m_path, "could not be removed", errno);
    AtomicFile::syncFolder(m_folder);
    return {};
}

// Encodes a path in two layers. For /opt/a$b the quoting gives "/opt/a\$b" and the string escapes
// then double the backslash: "/opt/a\\$b". The order matters, because the second layer must also
// cover the backslashes added by the first.
std::string Autostart::execArgument(std::string_view path)
{
    // Quoting first, as a shell would read the argument ...
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    const bool quote = path.find_first_of(reserved) != std::string_view::npos;
    if (quote)
        argument += '"';
    for (char c : path) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            argument += '\\';
        argument += c;
        if (c == '%')
            argument += '%'; // not a field code
    }
    if (quote)
        argument += '"';
    // ... then the escapes of every string value of the file.
    std::string value;
    for (char c : argument) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

// Undoes the layers of execArgument() in reverse order and returns the program alone, without its
// arguments. An empty result means that no program can be named, which state() then treats as
// foreign.
std::string Autostart::execProgram(std::string_view exec)
{
    // The string escapes first ...
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            value += exec[i];
            continue;
        }
        switch (exec[++i]) {
        case 's': value += ' '; break;
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '\\': value += '\\'; break;
        // An unknown escape keeps its backslash, so the quoting step below still sees it.
        default: value += '\\'; value += exec[i];
        }
    }
    // ... then the first argument, quoted or not, with "%%" standing for '%'.
    std::string program;
    size_t i = 0;
    if (!value.empty() && value.front() == '"') {
        for (i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            program += value[i];
        }
        // Rejects a missing closing quote and text stuck to it, as in "/opt/a"b.
        if (i == value.size() || (i + 1 < value.size() && value[i + 1] != ' ' && value[i + 1] != '\t'))
            return {};
    } else {
        for (; i < value.size() && value[i] != ' ' && value[i] != '\t'; ++i)
            program += value[i];
    }
    std::string unescaped;
    for (size_t j = 0; j < program.size(); ++j) {
        if (program[j] == '%') {
            if (j + 1 == program.size() || program[j + 1] != '%')
                return {}; // a field code cannot name the program
            ++j;
        }
        unescaped += program[j];
    }
    return unescaped;
}

std::string Autostart::refusal(const std::string& executable)
{
    if (executable.empty() || executable.front() != '/')
        return "it is not an absolute path";
    for (size_t pos = 0; pos < executable.size();) {
        const char32_t c = decodeUtf8(executable, pos);
        if (c >= utf8InvalidBase)
            return "it is not UTF-8";
        if (c < 0x20 || c == 0x7f)
            return "it holds a control character (a newline, a tab, ...)";
    }
    // "%%" is the entry's way to write '%', but launchers look the program up
    // before they undo it: GLib refuses the entry and dex runs a path that is not there.
    if (executable.find('%') != std::string::npos)
        return "it holds a '%', which the desktop's launchers do not start";
    return {};
}

std::string Autostart::entryText(const std::string& executable)
{
    if (!refusal(executable).empty())
        return {};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tavrel\n"
           "Comment=Moves files from watched folders into target folders by their type\n"
           "Exec=" + execArgument(executable) + "\n"
           "Icon=tavrel\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}
