#pragma once
// Helpers of the world-object tests: the log lines a test produced, a resolver over a fixed
// table, and the chunks of a translated file.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "fixtures/chunk_builder.h"
#include "formats/chunk_reader.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test::wmo {

// Sends the process log to a file of its own for the life of the object.
class LogCapture {
 public:
  LogCapture() : path_(dir_.Sub("wmo.log")) {
    log::SetMinLevel(log::Level::Info);
    log::Open(path_.c_str());
  }
  ~LogCapture() { log::Close(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages logged since the previous call.
  std::vector<std::string> Take() {
    log::Flush();
    const std::vector<std::string> all = LogMessages(ReadFileText(path_));
    std::vector<std::string> fresh(all.begin() + static_cast<ptrdiff_t>(std::min(taken_, all.size())), all.end());
    taken_ = all.size();
    return fresh;
  }

 private:
  TempDir dir_;
  std::string path_;
  size_t taken_ = 0;
};

// FileDataID -> path; ids not in the table do not resolve. Counts the calls.
struct TableResolver {
  std::map<uint32_t, std::string> paths;
  int calls = 0;

  static bool Resolve(void* user, uint32_t fileDataId, std::string& path) {
    auto* self = static_cast<TableResolver*>(user);
    ++self->calls;
    const auto found = self->paths.find(fileDataId);
    if (found == self->paths.end()) return false;
    path = found->second;
    return true;
  }
};

struct FoundChunk {
  std::string letters;
  fixtures::ByteVec data;
};

// The top-level chunks of a file in their order, letters read back from reversed tags.
inline std::vector<FoundChunk> ChunksOf(const std::vector<uint8_t>& bytes) {
  std::vector<FoundChunk> found;
  modern::assets::common::ChunkWalker walker(bytes);
  for (modern::assets::common::Chunk c; walker.Next(c);) {
    std::string letters(4, ' ');
    for (int i = 0; i < 4; ++i) letters[static_cast<size_t>(i)] = static_cast<char>(c.tag >> (8 * (3 - i)));
    found.push_back({letters, fixtures::ByteVec(c.payload.begin(), c.payload.end())});
  }
  return found;
}

// The data of the first chunk with these letters (empty when there is none).
inline fixtures::ByteVec ChunkData(const std::vector<uint8_t>& bytes, const std::string& letters) {
  for (const FoundChunk& c : ChunksOf(bytes)) {
    if (c.letters == letters) return c.data;
  }
  return {};
}

inline uint32_t U32At(const fixtures::ByteVec& bytes, size_t at) {
  return modern::assets::common::LoadU32LE(bytes.data() + at);
}

}  // namespace qvt::test::wmo
