// Client-table decoding and FileDataID resolution.
//
//   db2_decode_path_table    1M-row WDC3 path table (~40 MB of strings), against
//   db2_memcpy_path_table    a copy of the same bytes into a new buffer
//   db2_decode_mixed_table   200k rows of ten fields of mixed storage kinds
//   db2_store_load           mount a fixture client and load the three tables
//   db2_first_resolve        the resolver's first call: mount, load, resolve (runs once)
//   db2_resolve              resolution after the load, 1 to 8 threads

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "data/db2_decoder.h"
#include "data/db2_resolver.h"
#include "data/db2_store.h"
#include "data/mpq_store.h"
#include "fixtures/db2_writer.h"
#include "core/registry.h"

namespace {

using namespace qvt::fixtures::db2;
using Bytes = std::vector<uint8_t>;

// Row IDs run from 1 to kPathRows. db2_resolve draws its IDs from the same range, so every ID it
// asks for has a row.
constexpr int32_t kPathRows = 1'000'000;
constexpr int32_t kMixedRows = 200'000;
// Passed to DecodeDB2 with the count 2 for the path table. The mixed table passes nullptr and 0
// instead.
constexpr uint32_t kPathColumns[] = {0, 1};

std::string PathFor(int32_t id) {
  char path[64];
  // %08d pads to eight digits, so id 42 gives tile_00000042.blp. The longest path is 42
  // characters, well inside the 64-byte buffer.
  std::snprintf(path, sizeof path, "world\\maps\\test\\textures\\tile_%08d.blp", id);
  return path;
}

const Bytes& PathTableFile() {
  // Built on the first call only, since a static local is initialised once even across threads. It
  // is never deleted, so it stays valid whatever is destroyed first at exit.
  static const Bytes* file = [] {
    Table t;
    t.fields = {String()};
    std::vector<Row> rows;
    rows.reserve(kPathRows);
    for (int32_t id = 1; id <= kPathRows; ++id) rows.push_back({id, {PathFor(id)}});
    t.sections = {MakeSection(std::move(rows))};
    return new Bytes(WriteDb2(t, Layout::WDC3));
  }();
  return *file;
}

const Bytes& MixedTableFile() {
  static const Bytes* file = [] {
    Table t;
    // Ten fields, and each row in the loop below lists its values in the same order.
    // PalletArray(3, 4) takes a four-value list and Plain(4, 2) takes two values.
    t.fields = {Plain(4), Plain(2),   Bits(7),           Bits(12, true), Common(5),
                Pallet(4), PalletArray(3, 4), Plain(4, 2), Plain(1),       Plain(8)};
    std::vector<Row> rows;
    rows.reserve(kMixedRows);
    for (int32_t id = 1; id <= kMixedRows; ++id) {
      const uint64_t k = static_cast<uint64_t>(id);
      rows.push_back({id,
                      {k * 3, k & 0xFFFF, k % 100, static_cast<int64_t>(k % 4000) - 2000, k % 7 == 0 ? 9 : 5,
                       1000 + k % 16, {k % 8, 1, 2, 3}, {k, k + 1}, k & 0xFF, k << 20}});
    }
    t.sections = {MakeSection(std::move(rows))};
    return new Bytes(WriteDb2(t, Layout::WDC3));
  }();
  return *file;
}

// Each iteration decodes into a fresh DB2Decoded, so its allocations are timed too. Bytes
// processed is the whole file size times the iterations, so bytes/s can be set directly against
// the memcpy rows of the same table.
void Decode(benchmark::State& state, const Bytes& file, int32_t rows, const uint32_t* columns, uint32_t count) {
  for (auto _ : state) {
    qvt::features::db2::DB2Decoded out;
    if (!qvt::features::db2::DecodeDB2(file.data(), static_cast<uint32_t>(file.size()), out, columns, count)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(out.records.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
  state.SetItemsProcessed(state.iterations() * rows);
}

void db2_decode_path_table(benchmark::State& state) {
  Decode(state, PathTableFile(), kPathRows, kPathColumns, 2);
}
BENCHMARK(db2_decode_path_table)->Unit(benchmark::kMillisecond);

void db2_memcpy_path_table(benchmark::State& state) {
  const Bytes& file = PathTableFile();
  for (auto _ : state) {
    Bytes copy(file.size());
    std::memcpy(copy.data(), file.data(), file.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
  // Counting the path rows as items makes items/s match db2_decode_path_table's.
  state.SetItemsProcessed(state.iterations() * kPathRows);
}
BENCHMARK(db2_memcpy_path_table)->Unit(benchmark::kMillisecond);

void db2_decode_mixed_table(benchmark::State& state) {
  Decode(state, MixedTableFile(), kMixedRows, nullptr, 0);
}
BENCHMARK(db2_decode_mixed_table)->Unit(benchmark::kMillisecond);

void db2_memcpy_mixed_table(benchmark::State& state) {
  const Bytes& file = MixedTableFile();
  for (auto _ : state) {
    Bytes copy(file.size());
    std::memcpy(copy.data(), file.data(), file.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK(db2_memcpy_mixed_table)->Unit(benchmark::kMillisecond);

// A fixture client: the 1M-row texture path table, a small model path table and a
// texture-data table, as loose files of a patch folder. Made once, removed at exit.
const std::string& ClientRoot() {
  static const std::string* root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvt-db2-bench-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in pattern's own buffer with the name it creates. The bench
    // cannot run without that folder, so it aborts.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // The tables are written as loose files under Data/patch-9.mpq/DBFilesClient.
    const std::filesystem::path folder = std::filesystem::path(pattern) / "Data" / "patch-9.mpq" / "DBFilesClient";
    std::filesystem::create_directories(folder);
    auto put = [&](const char* name, const Bytes& bytes) {
      std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
    };
    put("TextureFilePath.db2", PathTableFile());
    Table models;
    models.fields = {Plain(4), String()};
    models.idList = false;
    // The single model row's id 2,000,001 lies above every id in the path table.
    models.sections = {MakeSection({{2'000'001, {0, "creature\\a\\a.m2"}}})};
    put("ModelFilePath.db2", WriteDb2(models, Layout::WDC3));
    Table texData;
    texData.fields = {Plain(4), Plain(4), Plain(4)};
    std::vector<Row> rows;
    // 100,000 rows of {id / 3, id % 3, 0}; for example, id 7 gives {2, 1, 0}.
    for (int32_t id = 1; id <= 100'000; ++id) rows.push_back({id, {id / 3, id % 3, 0}});
    texData.sections = {MakeSection(std::move(rows))};
    put("TextureFileData.db2", WriteDb2(texData, Layout::WDC3));
    return new std::string(pattern);
  }();
  // Registered once, on the first call. The callback can reach root without a capture because root
  // is a static local. Passing an error_code to remove_all means a failed removal at exit does not
  // throw.
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*root, ec);
    });
    return true;
  }();
  (void)cleanup;
  return *root;
}

void db2_store_load(benchmark::State& state) {
  const std::string& root = ClientRoot();
  for (auto _ : state) {
    // A new store and table set are built each iteration, so every iteration times a full mount
    // and load.
    qvt::host::mpq::MpqStore store;
    qvt::host::db2::Db2Store db2;
    if (!store.Mount(root) || !db2.Load(store)) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(db2.texPath.rowCount);
  }
}
BENCHMARK(db2_store_load)->Unit(benchmark::kMillisecond);

// The module loads once per process: this measures that single first call.
void db2_first_resolve(benchmark::State& state) {
  // The client root has to be set before the first Resolve, which does the mount and load.
  // Iterations(1) below keeps that first call as the only one measured.
  qvt::host::SetClientRoot(ClientRoot());
  for (auto _ : state) {
    std::string out;
    if (!qvt::scripts::hostext::Resolve(12345, out)) state.SkipWithError("not resolved");
  }
}
BENCHMARK(db2_first_resolve)->Iterations(1)->Unit(benchmark::kMillisecond);

void db2_resolve(benchmark::State& state) {
  // Seeding with the thread index gives each thread its own sequence that repeats from run to run.
  // Each thread reuses its out string across calls.
  std::mt19937 random(static_cast<uint32_t>(state.thread_index() + 1));
  std::uniform_int_distribution<uint32_t> pick(1, kPathRows);
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvt::scripts::hostext::Resolve(pick(random), out));
  }
  state.SetItemsProcessed(state.iterations());
}
// UseRealTime reports wall time across the 1 to 8 threads instead of each thread's CPU time.
BENCHMARK(db2_resolve)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
