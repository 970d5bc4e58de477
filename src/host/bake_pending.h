#pragma once
// The temporary files and folders a bake is writing (its output and its manifest), so that
// an ending signal takes them away: the output named on the command line is then as it was.
//
// Every step that creates, fills, renames or removes one of them runs with the lock held
// (files written into a temporary folder from several threads share it); the signal takes
// the lock for good, alone, before it removes what is registered, so it never races a write
// into a folder it removes, and nothing is made after it.

#include <mutex>
#include <shared_mutex>
#include <string>

namespace qvt::host::bake {

// Held over every step of an output that touches a temporary file or folder.
std::unique_lock<std::shared_mutex> HoldOutputs();
// Held while one file is written into a temporary folder; several such writes at once.
std::shared_lock<std::shared_mutex> ShareOutputs();
// Held over the steps that put a bake's outputs in place, one after the other (the output's
// and the manifest's renames), before any HoldOutputs: an ending signal waits for all of them,
// so that it finds every output in place or none.
std::unique_lock<std::mutex> HoldCompletion();

// With the lock held: registers or forgets a temporary file or folder.
void NotePendingFile(const std::string& path);
void NotePendingFolder(const std::string& path);
void ForgetPending(const std::string& path);

// On the signal watcher's thread: takes both locks for good (HoldCompletion's first) and
// removes everything registered.
void RemovePendingForEnd();

}  // namespace qvt::host::bake
