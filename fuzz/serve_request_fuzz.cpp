// Request bytes from the client link -> the serve worker's reply. The reply must always be a
// verifiable FlexBuffers vector whose first element is a status.
#include <flatbuffers/flexbuffers.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/log.h"
#include "host/serve_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    qvt::log::SetMinLevel(qvt::log::Level::Off);
    return true;
  }();
  (void)quiet;
  static auto* blobs = new qvt::host::BlobTable(0x7FFFFFF0u);
  qvt::host::profile::RequestTrace trace;
  const std::vector<uint8_t> reply =
      qvt::host::HandleRequest(std::span<const uint8_t>(data, size), trace, *blobs);
  if (!flexbuffers::VerifyBuffer(reply.data(), reply.size())) std::abort();
  const auto root = flexbuffers::GetRoot(reply);
  if (!root.IsVector() || root.AsVector().size() == 0) std::abort();
  if (root.AsVector()[0].AsUInt64() > 2) std::abort();
  return 0;
}
