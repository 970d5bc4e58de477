// The folder form of a bake's output: the files as a tree ("\" in a client name becomes a
// folder separator) in a temporary folder beside the output, renamed to it when complete.

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "formats/ascii.h"
#include "host/bake_output.h"
#include "host/bake_pending.h"
#include "platform/folder_replace.h"
#include "platform/last_error.h"

namespace qvt::host::bake {
namespace {

class FolderOutput final : public BakeOutput {
 public:
  explicit FolderOutput(const std::vector<std::string>& names) {
    for (const std::string& name : names) NoteFolders(name);
  }
  ~FolderOutput() override { Abandon(); }

  bool Begin(const std::string& out, std::string& why) {
    auto hold = HoldOutputs();
    if (platform::BeginFolderReplace(out, replacement_) != platform::FolderStart::Started) {
      why = platform::ErrorText(platform::LastErrorCode());
      return false;
    }
    NotePendingFolder(replacement_.tempPath);
    return true;
  }

  bool TakesFilesInAnyOrder() const override { return true; }

  bool Add(const std::string& name, std::span<const uint8_t> bytes) override {
    const std::string relative = TreePath(name);
    auto share = ShareOutputs();
    return !replacement_.tempPath.empty() && platform::WriteFolderFile(replacement_, relative, bytes);
  }

  bool Commit() override {
    auto hold = HoldOutputs();
    if (replacement_.tempPath.empty()) return false;
    const std::string temp = replacement_.tempPath;
    const bool committed = platform::CommitFolderReplace(replacement_);
    ForgetPending(temp);
    return committed;
  }

  void Abandon() override {
    auto hold = HoldOutputs();
    if (replacement_.tempPath.empty()) return;
    const std::string temp = replacement_.tempPath;
    platform::AbandonFolderReplace(replacement_);
    ForgetPending(temp);
  }

 private:
  // Client names ignore letter case, so every folder takes the spelling of the first name
  // below it: "World\a.adt" and "WORLD\b.adt" share one folder "World".
  void NoteFolders(const std::string& name) {
    std::string path;
    size_t start = 0;
    for (size_t cut; (cut = name.find('\\', start)) != std::string::npos; start = cut + 1) {
      const auto [it, added] = folders_.try_emplace(modern::assets::common::AsciiLowered(name.substr(0, cut)),
                                                    path + (path.empty() ? "" : "/") + name.substr(start, cut - start));
      path = it->second;
    }
  }

  // The file's path in the tree ("/" separators). Reads only what the constructor built.
  std::string TreePath(const std::string& name) const {
    const size_t cut = name.rfind('\\');
    if (cut == std::string::npos) return name;
    const auto it = folders_.find(modern::assets::common::AsciiLowered(name.substr(0, cut)));
    const std::string folder = it != folders_.end() ? it->second : name.substr(0, cut);
    std::string path = folder + "/" + name.substr(cut + 1);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }

  platform::FolderReplacement replacement_;
  std::unordered_map<std::string, std::string> folders_;  // lowered client folder -> tree path
};

}  // namespace

std::unique_ptr<BakeOutput> BeginFolderOutput(const std::string& out, const std::vector<std::string>& names,
                                              std::string& why) {
  auto output = std::make_unique<FolderOutput>(names);
  if (!output->Begin(out, why)) return nullptr;
  return output;
}

}  // namespace qvt::host::bake
