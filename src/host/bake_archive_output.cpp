// The archive form of a bake's output: a new MPQ archive in a temporary file beside the
// output, renamed over it once the archive library has written its tables.

#include <memory>

#include "data/mpq_archive_writer.h"
#include "formats/ascii.h"
#include "host/bake_output.h"
#include "host/bake_pending.h"
#include "platform/file_replace.h"
#include "platform/last_error.h"

namespace qvt::host::bake {
namespace {

class ArchiveOutput final : public BakeOutput {
 public:
  ~ArchiveOutput() override { Abandon(); }

  bool Begin(const std::string& out, uint64_t maxFiles, std::string& why) {
    auto hold = HoldOutputs();
    switch (platform::BeginReplace(out, replacement_)) {
      case platform::ReplaceStart::Started:
        break;
      case platform::ReplaceStart::NotAFile:
        why = "not a regular file";
        return false;
      case platform::ReplaceStart::Failed:
        why = platform::ErrorText(platform::LastErrorCode());
        return false;
    }
    NotePendingFile(replacement_.tempPath);
    // The library writes into the temporary file, which keeps the bits BeginReplace gave it.
    if (writer_.Create(replacement_.tempPath, maxFiles)) return true;
    why = platform::ErrorText(platform::LastErrorCode());
    EndLocked(false);
    return false;
  }

  bool Add(const std::string& name, std::span<const uint8_t> bytes) override {
    auto hold = HoldOutputs();
    if (replacement_.tempPath.empty() || !writer_.Add(name, bytes)) return false;
    // The archive goes to the disk as it grows, not all at the commit's sync.
    unsyncedBytes_ += bytes.size();
    if (unsyncedBytes_ >= kWritebackBytes) {
      platform::StartWriteback(replacement_);
      unsyncedBytes_ = 0;
    }
    return true;
  }

  bool Commit() override {
    auto hold = HoldOutputs();
    if (replacement_.tempPath.empty()) return false;
    return EndLocked(writer_.Close());  // on a failed close, EndLocked's own close finds nothing
  }

  void Abandon() override {
    auto hold = HoldOutputs();
    if (!replacement_.tempPath.empty()) EndLocked(false);
  }

  const char* Claim(const std::string& name) override {
    return host::mpq::MpqArchiveWriter::TakesName(name) ? nullptr : "the archive keeps this name for its own table";
  }
  bool TakesInAnyOrder(const std::string&) const override { return false; }

  uint64_t LibraryNanoseconds() const override { return writer_.LibraryNanoseconds(); }

 private:
  // Renames the complete archive over the output, or removes it; true when renamed. The
  // error of what failed stays in LastErrorCode.
  bool EndLocked(bool complete) {
    const std::string temp = replacement_.tempPath;
    const uint32_t error = platform::LastErrorCode();
    writer_.Close();  // the library lets go of the file first (nothing to do when closed)
    if (!complete) platform::SetLastErrorCode(error);
    const bool committed = complete && platform::CommitReplace(replacement_);
    if (!committed) platform::AbandonReplace(replacement_);
    ForgetPending(temp);
    return committed;
  }

  // Files of about this many bytes are added between two starts of the writeback.
  static constexpr uint64_t kWritebackBytes = 8u << 20;

  platform::FileReplacement replacement_;
  host::mpq::MpqArchiveWriter writer_;
  uint64_t unsyncedBytes_ = 0;  // added since the writeback last started
};

}  // namespace

bool IsArchiveOutput(std::string_view out) { return modern::assets::common::AsciiEndsWithI(out, ".mpq"); }

std::unique_ptr<BakeOutput> BeginArchiveOutput(const std::string& out, uint64_t maxFiles, std::string& why) {
  auto output = std::make_unique<ArchiveOutput>();
  if (!output->Begin(out, maxFiles, why)) return nullptr;
  return output;
}

}  // namespace qvt::host::bake
