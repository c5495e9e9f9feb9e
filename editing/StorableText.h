#pragma once

// The settings grammar lives beside the file's reader and writer now; this
// keeps the editing code that has not moved over compiling.
#include "model/IniGrammar.h"

using IniGrammar::extensionProblem;
using IniGrammar::pathProblem;
