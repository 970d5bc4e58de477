#pragma once
// Named shared memory: sections that two processes map under the same name.
//
// Names have the form "Local\X". Where names outlive the processes that made them (POSIX),
// the creator decides when a name goes (UnlinkSharedName); where they do not (Win32), that
// call does nothing.
//
// Where names live in a place every local user can write (POSIX /dev/shm), every open refuses
// (EACCES) a section that another user owns or that group or others may use: whoever made
// the name first could otherwise read or forge what passes through it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qvt::platform {

// A mapped view of a named section. `native` holds the platform's handle of the section
// where the platform keeps one open beside the view; it is not for callers.
struct SharedMemory {
  uint8_t* view = nullptr;
  size_t size = 0;
  void* native = nullptr;
};

// Opens the section of that name, creating it when it does not exist, and maps `size`
// bytes of it for reading and writing. A new section is zero-filled. An existing section
// smaller than `size` is grown, never shrunk (a peer may map more of it than this caller
// asks for). False, with nothing mapped, when the section cannot be made at least `size`
// bytes long or mapped, or `size` is 0. Growing waits about a second at most for a peer
// that is growing the same section (EWOULDBLOCK after that).
// Thread-safe, also against other processes opening the same name. On false,
// LastErrorCode: EINVAL (size 0), EACCES (section not this user's alone), EWOULDBLOCK, else
// the errno of shm_open, ftruncate or mmap.
bool OpenOrCreateSharedMemory(std::string_view name, size_t size, SharedMemory& out);

// Creates a new section of `size` bytes under a name no live section may hold, holding
// `contents` (at most `size` bytes) at its start and zeros after. A name left behind by a
// process that died is removed and the create tried once more. False when the name is still
// taken after that, or the section cannot be made, filled or mapped.
//
// The contents are written through the section's file before it is mapped: that spares the
// page faults a copy into a fresh mapping takes, which cost more than the copy itself.
// Thread-safe. On false, LastErrorCode: EINVAL (size 0, or contents longer than size),
// EEXIST (name still taken), else the errno of the step that failed.
bool CreateSharedMemoryExclusive(std::string_view name, size_t size, SharedMemory& out,
                                 std::span<const uint8_t> contents = {});

// Opens an existing section by name and maps all of it for reading and writing.
// Thread-safe. On false, LastErrorCode: ENOENT (no such section), EACCES (section not this
// user's alone), EINVAL (an empty section), else shm_open's or mmap's errno.
bool OpenSharedMemory(std::string_view name, SharedMemory& out);

// Opens an existing section by name and maps all of it for reading only: a peer that only
// consumes another process's bytes cannot damage them. Writing through the view faults.
// Thread-safe. On false, LastErrorCode as for OpenSharedMemory.
bool OpenSharedMemoryReadOnly(std::string_view name, SharedMemory& out);

// Unmaps the view and releases the handle; the section itself lives on while others map it
// or its name exists. Safe on an empty `SharedMemory`.
// Not while another thread uses the same view. Cannot fail.
void CloseSharedMemory(SharedMemory& memory);

// Gives a section another name: `from` can no longer be opened, `to` opens the very same
// section (its bytes are not copied; what is mapped stays valid). Never replaces a section
// that holds `to`. Where sections cannot be renamed (Win32), fails with ENOSYS and the caller
// makes a new section instead.
// Thread-safe. On false, LastErrorCode: EEXIST (`to` is taken), ENOENT (no section `from`),
// ENOSYS, else rename's errno.
bool RenameSharedName(std::string_view from, std::string_view to);

// Removes a name (of a section or an event) so that it can no longer be opened; what is
// already mapped stays valid. True when a name was removed.
// Thread-safe. On false, LastErrorCode: ENOENT (no such name), else shm_unlink's errno.
bool UnlinkSharedName(std::string_view name);

}  // namespace qvt::platform
