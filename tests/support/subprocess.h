#pragma once
// Runs the built host executable (or any program) with a chosen working folder,
// environment and arguments, and captures what it left behind.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvt::test {

struct RunOptions {
  std::string program = QVT_HOST_EXE;
  std::vector<std::string> args;
  std::string workDir;                                 // empty: the current folder
  std::map<std::string, std::string> env;              // added to (or replacing) the environment
  std::vector<std::string> unsetEnv;                   // removed from the environment
  bool cleanQvtEnv = true;                             // drop every inherited QVT_* variable
  std::chrono::milliseconds timeout{20000};
  uint64_t fileSizeLimit = 0;                          // bytes a file may reach (RLIMIT_FSIZE); 0: none
  int stdoutFd = -1;  // the program's standard output, when not captured (-1: captured)
  int stderrFd = -1;  // the program's standard error, when not captured (-1: captured)
};

struct RunResult {
  int status = -1;     // exit status; 128 + signal when killed by one; -1 on time-out
  bool timedOut = false;
  std::string out;     // standard output
  std::string err;     // standard error
};

RunResult Run(const RunOptions& options);

// A program started in the background. Its output is collected until it ends; the
// destructor kills it if it still runs.
class Background {
 public:
  explicit Background(const RunOptions& options);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  int pid() const { return pid_; }
  // Waits for the end (up to the time-out) and returns what Run would.
  RunResult Wait(std::chrono::milliseconds timeout);
  // Polls standard output until it holds `text` (true) or the time-out passes (false).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  void Kill();

 private:
  void Drain(int timeoutMs);
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  RunResult result_;
};

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);
// The log lines with their "[hh:mm:ss] " stamp removed.
std::vector<std::string> LogMessages(const std::string& logText);

}  // namespace qvt::test
