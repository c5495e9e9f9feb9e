// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The maker's details shown in the about area of the main window.
namespace about {
inline constexpr const char* makerName = "the Tavrel team";
inline constexpr const char* mailAddress = "tavrel@example.org";
inline constexpr const char* webPage = "https://tavrel.example.org/";
inline constexpr const char* copyright = "(c) 2026 the Tavrel team";
} // namespace about
