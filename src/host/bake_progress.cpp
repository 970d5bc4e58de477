/*
 * Adds up each item's result into running Totals and formats them as a progress line and a closing
 * summary. ProgressLine throttles the output. On a terminal it rewrites one line in place, at most
 * every tenth of a second. Otherwise it prints a new line only when the work reaches a further
 * tenth, and no sooner than 5 seconds after the last line.
 */
#include "host/bake_progress.h"

#include <cstdarg>
#include <cstdio>

namespace qvt::host::bake {
namespace {

constexpr double kTerminalInterval = 0.1;
constexpr double kPlainInterval = 5.0;

// Divides by 1024 × 1024: 1572864 bytes show as 1.5.
double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// One formatted line of the bake's own texts.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf cuts a longer text to 511 characters and its terminator.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

void Totals::Count(const ItemResult& result) {
  // A source is not among the names to produce, so it leaves `done` as it is. Its bytes and CPU
  // time still count.
  if (result.outcome != Outcome::Source) ++done;
  inBytes += result.ownBytes;
  outBytes += result.OutBytes();
  cpuNs += result.cpuNs;
  switch (result.outcome) {
    case Outcome::Provided:
    case Outcome::Translated:
      ++translated;
      break;
    case Outcome::Copied:
      ++copied;
      break;
    case Outcome::Source:
      ++sources;
      break;
    case Outcome::InArchive:
      ++inArchives;
      break;
    case Outcome::Unreadable:
    case Outcome::Miss:
    case Outcome::Native:
    case Outcome::Refused:
      ++declined;
      break;
  }
}

std::string ProgressText(const Totals& totals, double seconds) {
  std::string text = Format("bake: %zu/%zu files, %.1f MB in, %.1f MB out, %.0f s", totals.done, totals.total,
                            Megabytes(totals.inBytes), Megabytes(totals.outBytes), seconds);
  // Extrapolates linearly from the rate so far. For 12 of 40 done after 5 s: 5 × 28 / 12 ≈ 11.7,
  // shown as "about 12 s left". Omitted before the first file and after the last.
  if (totals.done > 0 && totals.done < totals.total) {
    const double left = seconds * static_cast<double>(totals.total - totals.done) / static_cast<double>(totals.done);
    text += Format(", about %.0f s left", left);
  }
  return text;
}

std::string SummaryText(const Totals& totals, double seconds) {
  return Format(
      "bake: %zu files baked (%zu translated, %zu copied), %zu declined, %zu sources left out, %zu left to "
      "their archives; %.1f MB in, %.1f MB out; %.1f s",
      totals.Baked(), totals.translated, totals.copied, totals.declined, totals.sources, totals.inArchives,
      Megabytes(totals.inBytes), Megabytes(totals.outBytes), seconds);
}

void ProgressLine::Show(const Totals& totals, double seconds) {
  if (terminal_) {
    // The first line is always shown, whatever the time.
    if (shown_ && seconds - lastShown_ < kTerminalInterval) return;
    // "\033[K" erases the rest of the line, so a shorter text leaves no characters of the previous
    // one.
    std::fprintf(stdout, "\r%s\033[K", ProgressText(totals, seconds).c_str());
  } else {
    // For 13 of 40 done: 130 / 40 = 3. With no total the tenth stays 0, so no plain line is ever
    // printed.
    const size_t tenth = totals.total == 0 ? 0 : totals.done * 10 / totals.total;
    // Because lastTenth_ and lastShown_ start at 0, the first plain line needs both a tenth of the
    // work done and 5 seconds elapsed.
    if (tenth <= lastTenth_ || seconds - lastShown_ < kPlainInterval) return;
    lastTenth_ = tenth;
    std::fprintf(stdout, "%s\n", ProgressText(totals, seconds).c_str());
  }
  std::fflush(stdout);
  shown_ = true;
  lastShown_ = seconds;
}

void ProgressLine::End() {
  // Plain lines already end in a newline, so only a line drawn in place needs clearing.
  if (!terminal_ || !shown_) return;
  std::fprintf(stdout, "\r\033[K");
  std::fflush(stdout);
}

}  // namespace qvt::host::bake
