#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shared_append_file.h"

namespace qvt::log {
namespace {

constexpr size_t kMessageBuffer = 1024;
constexpr size_t kLineBuffer = 1152;
constexpr size_t kFileBuffer = 65536;  // the most bytes kept before a write
constexpr uint32_t kFlushEvery = 64;
constexpr size_t kMaxPathForFolder = 259;

// Everything the emit step touches. Created on first use and never destroyed: lines are
// written from static initialisers and from background threads until the process ends.
struct State {
  std::mutex mutex;
  platform::SharedAppendFile file;
  bool fileOpen = false;
  // Whole lines waiting for the file. Written out only at line ends and with one write each
  // time, so that the lines of another process writing the same file land between ours.
  std::string pending;
  uint32_t pendingLines = 0;
  bool console = false;
  char consolePrefix[32] = {};
  bool debugResolved = false;
  bool debugString = false;
  bool flushResolved = false;
  bool flushEveryLine = false;
};

State& GetState() {
  static State* state = new State();
  return *state;
}

constinit std::atomic<uint8_t> g_minLevel{static_cast<uint8_t>(Level::Info)};
constinit std::atomic<bool> g_minLevelResolved{false};
constinit std::atomic<TimeSource> g_timeSource{nullptr};
constinit std::atomic<bool> g_consoleCopies{true};  // off once the process is ending

const char* Prefix(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE: ";
    case Level::Debug: return "DEBUG: ";
    case Level::Warn: return "WARN: ";
    case Level::Error: return "ERROR: ";
    default: return "";
  }
}

void ResolveMinLevel() {
  if (g_minLevelResolved.load(std::memory_order_acquire)) return;
  char buffer[16];
  const Level level = config::Raw("QVT_LOG_LEVEL", buffer, sizeof buffer) ? ParseLevel(buffer) : Level::Info;
  g_minLevel.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
  g_minLevelResolved.store(true, std::memory_order_release);
}

// Write errors are ignored: the log never fails its callers.
void FlushLocked(State& s) {
  if (s.fileOpen && !s.pending.empty()) {
    platform::AppendToSharedFile(s.file, s.pending.data(), s.pending.size());
  }
  s.pending.clear();
  s.pendingLines = 0;
}

// Where a line goes besides the file. Written after the log mutex is let go: a console that
// nobody reads blocks only the thread writing to it, never the log.
struct ConsoleCopy {
  bool debugString = false;
  std::FILE* console = nullptr;
  char prefix[sizeof State::consolePrefix] = {};
};

void EmitLocked(State& s, Level level, const char* line, size_t length, ConsoleCopy& copy) {
  if (!s.debugResolved) {
    s.debugString = config::Env("QVT_LOG_DEBUGSTRING", platform::DebuggerPresent());
    s.debugResolved = true;
  }
  copy.debugString = s.debugString;
  if (s.console) {
    copy.console = static_cast<uint8_t>(level) >= static_cast<uint8_t>(Level::Warn) ? stderr : stdout;
    std::memcpy(copy.prefix, s.consolePrefix, sizeof copy.prefix);
  }
  if (!s.fileOpen) return;
  if (!s.flushResolved) {
    s.flushEveryLine = config::Env("QVT_LOG_FLUSH", false);
    s.flushResolved = true;
  }
  if (s.pending.size() + length > kFileBuffer) FlushLocked(s);  // a full buffer goes out whole
  s.pending.append(line, length);
  ++s.pendingLines;
  if (static_cast<uint8_t>(level) > static_cast<uint8_t>(Level::Info) || s.flushEveryLine ||
      s.pendingLines >= kFlushEvery) {
    FlushLocked(s);
  }
}

// Each copy in one stdio call, so that lines of several threads never mix.
void WriteCopies(const ConsoleCopy& copy, const char* line, size_t length) {
  if (!g_consoleCopies.load(std::memory_order_acquire)) return;
  if (copy.debugString) platform::DebugOutput(line);
  if (copy.console != nullptr) {
    char text[sizeof copy.prefix + kLineBuffer];
    const int n = std::snprintf(text, sizeof text, "%s%.*s", copy.prefix, static_cast<int>(length), line);
    if (n > 0) std::fwrite(text, 1, static_cast<size_t>(n), copy.console);
  }
}

// Creates the one folder that holds the log file; deeper missing levels are not created.
void CreateParentFolder(const char* path) {
  const std::string text(path);
  if (text.size() > kMaxPathForFolder) return;
  const size_t cut = text.find_last_of("\\/");
  if (cut == std::string::npos || cut == 0) return;
  platform::CreateFolder(text.substr(0, cut));
}

// Every process that writes the log holds it for as long as it does: a log that another
// running host writes keeps its lines, and this process's lines go after them; a log nobody
// holds is emptied.
void OpenLocked(State& s, const char* path) {
  if (path == nullptr || s.fileOpen) return;
  CreateParentFolder(path);
  if (platform::OpenSharedAppendFile(path, s.file) == platform::AppendOpen::Failed) return;
  s.fileOpen = true;
  s.pending.reserve(kFileBuffer);
  s.pendingLines = 0;
}

}  // namespace

