// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Cases that only mean something for an ordinary user (a read-only folder
// keeps root out of nothing) run, when the tests run as root, in a forked
// child that has dropped to an unprivileged user; the child's verdict comes
// back as its exit code. Put TAVREL_RUN_UNPRIVILEGED() first in the case,
// before it makes any file, so that the user owns what the case makes
// (TAVREL_RUN_UNPRIVILEGED_IF(condition) for some rows of a table only).
//
// The user is "tavrel-test" (scripts/install-deps test makes it), else
// "nobody". Without either the case is skipped, except in CI (CI set),
// where a case that cannot run is a failure.

#include <QScopeGuard>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace Unprivileged {

// Who to become: the user's uid and gid, or none.
inline const passwd* user()
{
    for (const char* name : {"tavrel-test", "nobody"})
        if (const passwd* entry = getpwnam(name); entry && entry->pw_uid != 0)
            return entry;
    return nullptr;
}

inline bool inCi()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}

enum class Role { Here, Child, Parent };

// Forks a child that drops to the user; the parent waits for it and reports.
inline Role split(bool wanted, bool& passed, QByteArray& problem)
{
    if (!wanted || geteuid() != 0)
        return Role::Here;
    const passwd* who = user();
    if (!who) {
        problem = "running as root and no unprivileged user (tavrel-test or nobody) to run this case as";
        return Role::Parent;
    }
    const uid_t uid = who->pw_uid;
    const gid_t gid = who->pw_gid;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        problem = "fork failed";
        return Role::Parent;
    }
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || setuid(0) == 0) {
            std::fprintf(stderr, "cannot drop to uid %d\n", int(uid));
            _exit(3);
        }
        return Role::Child;
    }
    int status = 0;
    pid_t waited = -1;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        problem = "waitpid failed";
        return Role::Parent;
    }
    passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!passed)
        problem = "the case failed as uid " + QByteArray::number(int(uid)) + " (exit status "
            + QByteArray::number(status) + "; its output is above)";
    return Role::Parent;
}

} // namespace Unprivileged

#define TAVREL_RUN_UNPRIVILEGED() TAVREL_RUN_UNPRIVILEGED_IF(true)

// In the child the rest of the case runs as the user, and the child ends when
// the case returns (by its end, a failed check or a skip), before any other case.
#define TAVREL_RUN_UNPRIVILEGED_IF(wanted)                                                                             \
    bool tavrelUnprivilegedPassed = false;                                                                             \
    QByteArray tavrelUnprivilegedProblem;                                                                              \
    const Unprivileged::Role tavrelUnprivilegedRole                                                                    \
        = Unprivileged::split(wanted, tavrelUnprivilegedPassed, tavrelUnprivilegedProblem);                            \
    if (tavrelUnprivilegedRole == Unprivileged::Role::Parent) {                                                        \
        if (!tavrelUnprivilegedProblem.isEmpty() && !tavrelUnprivilegedPassed && !Unprivileged::user()                 \
            && !Unprivileged::inCi())                                                                                  \
            QSKIP(tavrelUnprivilegedProblem.constData());                                                              \
        QVERIFY2(tavrelUnprivilegedPassed, tavrelUnprivilegedProblem.constData());                                     \
        return;                                                                                                        \
    }                                                                                                                  \
    const auto tavrelUnprivilegedEnd = qScopeGuard([tavrelUnprivilegedRole] {                                          \
        if (tavrelUnprivilegedRole == Unprivileged::Role::Child) {                                                     \
            std::fflush(nullptr);                                                                                      \
            _exit(QTest::currentTestFailed() ? 1 : 0);                                                                 \
        }                                                                                                              \
    })
