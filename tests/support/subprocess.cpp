/*
 * Starts a program as a child process with a chosen environment, argument list, working folder and
 * file-size limit, and collects its standard output and error through pipes. Spawn does the fork
 * and exec for both the blocking Run and the Background class. Run reads both pipes with poll
 * until they close or the deadline passes, kills the child on time-out, then reaps it. Background
 * keeps the pid and read ends so WaitForOutput and Wait can read in steps, and reaped_ makes sure
 * the child is waited for only once. DecodeStatus turns a wait status into one number for both
 * paths.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace qvt::test {
namespace {

// Builds the inherited environment into a sorted map, then applies changes in a fixed order:
// inherited entries (without QVT_* when cleanQvtEnv is set), then removals from unsetEnv, then
// env. A name found in both unsetEnv and env ends up set, because env comes last. Entries without
// '=' are dropped.
std::vector<std::string> BuildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    // rfind from position 0 can only match at the start, so this is a prefix test: "QVT_LOG" is
    // dropped and "MY_QVT_X" is kept.
    if (options.cleanQvtEnv && name.rfind("QVT_", 0) == 0) continue;
    vars[name] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnv) vars.erase(name);
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> list;
  for (const auto& [name, value] : vars) list.push_back(name + "=" + value);
  return list;
}

struct Spawned {
  int pid = -1;
  int outFd = -1;
  int errFd = -1;
};

Spawned Spawn(const RunOptions& options) {
  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps the pipe ends out of the executed program; dup2 onto 1 and 2 clears that flag
  // on the copies the child keeps.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The pointer arrays are filled in the parent, before fork, and point into envList and argStore,
  // which stay alive until execve.
  std::vector<std::string> envList = BuildEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : envList) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore;
  argStore.push_back(options.program);
  for (const auto& a : options.args) argStore.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A descriptor given in options replaces the pipe's write end; the parent then closes that
    // pipe's unused read end.
    dup2(options.stdoutFd >= 0 ? options.stdoutFd : outPipe[1], 1);
    dup2(options.stderrFd >= 0 ? options.stderrFd : errPipe[1], 2);
    // With standard input on /dev/null, a program that reads input gets end of file at once
    // instead of waiting.
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // The exit codes 126, 125 and 127 tell a failed chdir, a failed setrlimit and a failed execve
    // apart in the status.
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    // The program starts as from an interactive shell, whatever this process inherited:
    // ending signals neither ignored (as for a background job of a script) nor blocked.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    // The signal mask survives execve, so it is emptied explicitly here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.fileSizeLimit != 0) {
      // The soft and hard limits are both set, so the program cannot raise its own limit back.
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    execve(options.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // If the parent kept its copies of the write ends, the pipes would always have a writer and the
  // reads would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  // A stream given its own descriptor has nothing to capture.
  if (options.stdoutFd >= 0) close(std::exchange(outPipe[0], -1));
  if (options.stderrFd >= 0) close(std::exchange(errPipe[0], -1));
  return Spawned{pid, outPipe[0], errPipe[0]};
}

// For example, exit code 3 gives 3, death by SIGKILL (9) gives 137, and any other status gives -1.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult Run(const RunOptions& options) {
  const Spawned child = Spawn(options);
  const pid_t pid = child.pid;
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{child.outFd, POLLIN, 0}, {child.errFd, POLLIN, 0}};
  // Only captured streams are counted. When both streams are redirected the loop is skipped and
  // waitpid blocks with no time-out.
  int open = (child.outFd >= 0 ? 1 : 0) + (child.errFd >= 0 ? 1 : 0);
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The child is killed with SIGKILL and then reaped by waitpid below. Status is set to -1
    // whatever the signal decodes to.
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // A failed poll, for example one interrupted by a signal, is retried, and the time left is
    // worked out again on each pass.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      // End of file (0) or a read error closes the stream; the closed fd is set to -1, and poll
      // ignores negative fds.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = result.timedOut ? -1 : DecodeStatus(status);
  return result;
}

// The child starts running here; nothing is read from it until WaitForOutput or Wait drains its
// output.
Background::Background(const RunOptions& options) {
  const Spawned child = Spawn(options);
  pid_ = child.pid;
  outFd_ = child.outFd;
  errFd_ = child.errFd;
}

// Kill reaps the child first, and does nothing if Wait has already reaped it.
Background::~Background() {
  Kill();
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

// Runs one poll of at most timeoutMs, then at most one 4096-byte read for each ready stream. At
// end of file the stream is closed and its member set to -1, and later calls skip it.
void Background::Drain(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n <= 0) {
      close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    } else {
      (i == 0 ? result_.out : result_.err).append(buffer, static_cast<size_t>(n));
    }
  }
}

// Both streams are drained, but only standard output is searched. Returns false early once both
// streams have closed.
bool Background::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (result_.out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline || (outFd_ < 0 && errFd_ < 0)) return false;
    Drain(20);
  }
  return true;
}

// Checks waitpid with WNOHANG and drains output between checks, so a child writing a lot is never
// blocked on a full pipe. On time-out the child keeps running and timedOut is set. Once the child
// is reaped, both streams are read to end of file.
RunResult Background::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      result_.status = DecodeStatus(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result_.timedOut = true;
      return result_;
    }
    Drain(10);
  }
  while (outFd_ >= 0 || errFd_ >= 0) Drain(100);
  return result_;
}

// After this kill, the status decodes to 137.
void Background::Kill() {
  if (reaped_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  reaped_ = true;
  result_.status = DecodeStatus(status);
}

// For example, "a\r\n\nb" gives {"a", "", "b"}. A trailing '\n' adds no empty last line, and a
// final line without '\n' is still kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// Only the brackets at 0 and 9 are checked, not the digits, so "[12:00:00] x" becomes "x".
std::vector<std::string> LogMessages(const std::string& logText) {
  std::vector<std::string> messages;
  for (const auto& line : Lines(logText)) {
    // "[hh:mm:ss] " is eleven characters.
    if (line.size() >= 11 && line[0] == '[' && line[9] == ']') {
      messages.push_back(line.substr(11));
    } else {
      messages.push_back(line);
    }
  }
  return messages;
}

}  // namespace qvt::test
