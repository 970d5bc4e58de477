#pragma once
// Where the hook registry and the profiling window write their lines: the process log in
// the host, a capture in tests.

#include <cstdarg>

namespace qvt::host {

struct LineSink {
  // Receives one finished message (no time stamp, no line end).
  void (*write)(void* context, const char* message) = nullptr;
  void* context = nullptr;

  void Write(const char* message) const { write(context, message); }
  // Formats one message (cut at 1,023 characters, as the log cuts it) and writes it.
  void WriteV(const char* format, va_list args) const __attribute__((format(printf, 2, 0)));
};

// Information lines of the process log.
LineSink LogSink();

}  // namespace qvt::host
