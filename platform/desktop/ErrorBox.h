// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <utility>

/** The application's error box: the exception's message under the title programTitle ("Tavrel 1.1"). */
void showException(const std::exception& error);

/** Tests take the box's text instead of a person; an empty handler restores the box. */
void setErrorBoxHandler(std::function<void(const QString&)> handler);

/**
 * Runs a handler so that no exception ever reaches Qt: one that escapes is
 * shown in the error box and the event loop goes on. Returns false then.
 */
template <typename Handler>
bool guarded(Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const std::exception& error) {
        showException(error);
    } catch (...) {
        showException(std::exception());
    }
    return false;
}
