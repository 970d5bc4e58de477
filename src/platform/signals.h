#pragma once
// The signals by which a user or a service manager ends a process: interrupt (Ctrl-C),
// terminate and hang-up (a closed terminal). The Win32 counterparts are the console control
// events (Ctrl-C, Ctrl-Break, close, log-off, shut-down), which arrive on a thread of their
// own as well.

namespace qvt::platform {

// What a process does before an ending signal ends it; gets the signal's number. Runs on the
// watcher thread while every other thread goes on.
using EndSignalWork = void (*)(int signal);

// Hands the ending signals to a watcher thread of their own. When one arrives, `work` runs
// there with its number; then the process ends as that signal would have ended it: the
// signal's default action is restored and the signal raised again, so that a shell sees
// status 128 + its number and a service manager sees the signal itself. Nothing more is
// written to the standard streams on the way (what they buffer is dropped, as the signal's
// own default action drops it), so a console that nobody reads cannot hold the end. A
// signal that the process inherited as ignored (as `nohup` leaves hang-up) stays ignored.
// The handling is never undone.
// Call once, on the main thread, before any other thread starts: the signals are blocked
// there, and every thread started afterwards inherits that, so none of them is ended by one
// before the work is done.
// Not thread-safe (there are no other threads yet). False when the watcher could not be set
// up; the signals then keep their default action. LastErrorCode: signalfd's errno, or EAGAIN
// or ENOMEM (no thread).
bool WatchEndSignals(EndSignalWork work);

// Makes a write past the process's file-size limit fail (EFBIG) instead of ending the
// process, so the writer's own failure path runs.
// Thread-safe; cannot fail.
void IgnoreFileSizeLimitSignal();

// Makes a write to a pipe or socket whose reader has gone fail (EPIPE) instead of ending the
// process: a closed standard output or error never ends the host.
// Thread-safe; cannot fail.
void IgnoreBrokenPipeSignal();

}  // namespace qvt::platform
