#pragma once
// A named single-instance guard: at most one living process holds a given name. The
// operating system lets go of the name when its holder dies, however it dies.
//
// POSIX form: "Local\X" is the object "/X", opened (created when missing) and locked with
// flock(LOCK_EX | LOCK_NB); a lock held elsewhere means another instance is running. An
// object that another user owns, or that group or others may use, fails the claim (EACCES):
// whoever made the name could hold the lock and keep every instance out. The holder may
// remove the name before it ends (UnlinkSharedName): a claim that locked the object just as
// its name went opens the name afresh, so two claimants never hold two objects of one name.

#include <string_view>

namespace qvt::platform {

enum class InstanceClaim { Acquired, AlreadyRunning, Failed };

struct SingleInstance {
  void* native = nullptr;  // the platform's handle of the held guard
};

// Claims the name for this process. On Acquired the guard is held until ReleaseSingleInstance
// or the end of the process; on the other results `out` is left empty.
// Thread-safe; a second claim of a held name, from this process too, is AlreadyRunning
// (LastErrorCode: EWOULDBLOCK). Failed, LastErrorCode: EACCES (object not this user's
// alone), EAGAIN (the name kept going away), else the errno of shm_open or flock.
InstanceClaim ClaimSingleInstance(std::string_view name, SingleInstance& out);

// Lets go of a held guard (the name itself stays). Safe on an empty guard.
// Not while another thread uses the same guard. Cannot fail.
void ReleaseSingleInstance(SingleInstance& guard);

}  // namespace qvt::platform
