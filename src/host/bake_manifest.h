#pragma once
// The manifest of a bake: one tab-separated line per name of the modern layer, in the order
// the files were written: the name, the folder or archive it came from, what was done with
// it, and its input and output byte counts. Written like every output of the host: to a
// temporary file beside the named one, renamed over it when complete (a device or a pipe is
// written directly).

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/bake_item.h"
#include "host/bake_plan.h"
#include "platform/file_replace.h"

namespace qvt::host::bake {

// What was done with a name, as its manifest line says it.
std::string DescribeOutcome(const ItemResult& result);

// "name\tsource\twhat\tin\tout\n".
std::string ManifestLine(const PlanItem& item, const ItemResult& result);

class Manifest {
 public:
  Manifest() = default;
  ~Manifest() { Abandon(); }
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  // False when the file cannot be written.
  bool Begin(const std::string& path);
  // False once a write failed.
  bool Add(const PlanItem& item, const ItemResult& result);
  // Writes what is buffered and puts the file in place. False when that failed.
  bool Commit();
  void Abandon();

 private:
  // Writes what is buffered to the file. False once a write failed.
  bool Flush();

  platform::FileReplacement replacement_;
  std::FILE* direct_ = nullptr;  // a device or a pipe, written in place
  bool directIsStdout_ = false;  // direct_ is the standard output stream, never closed here
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace qvt::host::bake
