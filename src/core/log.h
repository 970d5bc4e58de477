#pragma once
// The process log: "[hh:mm:ss] PREFIX: message" lines to the debugger output, the console
// (when mirrored) and the log file. Usable from static initialisers: all state is
// constant-initialised or created on first use and never destroyed.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

#define QVT_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

namespace qvt::log {

enum class Level : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// Opens the log file once. A null path or an already open file does nothing. The process
// holds the file for as long as it has it open; a file that another running process holds
// (a second host on the same data folder) keeps its lines and this process appends, one
// that nobody holds is emptied.
void Open(const char* path);

bool Enabled(Level level);
void Write(Level level, const char* format, ...) QVT_PRINTF_FORMAT(2, 3);
void WriteV(Level level, const char* format, va_list args) QVT_PRINTF_FORMAT(2, 0);
void Flush();
void Close();
Level MinLevel();
void SetMinLevel(Level level);
void EnableConsole(const char* prefix);

// From here on lines reach the file alone, not the console nor the debugger output: an
// ending process must not wait for a console that nobody reads. A copy being written when
// this is called is not waited for. Thread-safe; never undone.
void StopConsoleCopies();

// Builds one line "[%02d:%02d:%02d] %s%s\n" into `out` (at least 1,152 bytes); returns its
// length. The message is cut at 1,023 characters.
int FormatLine(char* out, size_t size, platform::LocalTime time, Level level, const char* message);

// Replaces control bytes (line breaks, escape sequences) with '?'. Messages carry paths
// that come from another process; one message must stay one line and must not drive a
// terminal.
void MaskControlBytes(char* text);

// Time stamps come from this source; tests inject a fixed clock.
using TimeSource = platform::LocalTime (*)();
void SetTimeSource(TimeSource source);

// The first character of a QVT_LOG_LEVEL value decides the level.
Level ParseLevel(const char* text);

}  // namespace qvt::log

namespace qvt::core::log {

void Printf(const char* format, ...) QVT_PRINTF_FORMAT(1, 2);
void Warnf(const char* format, ...) QVT_PRINTF_FORMAT(1, 2);
void Flush();

}  // namespace qvt::core::log
