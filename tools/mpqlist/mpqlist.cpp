// qvt_mpqlist: lists the members of an MPQ archive as its name list gives them, with their
// sizes, through the archive library's own reading calls.
//
//   qvt_mpqlist <archive>
//
// One line per member, sorted by name: the size in bytes, the stored (compressed) size, then
// the name. The archive's own "(listfile)" and "(attributes)" are listed too. Exit status 0 on success, 1 on bad
// arguments, 2 when the archive cannot be opened.

#include <StormLib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qvt_mpqlist <archive>\n");
    return 1;
  }
  HANDLE archive = nullptr;
  if (!SFileOpenArchive(argv[1], 0, STREAM_FLAG_READ_ONLY, &archive)) {
    std::fprintf(stderr, "qvt_mpqlist: cannot open %s\n", argv[1]);
    return 2;
  }
  std::vector<std::tuple<std::string, unsigned, unsigned>> members;
  SFILE_FIND_DATA found{};
  HANDLE search = SFileFindFirstFile(archive, "*", &found, nullptr);
  for (bool more = search != nullptr; more; more = SFileFindNextFile(search, &found)) {
    members.emplace_back(found.cFileName, found.dwFileSize, found.dwCompSize);
  }
  if (search != nullptr) SFileFindClose(search);
  SFileCloseArchive(archive);
  std::sort(members.begin(), members.end());
  for (const auto& [name, size, stored] : members) std::printf("%10u %10u  %s\n", size, stored, name.c_str());
  return 0;
}
