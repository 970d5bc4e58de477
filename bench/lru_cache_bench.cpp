// Byte-cache throughput under contention (90% Get, 10% Put of 64 KiB blobs over 10,000
// keys) against one cache behind a single mutex, and the dependency scan of a 2 MB terrain
// tile naming 300 files.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/depscan.h"
#include "data/lru_cache.h"

namespace {

using qvt::scripts::hostext::LruCache;
using Blob = std::shared_ptr<const std::vector<uint8_t>>;

constexpr int kKeys = 10000;
constexpr size_t kBlobBytes = 64 * 1024;
// Room for about 40% of the keys, so Puts of absent keys evict.
constexpr uint64_t kCapacity = 256ull << 20;

// The baseline: the same least-recently-used rules with one list, one index, one mutex.
class SingleMutexLru {
 public:
  explicit SingleMutexLru(uint64_t capacity) : capacity_(capacity) {}

  Blob Get(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, found->second);
    return found->second->second;
  }

  // Builds the blob before taking the lock, so copying the 64 KiB stays outside the mutex. A key
  // already present is left alone, and the new blob is dropped.
  void Put(const std::string& key, const std::vector<uint8_t>& bytes) {
    auto blob = std::make_shared<const std::vector<uint8_t>>(bytes);
    std::lock_guard lock(mutex_);
    if (index_.count(key) != 0) return;
    // Evicts from the back, the least recently used end, until the new blob fits. Once the list is
    // empty it stops, so a blob larger than the capacity is still stored, alone.
    while (!lru_.empty() && bytes_ + blob->size() > capacity_) {
      bytes_ -= lru_.back().second->size();
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
    bytes_ += blob->size();
    lru_.emplace_front(key, std::move(blob));
    index_.emplace(key, lru_.begin());
  }

 private:
  using Entry = std::pair<std::string, Blob>;
  std::mutex mutex_;
  std::list<Entry> lru_;
  // std::list iterators stay valid across splice and across erasing other nodes, so each stored
  // iterator keeps pointing at its entry.
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  // Sum of the sizes of all blobs held in lru_.
  uint64_t bytes_ = 0;
  const uint64_t capacity_;
};

// Built once on first call; function-local static initialisation is thread-safe, and the heap
// vector is never freed.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string>* keys = [] {
    auto* list = new std::vector<std::string>();
    for (int i = 0; i < kKeys; ++i) list->push_back("World\\Textures\\Tile" + std::to_string(i) + ".blp");
    return list;
  }();
  return *keys;
}

const std::vector<uint8_t>& BlobBytes() {
  static const std::vector<uint8_t> bytes(kBlobBytes, 0x42);
  return bytes;
}

// Gives one cache per type, shared by every thread of a run. Prefilling the 5,000 even keys needs
// 320 MiB, but 256 MiB holds only 4,096 blobs of 64 KiB, so the prefill already evicts.
template <typename Cache>
Cache& Shared() {
  static Cache* cache = [] {
    auto* made = new Cache(kCapacity, 60000);
    for (int i = 0; i < kKeys; i += 2) made->Put(Keys()[i], BlobBytes());
    return made;
  }();
  return *cache;
}

// Separate version because SingleMutexLru's constructor takes only the capacity.
template <>
SingleMutexLru& Shared<SingleMutexLru>() {
  static SingleMutexLru* cache = [] {
    auto* made = new SingleMutexLru(kCapacity);
    for (int i = 0; i < kKeys; i += 2) made->Put(Keys()[i], BlobBytes());
    return made;
  }();
  return *cache;
}

template <typename Cache>
void MixedOps(benchmark::State& state) {
  Cache& cache = Shared<Cache>();
  const auto& keys = Keys();
  const auto& bytes = BlobBytes();
  // Xorshift32 state, seeded differently per thread. It must not be zero, since xorshift then
  // stays zero.
  uint32_t rng = 2463534242u + static_cast<uint32_t>(state.thread_index()) * 7919u;
  for (auto _ : state) {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    const std::string& key = keys[rng % kKeys];
    // The top byte runs from 0 to 255, and 26 of those values (0, 10, …, 250) give 0 mod 10, so
    // about 10.2% of operations are Puts.
    if ((rng >> 24) % 10 == 0) {
      cache.Put(key, bytes);
    } else {
      benchmark::DoNotOptimize(cache.Get(key));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ShardedCache(benchmark::State& state) { MixedOps<LruCache>(state); }
void BM_SingleMutexCache(benchmark::State& state) { MixedOps<SingleMutexLru>(state); }
BENCHMARK(BM_ShardedCache)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_SingleMutexCache)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Writes the four letters in reverse, so "MVER" is stored as R, E, V, M. Then comes the payload
// size as a 32-bit little-endian value, then the payload.
void AddChunk(std::vector<uint8_t>& file, const char* letters, const std::string& payload) {
  for (int i = 3; i >= 0; --i) file.push_back(static_cast<uint8_t>(letters[i]));
  const uint32_t size = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(size >> (8 * i)));
  file.insert(file.end(), payload.begin(), payload.end());
}

// A 2 MB tile: 200 texture, 80 model and 20 world-object names, then 256 map chunks.
std::vector<uint8_t> TerrainTile() {
  std::vector<uint8_t> file;
  AddChunk(file, "MVER", std::string("\x12\0\0\0", 4));
  std::string textures, models, objects;
  // Appending the '\0' char ends each name with a NUL; a "\0" literal would append nothing.
  for (int i = 0; i < 200; ++i) textures += "Tileset\\Expansion\\Ground\\Grass" + std::to_string(i) + ".blp" + '\0';
  for (int i = 0; i < 80; ++i) models += "World\\Doodads\\Trees\\Tree" + std::to_string(i) + ".m2" + '\0';
  for (int i = 0; i < 20; ++i) objects += "World\\wmo\\Buildings\\Keep" + std::to_string(i) + ".wmo" + '\0';
  AddChunk(file, "MTEX", textures);
  AddChunk(file, "MMDX", models);
  AddChunk(file, "MWMO", objects);
  // (2 MiB / 256) − 8 = 8184, so each chunk plus its 8-byte header is 8192 bytes, and 256 of them
  // make 2 MiB.
  const size_t perChunk = (2u << 20) / 256 - 8;
  for (int i = 0; i < 256; ++i) AddChunk(file, "MCNK", std::string(perChunk, '\x07'));
  return file;
}

void BM_ScanTerrainTile(benchmark::State& state) {
  const std::vector<uint8_t> tile = TerrainTile();
  std::vector<std::string> names;
  for (auto _ : state) {
    // Scan appends to names, so it is cleared each pass and the check below counts one scan.
    names.clear();
    qvt::scripts::hostext::depscan::Scan("World\\Maps\\Test\\Test_32_48.adt", tile, names);
    benchmark::DoNotOptimize(names.data());
  }
  // 200 textures + 80 models + 20 objects = 300 names.
  if (names.size() != 300) state.SkipWithError("expected 300 names");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tile.size()));
}
BENCHMARK(BM_ScanTerrainTile)->Unit(benchmark::kMicrosecond);

}  // namespace
