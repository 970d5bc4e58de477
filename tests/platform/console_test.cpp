#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qvt::platform {
namespace {

// Runs SetConsoleTitle and then prints "line\n" in a child whose standard output is `fd`.
int RunTitleThenLine(int fd, const char* title = "QuorvantisHost  -  client <-> host IPC") {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(fd, STDOUT_FILENO);
    SetConsoleTitle(title);
    std::fputs("line\n", stdout);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

TEST(ConsoleTest, RedirectedOutputGetsNoTitleSequence) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_EQ(RunTitleThenLine(pipeFds[1]), 0);
  close(pipeFds[1]);
  EXPECT_EQ(ReadAll(pipeFds[0]), "line\n");
  close(pipeFds[0]);
}

TEST(ConsoleTest, ATerminalGetsTheTitleSequence) {
  struct Case {
    const char* title;
    const char* written;
  };
  // Control characters (below 0x20, and 0x7F) are left out of the title; the rest stays.
  const Case cases[] = {
      {"QuorvantisHost  -  client <-> host IPC", "\033]0;QuorvantisHost  -  client <-> host IPC\007line\n"},
      {"a\007b\033]c\177d\037 e~\200", "\033]0;ab]cd e~\200\007line\n"},
  };
  for (const Case& c : cases) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // keep "\n" as it is
    tcsetattr(slave, TCSANOW, &raw);
    EXPECT_EQ(RunTitleThenLine(slave, c.title), 0);
    close(slave);
    EXPECT_EQ(ReadAll(master), c.written);
    close(master);
  }
}

}  // namespace
}  // namespace qvt::platform
