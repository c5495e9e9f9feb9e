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
    enum class State { Quiet, Busy, Untestable };

    /** newest, when given, sees the status of every entry of the tree, the top folder too. */
    explicit TreeLeases(size_t budget, NewestChange* newest = nullptr)
        : m_budget(budget)
        , m_newest(newest)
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

    State leaseFile(int folder, const char* name);
    State fail(State state, const char* call);

    size_t m_budget;
    NewestChange* m_newest;
    std::vector<int> m_held;
    CallError m_failed;
};

/**
 * How many files a folder move may hold open at once: what the descriptor
 * limit leaves, less a margin for the rest of the program.
 */
size_t leaseBudget();

} // namespace posix
