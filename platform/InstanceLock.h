#pragma once

#include <string>

/**
 * The single-instance lock: an exclusive flock on a file named after the
 * lock in the user's runtime folder. It is held for the life of the process
 * and freed by the kernel when the process ends, killed or not.
 */
class InstanceLock final {
public:
    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    /** False when another process holds it or it could not be taken. */
    bool acquired() const { return m_fd >= 0; }

    /** The per-user runtime folder: $XDG_RUNTIME_DIR, else a private 0700 folder under the temp dir. */
    static std::string runtimeDirectory();

private:
    int m_fd = -1;
};
