#pragma once
// The console the process runs in.

#include <string_view>

namespace qvt::platform {

// Sets the console window's title. Where the title is set through standard output (a
// terminal escape sequence), nothing is written unless standard output is a terminal, so
// redirected output holds only what the program prints.
// Thread-safe (one whole stdio write). Reports no failure; LastErrorCode may afterwards hold
// ENOTTY (standard output is no terminal) or the errno of a failed write.
void SetConsoleTitle(std::string_view title);

// True when standard output is a terminal (a console window), where a line can be rewritten
// in place; false when it goes to a file or a pipe.
// Thread-safe; cannot fail.
bool StandardOutputIsTerminal();

// Whether standard error is a terminal someone reads (not a file, a pipe or nothing).
// Thread-safe. False also when that cannot be told (LastErrorCode: isatty's errno).
bool StandardErrorIsTerminal();

}  // namespace qvt::platform
