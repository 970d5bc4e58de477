// qvt_mksample: turns a folder of game files into a sample client folder.
//
//   qvt_mksample <input folder> <output client root>
//
// The input folder is laid out as the client names its files (Item/..., World/...). Each
// top-level folder of the input whose name begins with "patch" and ends with ".mpq" (any
// case), such as "patch-5.mpq", becomes a loose patch folder <root>/Data/<name>/ with its
// files copied as they are. Every other file goes into the standard archive
// <root>/Data/common.MPQ (compressed, with a listfile), under its path relative to the input
// folder with "\" separators. The output root and its Data folder are created; an existing
// common.MPQ is replaced. Exit status 0 on success, 1 on bad arguments, 2 on a read or
// write failure.

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/client_folder.h"
#include "fixtures/mpq_writer.h"
#include "formats/ascii.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace {

using qvt::fixtures::MpqMember;

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  uint64_t size = 0;
  std::FILE* file = qvt::platform::OpenRegularFile(path, size);
  if (file == nullptr) return false;
  bytes.assign(static_cast<size_t>(size), '\0');
  const size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(read);
  return read == size;
}

bool IsLoosePatchFolder(const std::string& name) {
  const std::string lower = qvt::modern::assets::common::AsciiLowered(name);
  return lower.size() >= 9 && lower.compare(0, 5, "patch") == 0 &&
         lower.compare(lower.size() - 4, 4, ".mpq") == 0;
}

// Collects the regular files below `folder` (native path) as (relative "\" path, native path).
// Links to folders are not followed.
void CollectFiles(const std::string& folder, const std::string& relative,
                  std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<qvt::platform::FolderEntry> entries;
  if (!qvt::platform::ListFolder(folder, entries)) return;
  for (const auto& entry : entries) {
    const std::string childRelative = relative.empty() ? entry.name : relative + "\\" + entry.name;
    const std::string childNative = folder + "/" + entry.name;
    if (entry.isFolder) {
      if (!entry.isLink) CollectFiles(childNative, childRelative, files);
    } else if (entry.isRegular) {
      files.emplace_back(childRelative, childNative);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qvt_mksample <input folder> <output client root>\n");
    return 1;
  }
  const std::string input = qvt::platform::NativePath(argv[1]);
  const qvt::fixtures::ClientFolder client(argv[2]);

  std::vector<qvt::platform::FolderEntry> top;
  if (!qvt::platform::ListFolder(input, top)) {
    std::fprintf(stderr, "qvt_mksample: cannot list %s\n", input.c_str());
    return 2;
  }
  std::vector<MpqMember> members;
  size_t looseCount = 0;
  for (const auto& entry : top) {
    std::vector<std::pair<std::string, std::string>> files;
    const std::string native = input + "/" + entry.name;
    const bool loose = entry.isFolder && IsLoosePatchFolder(entry.name);
    if (entry.isFolder) {
      if (!entry.isLink) CollectFiles(native, loose ? "" : entry.name, files);
    } else if (entry.isRegular) {
      files.emplace_back(entry.name, native);
    }
    for (const auto& [relative, path] : files) {
      std::string bytes;
      if (!ReadWholeFile(path, bytes)) {
        std::fprintf(stderr, "qvt_mksample: cannot read %s\n", path.c_str());
        return 2;
      }
      if (loose) {
        if (!client.AddLooseFile(entry.name, relative, bytes)) {
          std::fprintf(stderr, "qvt_mksample: cannot write %s\\%s\n", entry.name.c_str(),
                       relative.c_str());
          return 2;
        }
        ++looseCount;
      } else {
        members.push_back({relative, std::move(bytes)});
      }
    }
  }
  if (!client.AddArchive("common.MPQ", members, {.listfile = true, .compress = true})) {
    std::fprintf(stderr, "qvt_mksample: cannot write %s\n", client.DataPath("common.MPQ").c_str());
    return 2;
  }
  std::printf("qvt_mksample: %zu files in Data\\common.MPQ, %zu loose files\n", members.size(),
              looseCount);
  return 0;
}
