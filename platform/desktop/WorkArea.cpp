// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/WorkArea.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
// Reports the primary screen's available geometry unless a stored handler answers instead; query
// and setHandler share that one static handler.
std::function<std::optional<QRect>()>& handler()
{
    static std::function<std::optional<QRect>()> instance;
    return instance;
}
} // namespace

std::optional<QRect> WorkArea::query()
{
    // A handler's nullopt is final: the screen is not asked then.
    if (handler())
        return handler()();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return std::nullopt;
}

void WorkArea::setHandler(std::function<std::optional<QRect>()> h)
{
    handler() = std::move(h);
}
