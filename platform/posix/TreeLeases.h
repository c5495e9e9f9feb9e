// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/posix/Fd.h"
#include "platform/posix/RestRule.h"

#include <cstddef>
#include <vector>

namespace posix {

/**
 * The regular files of a folder's tree, each opened and read-leased: a lease
 * is refused while anyone holds the file open for writing, and a writer that
 * opens one while we hold it waits until we let go.
 */
class TreeLeases final {
public:
    enum class State { Quiet, Busy, Untestable, Stopped };

    /**
     * How many entries one walk looks at before it gives up (untestable):
     * far more than any download holds, few enough that a planted tree
     * costs a bounded time per sweep.
     */
    static constexpr size_t entryBudget = 1'000'000;

    /**
     * budget: how many files may be held at once (see leaseBudget). newest,
     * when given, sees the status of every entry of the tree, the top folder
     * too. stop (see StopFlag) ends the walk at the next entry (Stopped).
     * entries: how many entries the walk may look at (tests make it small).
     */
    explicit TreeLeases(size_t budget, NewestChange* newest = nullptr, StopFlag stop = nullptr,
                        size_t entries = entryBudget)
        : m_budget(budget)
        , m_newest(newest)
        , m_stop(stop)
        , m_entryBudget(entries)
    {
    }
    ~TreeLeases();
    TreeLeases(const TreeLeases&) = delete;
    TreeLeases& operator=(const TreeLeases&) = delete;

    /** Takes the folder descriptor (read, directory). */
    State lease(int folder, int depth = 0);
    /** Busy or untestable: the call that said so. */
    const CallError& failed() const { return m_failed; }

private:
    static constexpr int maxDepth = 64;

    State leaseEntry(int folder, const struct dirent& entry, int depth);
    State leaseFile(int folder, const char* name);
    State fail(State state, const char* call);

    size_t m_budget;
    NewestChange* m_newest;
    StopFlag m_stop;
    size_t m_entryBudget;
    size_t m_entries = 0;
    std::vector<int> m_held;
    CallError m_failed;
};

/**
 * How many files a folder move may hold open at once: what the descriptor
 * limit leaves, less a margin for the rest of the program.
 */
size_t leaseBudget();

} // namespace posix
