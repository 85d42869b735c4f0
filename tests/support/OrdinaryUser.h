#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

// Root may write where the modes say no: a test of what an ordinary user
// meets there gives up root, in a child process of its own, for this user.
namespace OrdinaryUser {

inline constexpr uid_t nobody = 65534;

// Becomes "nobody" for good when running as root; true when the process is
// an ordinary user's now.
inline bool giveUpRoot()
{
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
}

} // namespace OrdinaryUser
