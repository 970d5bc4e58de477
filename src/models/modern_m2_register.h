#pragma once
// The transform "modern-m2": brings modern models to the legacy client. A chunked MD21 model
// gives up its MD20 image, its textures get names from their FileDataIDs, the skeleton of the
// sibling ".skel" file is merged (for ".m2" names), and the image is downported in place; a
// bare MD20 image of version 272..274 is downported as it is.
//
// Each thread that merges a skeleton reads the ".skel" file through its own game data store,
// mounted once at that thread's first merge and kept until the thread ends: no lock is shared
// between threads and no request pays for a mount.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::host::mpq {
class MpqStore;
}

namespace qvt::scripts::hostext {
namespace modern_m2 {

bool Transform(std::string_view path, std::span<const uint8_t> input, std::vector<uint8_t>& output);

// The steps after the image is out of its MD21 file: merges the ".skel" bytes (none when
// empty), grows the image once and downports it, applies the bone-lookup rule and moves it
// into output. False, output untouched, when the image is not a convertible MD20 image.
bool FinishMd21(std::vector<uint8_t>& work, std::span<const uint8_t> skel, std::vector<uint8_t>& output);

// Resolves through the registry's resolvers and adds every resolved path to the
// modern-texture set (the textures transform then knows the file is a modern one).
bool ResolveThunk(uint32_t fileDataId, std::string& path);

// How a thread's store is mounted on the client root; the store's own Mount unless a test
// puts another in its place (null restores it). Any thread may call it; it takes effect for
// mounts started afterwards.
using MountFn = bool (*)(host::mpq::MpqStore& store, const std::string& root);
void SetMountForTesting(MountFn mount);

}  // namespace modern_m2

// Registers transform "modern-m2". Called once, from the registration of all hooks in their
// fixed order.
void RegisterModernM2Hook();

}  // namespace qvt::scripts::hostext
