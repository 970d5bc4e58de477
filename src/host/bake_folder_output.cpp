// The folder form of a bake's output: the files as a tree ("\" in a client name becomes a
// folder separator) in a temporary folder beside the output, renamed to it when complete.

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "formats/ascii.h"
#include "host/bake_output.h"
#include "host/bake_pending.h"
#include "platform/folder_replace.h"
#include "platform/last_error.h"

namespace qvt::host::bake {
namespace {

using modern::assets::common::AsciiLowered;

constexpr const char* kPlaceTaken = "a folder tree cannot hold it: another file takes its place";
constexpr const char* kFolderOfFiles = "a folder tree cannot hold it: its name is the folder of other files";
constexpr const char* kBelowFile = "a folder tree cannot hold it: its folder is another file";
constexpr const char* kTooLong = "a folder tree cannot hold it: its name is too long for the file system";

// A client name's parts between its "\" separators, empty ones dropped: "a\\b" and "a\b"
// name one place of a tree.
std::vector<std::string_view> PartsOf(std::string_view name) {
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('\\', start), name.size());
    if (end > start) parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The places of a tree, folders and files alike, each known by its folder and its part's
// lower-cased text (client names ignore letter case), so that a name's places cost no more
// than its length. Place 0 is the top of the tree.
class Places {
 public:
  // The places of a name's folders, outermost first, then of its file; made when new, the
  // folders spelled as the first name that reaches them.
  std::vector<uint32_t> Make(const std::vector<std::string_view>& parts) {
    std::vector<uint32_t> chain;
    uint32_t at = 0;
    for (const std::string_view part : parts) {
      const auto [it, added] = ids_.try_emplace(Key(at, part), static_cast<uint32_t>(spelling_.size()));
      if (added) spelling_.emplace_back(part);
      at = it->second;
      chain.push_back(at);
    }
    return chain;
  }

  // The places Make made for the same parts.
  std::vector<uint32_t> Find(const std::vector<std::string_view>& parts) const {
    std::vector<uint32_t> chain;
    uint32_t at = 0;
    for (const std::string_view part : parts) {
      const auto it = ids_.find(Key(at, part));
      if (it == ids_.end()) return {};
      at = it->second;
      chain.push_back(at);
    }
    return chain;
  }

  // The path of a file in the tree ("/" separators): its folders as first spelled, then its
  // own part.
  std::string TreePath(const std::vector<uint32_t>& chain, std::string_view file) const {
    std::string path;
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      path += spelling_[chain[i]];
      path += '/';
    }
    path += file;
    return path;
  }

 private:
  static std::string Key(uint32_t folder, std::string_view part) {
    return std::to_string(folder) + '\\' + AsciiLowered(part);
  }

  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> spelling_{""};  // place -> its part as first spelled
};

class FolderOutput final : public BakeOutput {
 public:
  // Names another name may contend with for a place: two names of one place, a name whose
  // place is another's folder, and the names below it.
  explicit FolderOutput(const std::vector<std::string>& names) {
    std::vector<std::vector<uint32_t>> chains;
    chains.reserve(names.size());
    std::unordered_map<uint32_t, size_t> files;  // place -> names of a file there
    std::unordered_set<uint32_t> folders;
    for (const std::string& name : names) {
      chains.push_back(places_.Make(PartsOf(name)));
      const std::vector<uint32_t>& chain = chains.back();
      if (chain.empty()) continue;
      ++files[chain.back()];
      folders.insert(chain.begin(), chain.end() - 1);
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const std::vector<uint32_t>& chain = chains[i];
      if (chain.empty()) continue;
      const bool below =
          std::any_of(chain.begin(), chain.end() - 1, [&files](uint32_t place) { return files.contains(place); });
      if (below || files[chain.back()] > 1 || folders.contains(chain.back())) contested_.insert(names[i]);
    }
  }
  ~FolderOutput() override { Abandon(); }

  bool Begin(const std::string& out, const std::vector<std::string>& names, std::string& why) {
    {
      auto hold = HoldOutputs();
      if (platform::BeginFolderReplace(out, replacement_) != platform::FolderStart::Started) {
        why = platform::ErrorText(platform::LastErrorCode());
        return false;
      }
      NotePendingFolder(replacement_.tempPath);
    }
    for (const std::string& name : names) {
      if (!platform::FolderTakesPath(replacement_, TreePath(name))) tooLong_.insert(name);
    }
    return true;
  }

  bool TakesInAnyOrder(const std::string& name) const override { return !contested_.contains(name); }

  // A contested name is claimed on the one thread that writes in the bake's order: the first
  // written of the names that want one place keeps it.
  const char* Claim(const std::string& name) override {
    if (tooLong_.contains(name)) return kTooLong;
    if (!contested_.contains(name)) return nullptr;
    const std::vector<uint32_t> chain = places_.Find(PartsOf(name));
    if (takenFiles_.contains(chain.back())) return kPlaceTaken;
    if (takenFolders_.contains(chain.back())) return kFolderOfFiles;
    if (std::any_of(chain.begin(), chain.end() - 1, [this](uint32_t place) { return takenFiles_.contains(place); })) {
      return kBelowFile;
    }
    takenFiles_.insert(chain.back());
    takenFolders_.insert(chain.begin(), chain.end() - 1);
    return nullptr;
  }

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
  // The file's path in the tree ("/" separators); every folder takes the spelling of the
  // first name below it: "World\a.adt" and "WORLD\b.adt" share one folder "World".
  std::string TreePath(const std::string& name) const {
    const std::vector<std::string_view> parts = PartsOf(name);
    if (parts.empty()) return {};
    return places_.TreePath(places_.Find(parts), parts.back());
  }

  platform::FolderReplacement replacement_;
  Places places_;  // of every name the bake may add; read only once made
  std::unordered_set<std::string> contested_;  // names whose place another name may want
  std::unordered_set<std::string> tooLong_;    // names the file system cannot hold
  // The places of the contested names written so far, and of their folders (Claim's thread).
  std::unordered_set<uint32_t> takenFiles_;
  std::unordered_set<uint32_t> takenFolders_;
};

}  // namespace

std::unique_ptr<BakeOutput> BeginFolderOutput(const std::string& out, const std::vector<std::string>& names,
                                              std::string& why) {
  auto output = std::make_unique<FolderOutput>(names);
  if (!output->Begin(out, names, why)) return nullptr;
  return output;
}

}  // namespace qvt::host::bake
