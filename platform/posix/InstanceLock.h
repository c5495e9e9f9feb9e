// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

class QObject;

/**
 * The single-instance lock of one user, whatever the environment says: an
 * exclusive flock on a file in a private folder named only after the user
 * id. That folder is /run/user/<uid>/tavrel where the system made the user's
 * runtime folder, else .cache/tavrel in the home folder the password
 * database names: places no other user can make or take first. Held for the
 * life of the process and freed by the kernel when the process ends, killed
 * or not.
 *
 * The holder listens on a unix socket beside the lock; a second copy of the
 * same user connects to it once, which asks the holder to come to the front,
 * and may hand it a short message on the way (the launcher's activation token).
 */
class InstanceLock final {
public:
    enum class Outcome {
        Acquired,    // ours for the whole run
        RunningCopy, // another copy of this user holds it and has been told
        Failed,      // neither way could be used; failure() says why
    };

    /**
     * name: the lock's name ("Tavrel_1_1"). home: the user's home folder, used
     * when there is no runtime folder (empty: the password database's);
     * runtimeRoot: the folder that holds the users' runtime folders. Tests give their own.
     * message: what a second copy hands the running one (printable ASCII, at
     * most maxMessage bytes; anything else is not sent).
     */
    explicit InstanceLock(const std::string& name, const std::string& home = {},
                          const std::string& runtimeRoot = "/run/user", std::string message = {});

    static constexpr size_t maxMessage = 1024;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Outcome outcome() const { return m_outcome; }
    bool acquired() const { return m_outcome == Outcome::Acquired; }
    /** Why the lock could not be taken (Failed), for standard error. */
    const std::string& failure() const { return m_failure; }

    /**
     * Acquired: handler runs in the event loop of context's thread whenever a
     * later copy of the same user starts. Connections of other users are ignored.
     */
    void onSecondStart(QObject* context, std::function<void()> handler);
    /** The same, with the message the later copy handed over (empty: none, or an older copy). */
    void onSecondStart(QObject* context, std::function<void(const std::string& message)> handler);

    /**
     * The lock's full name: name, plus "-" and $TAVREL_TEST_INSTANCE where that is
     * set, so that tests running the program side by side do not meet. Letters,
     * digits, '.', '_' and '-' only.
     */
    static std::string lockName(const std::string& name);

    /**
     * runtimeRoot/<uid> when it is the user's own: a folder, not a link, owned
     * by the user and closed to others. Empty otherwise.
     */
    static std::string userRuntimeFolder(const std::string& runtimeRoot = "/run/user");
    /** The user's home folder as the password database names it (not $HOME); empty when none. */
    static std::string userHomeFolder();

private:
    bool lockInFolder(const std::string& parent, const std::string& leaf, const std::string& name);
    void listenOn(const std::string& address);

    /** Hands the message to the running copy at the other end, then hangs up. */
    void tell(int fd) const;

    std::string m_message;
    Outcome m_outcome = Outcome::Failed;
    std::string m_failure;
    int m_lockFd = -1;
    int m_listenFd = -1;
    std::string m_socketPath; // the socket file we bound, removed at the end
};
