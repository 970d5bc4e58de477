#include "models/modern_m2_register.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/registry.h"
#include "data/mpq_store.h"
#include "formats/ascii.h"
#include "models/bone_lookup.h"
#include "models/m2_downport.h"
#include "models/md21_dechunk.h"
#include "models/model_names.h"
#include "models/skel_merge.h"

namespace qvt::scripts::hostext {
namespace modern_m2 {
namespace {

namespace m2 = modern::assets::m2;

// This thread's game data store, mounted once. A mount that returned false is never tried
// again on the thread; one that threw counts as not tried.
thread_local std::unique_ptr<host::mpq::MpqStore> g_store;
thread_local bool g_mountTried = false;
thread_local bool g_mounted = false;

bool StoreMount(host::mpq::MpqStore& store, const std::string& root) { return store.Mount(root); }
std::atomic<MountFn> g_mount{StoreMount};

// Exceptions leave the hook: the registry records the fault and offers the file to the next
// transform. A store whose mount threw is dropped half mounted, so the next call mounts a
// fresh one.
bool MountOnce() {
  const std::string root = host::ClientRoot();
  if (root.empty()) return false;
  auto store = std::make_unique<host::mpq::MpqStore>();
  const bool mounted = g_mount.load()(*store, root);
  g_store = std::move(store);
  return mounted;
}

// The ".skel" sibling through this thread's store; empty when there is none to read.
std::vector<uint8_t> ReadSkeleton(std::string_view path) {
  if (!g_mounted && !g_mountTried) {
    g_mounted = MountOnce();
    g_mountTried = true;
  }
  std::vector<uint8_t> skel;
  if (g_mounted) g_store->ReadAll(models::SkeletonName(path), skel);
  return skel;
}

bool TransformMd21(std::string_view path, std::span<const uint8_t> input, std::vector<uint8_t>& output) {
  std::vector<uint8_t> work;
  if (!m2::md21::Dechunk(input, ResolveThunk, work)) return false;
  const std::vector<uint8_t> skel = modern::assets::common::AsciiEndsWithI(path, ".m2") ? ReadSkeleton(path) : std::vector<uint8_t>{};
  return FinishMd21(work, skel, output);
}

bool TransformMd20(std::span<const uint8_t> input, std::vector<uint8_t>& output) {
  output.assign(m2::downport::WorkSize(input.data(), input.size()), 0);
  std::copy(input.begin(), input.end(), output.begin());
  if (m2::downport::ProcessInPlace(output.data(), input.size(), output.size())) return true;
  output.clear();
  return false;
}

}  // namespace

bool FinishMd21(std::vector<uint8_t>& work, std::span<const uint8_t> skel, std::vector<uint8_t>& output) {
  if (!skel.empty()) m2::skel::Merge(skel, work);
  const size_t size = work.size();
  work.resize(m2::downport::WorkSize(work.data(), size), 0);
  if (!m2::downport::ProcessInPlace(work.data(), size, work.size())) return false;
  m2::md21::ZeroBoneLookup(work.data(), work.size());
  output = std::move(work);
  return true;
}

bool ResolveThunk(uint32_t fileDataId, std::string& path) {
  if (!host::ResolveFdid(fileDataId, path)) return false;
  host::MarkModernTexture(path);
  return true;
}

bool Transform(std::string_view path, std::span<const uint8_t> input, std::vector<uint8_t>& output) {
  if (m2::md21::IsMd21(input)) return TransformMd21(path, input, output);
  if (m2::downport::IsConvertible(input.data(), input.size())) return TransformMd20(input, output);
  return false;
}

void SetMountForTesting(MountFn mount) { g_mount.store(mount != nullptr ? mount : StoreMount); }

}  // namespace modern_m2

void RegisterModernM2Hook() { host::RegisterTransform("modern-m2", modern_m2::Transform); }

}  // namespace qvt::scripts::hostext
