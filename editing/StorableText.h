#pragma once

#include <string>

// The settings file keeps a watched directory as a section name, an extension
// as a key and a target directory as a value. Its reader splits lines, trims
// blanks around names and values, ends a key at its first '=', skips lines
// that begin with ';' and opens a section at a line that begins with '['.
// A text that would not come back unchanged is refused when it is entered.

/** Why the file cannot hold this extension as a rule's key; empty when it can. */
std::string extensionProblem(const std::string& extension);

/** Why the file cannot hold this directory path (watched or target); empty when it can. */
std::string pathProblem(const std::string& path);
