// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>
#include <functional>
#include <optional>

/** The part of the primary screen that panels and task bars leave free. */
class WorkArea final {
public:
    /** The primary screen's available geometry; empty when there is no screen (the query failed). */
    static std::optional<QRect> query();
    /** Tests answer the query themselves; an empty handler restores the screen's answer. */
    static void setHandler(std::function<std::optional<QRect>()> handler);
};
