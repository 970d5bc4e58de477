#include "host/bake_manifest.h"

#include <span>

#include "host/bake_pending.h"
#include "platform/files.h"

namespace qvt::host::bake {
namespace {

constexpr size_t kFlushAt = 64u << 10;

const char* Shown(const char* hook) { return hook != nullptr ? hook : "(unnamed)"; }

}  // namespace

std::string DescribeOutcome(const ItemResult& result) {
  switch (result.outcome) {
    case Outcome::Provided:
      return std::string("provided by ") + Shown(result.hook);
    case Outcome::Translated:
      return std::string("translated by ") + Shown(result.hook);
    case Outcome::Copied:
      return "served as read: no transform changed it";
    case Outcome::Source:
      return "left out: a translation's source";
    case Outcome::Unreadable:
      return "left out: unreadable";
    case Outcome::Miss:
      return "left out: a miss";
    case Outcome::Native:
      return "left out: a miss, left to the client's own archives";
    case Outcome::InArchive:
      return "left out: no transform changed it, the client reads it from its archive";
    case Outcome::Refused:
      return std::string("left out: ") + result.refusal;
  }
  return {};
}

std::string ManifestLine(const PlanItem& item, const ItemResult& result) {
  std::string line = item.name;
  // A tab or a line break in a name (a loose file may carry one) must not split its line.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  line += '\t';
  line += item.source;
  line += '\t';
  line += DescribeOutcome(result);
  line += '\t';
  line += std::to_string(result.inBytes);
  line += '\t';
  line += std::to_string(result.OutBytes());
  line += '\n';
  return line;
}

bool Manifest::Begin(const std::string& path) {
  // Standard output, by whatever name, through its own stream: reopened by name, a file it
  // was redirected to would be written from its start or replaced under the stream.
  if (platform::IsStandardOutput(path)) {
    direct_ = stdout;
    directIsStdout_ = true;
    return true;
  }
  auto hold = HoldOutputs();
  switch (platform::BeginReplace(path, replacement_)) {
    case platform::ReplaceStart::Started:
      NotePendingFile(replacement_.tempPath);
      return true;
    case platform::ReplaceStart::NotAFile:
      direct_ = platform::OpenFile(path, "wb");
      return direct_ != nullptr;
    case platform::ReplaceStart::Failed:
      break;
  }
  return false;
}

bool Manifest::Add(const PlanItem& item, const ItemResult& result) {
  if (failed_) return false;
  buffer_ += ManifestLine(item, result);
  return buffer_.size() < kFlushAt || Flush();
}

bool Manifest::Flush() {
  if (buffer_.empty() || failed_) return !failed_;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size());
  if (direct_ != nullptr) {
    // Through the stream's own buffer too: a device that refuses the lines must fail here,
    // before the output takes its name, not at the close after it.
    failed_ = std::fwrite(bytes.data(), 1, bytes.size(), direct_) != bytes.size() || std::fflush(direct_) != 0;
  } else {
    auto hold = HoldOutputs();
    failed_ = replacement_.tempPath.empty() || !platform::WriteReplacement(replacement_, bytes);
  }
  buffer_.clear();
  return !failed_;
}

bool Manifest::Commit() {
  const bool flushed = Flush();
  if (direct_ != nullptr) {
    const bool closed = directIsStdout_ || std::fclose(direct_) == 0;
    direct_ = nullptr;
    return flushed && closed;
  }
  auto hold = HoldOutputs();
  if (replacement_.tempPath.empty()) return false;
  const std::string temp = replacement_.tempPath;
  const bool committed = flushed && platform::CommitReplace(replacement_);
  if (!committed) platform::AbandonReplace(replacement_);
  ForgetPending(temp);
  return committed;
}

void Manifest::Abandon() {
  if (direct_ != nullptr) {
    if (!directIsStdout_) std::fclose(direct_);
    direct_ = nullptr;
  }
  auto hold = HoldOutputs();
  if (replacement_.tempPath.empty()) return;
  const std::string temp = replacement_.tempPath;
  platform::AbandonReplace(replacement_);
  ForgetPending(temp);
}

}  // namespace qvt::host::bake
