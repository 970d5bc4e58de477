#pragma once
// One name of a bake produced as serve mode would produce an open of it, and what became of
// it: written (provided, translated or copied as read) or left out, and why.

#include <cstdint>

#include "core/hooks.h"
#include "data/mpq_store.h"
#include "host/bake_plan.h"

namespace qvt::host::bake {

enum class Outcome : unsigned char {
  Provided,    // a provider hook supplied it (a drop-in model, its skin, its texture)
  Translated,  // a transform changed it
  Copied,      // a loose file no transform changed: written as read
  Source,      // only feeds a translation
  Unreadable,  // listed, but serve mode could not produce it
  Miss,        // a name fed by another file that serve mode does not produce
  Native,      // left to the client's own archives by the native rule
  InArchive,   // an archive's file no transform changed: the client reads it there itself
  Refused,     // produced, but the output cannot hold a file of that name (BakeOutput::Claim)
};

// Whether the outcome writes a file.
constexpr bool Written(Outcome outcome) {
  return outcome == Outcome::Provided || outcome == Outcome::Translated || outcome == Outcome::Copied;
}

struct ItemResult {
  Outcome outcome = Outcome::Miss;
  const char* hook = nullptr;  // the provider or transform that produced it, when one did
  const char* refusal = nullptr;  // Refused: why the output cannot hold it
  SharedBytes bytes;           // what is still to be written: null when nothing is, or once stored
  uint64_t outBytes = 0;       // the size of what is written
  bool storeFailed = false;    // the output could not take it
  uint32_t storeError = 0;     // why (platform::LastErrorCode of the thread that tried)
  uint64_t ownBytes = 0;       // the name's own file, where serve mode finds it
  uint64_t inBytes = 0;        // its own file and the modern files that fed it
  uint64_t cpuNs = 0;          // the producing thread's CPU time

  uint64_t OutBytes() const { return outBytes; }
  uint64_t HeldBytes() const { return bytes ? bytes->size() : 0; }
};

// Produces one item through the providers and the open road (a Source item is not
// produced), with the native rule as serve mode applies it. `store` is the serve loop's, for
// the sizes of the files read. Any thread; never throws.
ItemResult ProduceItem(const PlanItem& item, const mpq::MpqStore& store);

}  // namespace qvt::host::bake
