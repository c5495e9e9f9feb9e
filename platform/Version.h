// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// TAVREL_VERSION comes from CMake's project(VERSION) on every target of ours,
// so that a new version is written in one place.
#ifndef TAVREL_VERSION
#error "TAVREL_VERSION is set by CMake from project(VERSION)"
#endif

/** "Tavrel 1.1": the program's name with its version, as captions and titles show it. */
#define TAVREL_PROGRAM_TITLE "Tavrel " TAVREL_VERSION
inline constexpr const char* programTitle = TAVREL_PROGRAM_TITLE;
