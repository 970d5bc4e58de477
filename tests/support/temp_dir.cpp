/*
 * Creates uniquely named temporary folders under the system temp directory with mkdtemp and
 * removes them recursively. A TempDir is removed when it is destroyed; lasting ones are removed at
 * process exit by an atexit handler that is registered with the first of them. Helpers read and
 * write whole files in binary mode.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvt::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qvt-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern then holds the created path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Allocated with new and never freed, so the mutex still exists when the exit handler runs.
std::mutex& LastingMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<std::string>& LastingPaths() {
  static auto* paths = new std::vector<std::string>;
  return *paths;
}
pid_t g_lastingOwner = 0;  // the process that made them; a forked child leaves them alone

void RemoveLastingFolders() {
  std::lock_guard lock(LastingMutex());
  // A forked child inherits the registered handler; this check keeps the child's exit from
  // deleting the parent's folders.
  if (getpid() != g_lastingOwner) return;
  for (const std::string& path : LastingPaths()) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

}  // namespace

TempDir& NewLastingTempDir() {
  auto* dir = new TempDir;
  std::lock_guard lock(LastingMutex());
  // Only the first call registers the handler; later calls just add their path to the list.
  if (LastingPaths().empty()) {
    g_lastingOwner = getpid();
    std::atexit(RemoveLastingFolders);
  }
  LastingPaths().push_back(dir->path());
  return *dir;
}

std::string TempDir::Sub(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

// Returns the full path; missing parent folders below path() are created first.
std::string TempDir::Write(std::string_view relative, std::string_view bytes) const {
  const std::string full = Sub(relative);
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  WriteFileText(full, bytes);
  return full;
}

// A file that cannot be opened gives an empty string.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

void WriteFileText(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qvt::test
