#pragma once
// The lines a test process's log file gained since the last look, for tables of expected
// log lines: only the lines that start with the module's prefix (warnings with their "WARN: "
// in front), stamps removed.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace qvt::test {

class LogTail {
 public:
  LogTail(std::string path, std::string prefix) : path_(std::move(path)), prefix_(std::move(prefix)) {}

  std::vector<std::string> Fresh() {
    core::log::Flush();
    std::vector<std::string> mine;
    for (std::string& line : LogMessages(ReadFileText(path_))) {
      if (line.rfind(prefix_, 0) == 0 || line.rfind("WARN: " + prefix_, 0) == 0) mine.push_back(std::move(line));
    }
    std::vector<std::string> fresh(mine.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, mine.size())),
                                   mine.end());
    seen_ = mine.size();
    return fresh;
  }

 private:
  std::string path_;
  std::string prefix_;
  size_t seen_ = 0;
};

}  // namespace qvt::test
