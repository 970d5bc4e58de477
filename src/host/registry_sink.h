#pragma once
// Where the hook registry and the profiling window write their lines: the process log in
// the host, a capture in tests.

namespace qvt::host {

struct LineSink {
  // Receives one finished message (no time stamp, no line end).
  void (*write)(void* context, const char* message) = nullptr;
  void* context = nullptr;

  void Write(const char* message) const { write(context, message); }
};

// Information lines of the process log.
LineSink LogSink();

}  // namespace qvt::host
