/*
 * Formats a notice into 1,024 bytes, cutting longer text, masks control bytes, then writes it to
 * standard error and, when enabled, the log.
 */
#include "host/notice.h"

#include <cstdio>

namespace qvt::host {

void Notice(log::Level level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log::MaskControlBytes(text);
  std::fprintf(stderr, "%s\n", text);
  if (log::Enabled(level)) log::Write(level, "%s", text);
}

}  // namespace qvt::host
