#pragma once
// Where a bake writes its files: an MPQ archive (an output whose name ends in ".mpq", any
// case) or a folder tree. Either is built under a temporary name beside the output and takes
// the output's name only when complete; a failure, an abandoned bake or an ending signal
// leaves the output as it was and nothing beside it (bake_pending.h).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::host::bake {

class BakeOutput {
 public:
  virtual ~BakeOutput() = default;
  // Adds one file under its client name ("\" separators). False when it could not be
  // written, platform::LastErrorCode saying why; the bake then cannot be completed.
  virtual bool Add(const std::string& name, std::span<const uint8_t> bytes) = 0;
  // Completes the output, durable, under its name. False when that failed (LastErrorCode says
  // why); nothing is left.
  virtual bool Commit() = 0;
  // Removes what was written; the output stays as it was.
  virtual void Abandon() = 0;
  // Called before the Add of `name`: null when the output holds a file of that name, else
  // why it cannot (the name is then left out and listed, and the bake goes on). The answer
  // depends only on the bake's names and on which of them are written before it in the
  // bake's order, so it is the same for every bake of the same client.
  virtual const char* Claim(const std::string& name) = 0;
  // Time spent in the archive library, in nanoseconds (0 for a folder).
  virtual uint64_t LibraryNanoseconds() const { return 0; }
  // True when the file of `name` may be claimed and added on any thread, at once, in any
  // order: where it goes does not depend on the order (most files of a folder). Otherwise one
  // thread claims and adds it in the bake's order (every file of an archive, whose bytes
  // follow the order, and a folder's file whose place another name of the bake may want).
  virtual bool TakesInAnyOrder(const std::string& name) const = 0;
};

// Whether an output is written as an archive: its name ends in ".mpq" (any case).
bool IsArchiveOutput(std::string_view out);

// Begins the output `out` with room for `maxFiles` files. Null when it cannot be written (no
// such folder, no permission, an existing folder that is not empty, an existing non-file
// where an archive should go), with `why` saying which.
std::unique_ptr<BakeOutput> BeginArchiveOutput(const std::string& out, uint64_t maxFiles, std::string& why);
// `names`: every name that may be added, in the bake's order; a folder takes the letter case
// of the first name below it, so the tree is the same however the files arrive. Client names
// ignore letter case and empty parts ("a\\b" is "A\b"), and a tree cannot hold all they
// can: of two names for one place, or a name and another below it, the first one written in
// the bake's order keeps its file and the other is refused (Claim); so is a name too long for
// the file system. An archive refuses only the names it keeps for its own tables.
std::unique_ptr<BakeOutput> BeginFolderOutput(const std::string& out, const std::vector<std::string>& names,
                                              std::string& why);

}  // namespace qvt::host::bake