Level ParseLevel(const char* text) {
  if (text == nullptr) return Level::Info;
  const char c = text[0];
  if (c >= '0' && c <= '5') return static_cast<Level>(c - '0');
  switch (c) {
    case 't': case 'T': return Level::Trace;
    case 'd': case 'D': return Level::Debug;
    case 'w': case 'W': return Level::Warn;
    case 'e': case 'E': return Level::Error;
    case 'o': case 'O': return Level::Off;
    default: return Level::Info;
  }
}

int FormatLine(char* out, size_t size, platform::LocalTime time, Level level, const char* message) {
  int n = std::snprintf(out, size, "[%02d:%02d:%02d] %s%.1023s\n", time.hour, time.minute,
                        time.second, Prefix(level), message);
  if (n < 0) return 0;
  if (static_cast<size_t>(n) >= size) n = static_cast<int>(size) - 1;
  return n;
}

void SetTimeSource(TimeSource source) { g_timeSource.store(source); }

void MaskControlBytes(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) *p = '?';
  }
}

void Open(const char* path) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  OpenLocked(s, path);
}

bool Enabled(Level level) {
  ResolveMinLevel();
  return static_cast<uint8_t>(level) >= g_minLevel.load(std::memory_order_relaxed);
}

void WriteV(Level level, const char* format, va_list args) {
  char message[kMessageBuffer] = {};
  if (format != nullptr) std::vsnprintf(message, sizeof message, format, args);
  MaskControlBytes(message);
  const TimeSource source = g_timeSource.load(std::memory_order_relaxed);
  const platform::LocalTime time = source != nullptr ? source() : platform::NowLocal();
  char line[kLineBuffer];
  const int length = FormatLine(line, sizeof line, time, level, message);
  State& s = GetState();
  ConsoleCopy copy;
  {
    std::lock_guard lock(s.mutex);
    EmitLocked(s, level, line, static_cast<size_t>(length), copy);
  }
  WriteCopies(copy, line, static_cast<size_t>(length));
}

void Write(Level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(level, format, args);
  va_end(args);
}

void Flush() {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  FlushLocked(s);
}

void Close() {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  if (!s.fileOpen) return;
  FlushLocked(s);
  platform::CloseSharedAppendFile(s.file);
  s.fileOpen = false;
  std::string().swap(s.pending);
}

void StopConsoleCopies() { g_consoleCopies.store(false, std::memory_order_release); }

Level MinLevel() {
  ResolveMinLevel();
  return static_cast<Level>(g_minLevel.load(std::memory_order_relaxed));
}

void SetMinLevel(Level level) {
  g_minLevel.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
  g_minLevelResolved.store(true, std::memory_order_release);
}

void EnableConsole(const char* prefix) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  s.console = true;
  if (prefix != nullptr) {
    std::snprintf(s.consolePrefix, sizeof s.consolePrefix, "%s", prefix);
  }
}

}  // namespace qvt::log

namespace qvt::core::log {

void Printf(const char* format, ...) {
  if (!qvt::log::Enabled(qvt::log::Level::Info)) return;
  va_list args;
  va_start(args, format);
  qvt::log::WriteV(qvt::log::Level::Info, format, args);
  va_end(args);
}

void Warnf(const char* format, ...) {
  if (!qvt::log::Enabled(qvt::log::Level::Warn)) return;
  va_list args;
  va_start(args, format);
  qvt::log::WriteV(qvt::log::Level::Warn, format, args);
  va_end(args);
}

void Flush() { qvt::log::Flush(); }

}  // namespace qvt::core::log
