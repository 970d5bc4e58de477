#pragma once
// A bake's running figures, its progress on the console and its closing summary.
//
// On a terminal one line is rewritten in place (files done of total, megabytes in and out,
// elapsed time, time left). Otherwise a plain line is printed when the work passes a tenth,
// at most one every 5 seconds, so that a log of the console stays short.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/bake_item.h"

namespace qvt::host::bake {

struct Totals {
  size_t total = 0;  // names to produce
  size_t done = 0;   // names produced or left out so far
  size_t translated = 0;  // by a transform or a provider
  size_t copied = 0;
  size_t declined = 0;    // unreadable, a miss, left to the client's own archives, refused by the output
  size_t sources = 0;     // only fed a translation
  size_t inArchives = 0;  // left to the archive that holds them
  uint64_t inBytes = 0;   // the names' own files
  uint64_t outBytes = 0;  // written
  uint64_t cpuNs = 0;     // the producing threads' CPU time

  size_t Baked() const { return translated + copied; }
  void Count(const ItemResult& result);
};

// "bake: 12/40 files, 1.2 MB in, 3.4 MB out, 5 s, about 12 s left"
std::string ProgressText(const Totals& totals, double seconds);
// "bake: 30 files baked (20 translated, 10 copied), 2 declined, 5 sources left out, 3 left to
// their archives; 1.2 MB in, 3.4 MB out; 5.0 s"
std::string SummaryText(const Totals& totals, double seconds);

class ProgressLine {
 public:
  explicit ProgressLine(bool terminal) : terminal_(terminal) {}
  // Shows the figures when a line is due at `seconds` since the start.
  void Show(const Totals& totals, double seconds);
  // Clears a line shown in place, so that the next line starts on its own.
  void End();

 private:
  bool terminal_;
  bool shown_ = false;
  double lastShown_ = 0;
  size_t lastTenth_ = 0;
};

}  // namespace qvt::host::bake
