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
  // Time spent in the archive library, in nanoseconds (0 for a folder).
  virtual uint64_t LibraryNanoseconds() const { return 0; }
  // True when Add may be called from several threads at once, in any order: the result does
  // not depend on the order (a folder). Otherwise one thread adds the files in the bake's
  // order (an archive, whose bytes follow the order).
  virtual bool TakesFilesInAnyOrder() const { return false; }
};

// Whether an output is written as an archive: its name ends in ".mpq" (any case).
bool IsArchiveOutput(std::string_view out);

// Begins the output `out` with room for `maxFiles` files. Null when it cannot be written (no
// such folder, no permission, an existing folder that is not empty, an existing non-file
// where an archive should go), with `why` saying which.
std::unique_ptr<BakeOutput> BeginArchiveOutput(const std::string& out, uint64_t maxFiles, std::string& why);
// `names`: every name that may be added, in the bake's order; a folder takes the letter case
// of the first name below it, so the tree is the same however the files arrive.
std::unique_ptr<BakeOutput> BeginFolderOutput(const std::string& out, const std::vector<std::string>& names,
                                              std::string& why);

}  // namespace qvt::host::bake
