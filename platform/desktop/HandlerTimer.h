// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/desktop/ErrorBox.h"

#include <QObject>
#include <QTimer>

/**
 * A timer of the windows', found by its object name, whose every tick runs
 * handler so that no exception reaches Qt. Not started.
 */
template <typename Handler>
QTimer* newHandlerTimer(QObject* owner, const char* name, int intervalMs, Handler handler)
{
    auto* timer = new QTimer(owner);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, owner, [handler] { guarded(handler); });
    return timer;
}
