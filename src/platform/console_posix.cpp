#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace qvt::platform {

void SetConsoleTitle(std::string_view title) {
  if (!StandardOutputIsTerminal()) return;
  // Control characters would end the sequence early or start another one.
  std::string text;
  for (const char c : title) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) text.push_back(c);
  }
  // OSC 0 ("icon name and window title"), ended by BEL.
  std::fprintf(stdout, "\033]0;%s\007", text.c_str());
  std::fflush(stdout);
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }
bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace qvt::platform
