// Feeds arbitrary text to the drop-in model option parser and the sequence map parser it
// hands the "map" value to. Unreadable numbers throw by design; nothing else may go wrong.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "models/m3_options.h"
#include "models/m3_seq_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qvt::modern::assets::m3::ModelSource source;
  try {
    qvt::modern::assets::m3::ParseOptions(text, source);
    (void)qvt::modern::assets::m3::ParseSeqMap(source.map);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
