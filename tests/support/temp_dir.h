#pragma once
// A temporary folder removed with everything in it when the object goes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string Sub(std::string_view relative) const;
  // Writes a file below the folder, creating its parent folders.
  std::string Write(std::string_view relative, std::string_view bytes) const;

 private:
  std::string path_;
};

// A TempDir for what lives as long as the test program (a process-wide log that background
// threads may write until the end): never destroyed, its folder is removed when the program
// exits (an open file in it stays writable until then).
TempDir& NewLastingTempDir();

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, std::string_view bytes);
// The bytes as a string, the form client folders and file comparisons take.
std::string AsText(const std::vector<uint8_t>& bytes);

}  // namespace qvt::test
