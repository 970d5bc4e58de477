#pragma once
// A file that several processes append to at once, such as one log written by two hosts
// that share a data folder. Every process that has it open holds a shared lock on it for as
// long as it does, so an opener can tell whether anyone else is writing it: only an opener
// that finds no other holder empties it, and one that can hold no lock never does.
//
// POSIX form: open file description locks (fcntl F_OFD_SETLK) on the whole file, which is
// opened for reading too, since a shared lock needs read access; the exclusive lock that
// proves nobody else holds it becomes the shared one in one step, so no other opener can
// empty the file in between. Win32: LockFileEx on the file.

#include <cstddef>
#include <string_view>

namespace qvt::platform {

struct SharedAppendFile {
  void* native = nullptr;  // the platform's handle of the open file
};

enum class AppendOpen {
  Emptied,  // nobody else held the file: it was cut to zero bytes
  Joined,   // another open of it holds it: what it holds stays, writes go after it
  Unheld,   // no lock could be held: what it holds stays, writes go after it, and another
            // opener may empty it meanwhile
  Failed,
};

// Opens the file for appending, creating it when missing, and holds a shared lock on it
// until CloseSharedAppendFile or the end of the process. Another open of the same file, in
// this process too, counts as another holder. A file the process may write but not read, a
// file system without locks, or another opener that keeps the file locked for emptying
// longer than a second give Unheld: the file is appended to and never emptied.
// Thread-safe. On Failed, `out` stays empty and LastErrorCode is open's errno.
AppendOpen OpenSharedAppendFile(std::string_view path, SharedAppendFile& out);

// Writes the bytes at the file's end in one write, so that another process's appends land
// before or after them, never inside them. False when not all of them were written.
// Not while another thread uses the same file. On false, LastErrorCode: EINVAL (no file),
// else write's errno (ENOSPC, EFBIG, EIO).
bool AppendToSharedFile(SharedAppendFile& file, const void* bytes, size_t count);

// Closes the file and lets go of its lock. Safe on an empty file.
// Not while another thread uses the same file. Cannot fail.
void CloseSharedAppendFile(SharedAppendFile& file);

}  // namespace qvt::platform
