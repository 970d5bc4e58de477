// Feeds arbitrary bytes to the listfile readers: the item lines taken in place must be
// exactly the "Item\" lines of the split listfile, in order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "data/mpq_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvt::host::mpq;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> expected;
  for (std::string& line : SplitListfile(text)) {
    if (LowerAscii(line).compare(0, 5, "item\\") == 0) expected.push_back(std::move(line));
  }
  if (ItemListfileLines(text) != expected) std::abort();
  return 0;
}
