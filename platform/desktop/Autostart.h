// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

/**
 * The desktop entry that starts the program at login: tavrel.desktop in the
 * user's autostart folder. Only an entry that starts this very executable is
 * ours; anything else under that name is another program's and is never
 * replaced or removed.
 */
class Autostart final {
public:
    enum class State {
        Off,     // no entry, or one of ours switched off (Hidden, or X-GNOME-Autostart-enabled=false)
        On,      // an entry that starts this executable
        Foreign, // another program's entry, or something that is not a regular file
    };

    /** folder: the autostart folder; executable: the absolute path of the running program. */
    Autostart(std::string folder, std::string executable);

    /** $XDG_CONFIG_HOME/autostart, or ~/.config/autostart. */
    static std::string defaultFolder();

    const std::string& path() const { return m_path; }
    State state() const;

    /**
     * Makes the entry start this program: writes it whole beside its place and
     * renames it there, never through a link, never over another program's
     * entry. Returns what went wrong, as a line for the error log, or nothing.
     */
    std::string enable() const;
    /** Removes our entry; returns what went wrong, or nothing. */
    std::string disable() const;

    /** The entry's text; empty when refusal() gives a reason. */
    static std::string entryText(const std::string& executable);
    /**
     * Why an entry could not start the program at that path (not absolute, not
     * UTF-8, control characters, a '%'), for the error line; empty when it can.
     */
    static std::string refusal(const std::string& executable);
    /** The path as one argument of an Exec value, quoted and escaped as desktop entries require. */
    static std::string execArgument(std::string_view path);
    /** The program an Exec value runs (its first argument, unquoted); empty when malformed. */
    static std::string execProgram(std::string_view exec);

private:
    std::string m_folder;
    std::string m_executable;
    std::string m_path;
};
