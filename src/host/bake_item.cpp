#include "host/bake_item.h"

#include <cstring>
#include <optional>

#include "core/profile.h"
#include "core/registry.h"
#include "data/checked_name.h"
#include "host/open_road.h"
#include "platform/clock.h"

namespace qvt::host::bake {
namespace {

uint64_t SizeOf(const std::string& name, const mpq::MpqStore& store) {
  const std::optional<mpq::CheckedName> checked = mpq::CheckedName::Check(name);
  uint64_t size = 0;
  if (checked && !store.FileSize(*checked, size)) size = 0;
  return size;
}

// What became of a name serve mode produced: written when a hook changed it or the client
// cannot read it where it lies (a loose folder), left to its archive otherwise.
void Classify(const PlanItem& item, OpenOutcome opened, const HookClaim& claim, ItemResult& result) {
  const auto claimedBy = [&claim](const char* kind) {
    return claim.kind != nullptr && std::strcmp(claim.kind, kind) == 0;
  };
  // A provider may also have supplied one of the name's aliases.
  if (opened == OpenOutcome::Provided || claimedBy("provider")) {
    result.outcome = Outcome::Provided;
  } else if (claimedBy("transform")) {
    result.outcome = Outcome::Translated;
  } else {
    result.outcome = item.loose ? Outcome::Copied : Outcome::InArchive;
  }
  result.hook = claim.kind != nullptr ? claim.name : nullptr;
  if (!Written(result.outcome)) {
    result.bytes.reset();
  } else if (result.bytes) {
    result.outBytes = result.bytes->size();
  }
}

}  // namespace

ItemResult ProduceItem(const PlanItem& item, const mpq::MpqStore& store) {
  ItemResult result;
  result.ownBytes = SizeOf(item.name, store);
  result.inBytes = result.ownBytes;
  for (const std::string& feed : item.feeds) result.inBytes += SizeOf(feed, store);
  if (item.role == Role::Source) {
    result.outcome = Outcome::Source;
    return result;
  }
  const uint64_t cpu0 = platform::ThreadCpuNanoseconds();
  ForgetLastClaim();
  profile::OpenTrace trace{};
  const OpenOutcome opened = ProduceOpen(item.name, result.bytes, trace);
  const HookClaim claim = LastClaim();
  result.cpuNs = platform::ThreadCpuNanoseconds() - cpu0;
  if (opened == OpenOutcome::Miss) {
    result.bytes.reset();
    result.outcome = trace.native != 0 ? Outcome::Native : item.listed ? Outcome::Unreadable : Outcome::Miss;
    return result;
  }
  Classify(item, opened, claim, result);
  return result;
}

}  // namespace qvt::host::bake
