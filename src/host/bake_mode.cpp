// Bake mode: every name of the client's modern layer produced once, as serve mode would
// serve an open of it, on several threads, and written in one fixed order into an archive or
// a folder that the legacy client reads with no host running.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/registry.h"
#include "data/mpq_archive_writer.h"
#include "data/mpq_store.h"
#include "host/bake_item.h"
#include "host/bake_manifest.h"
#include "host/bake_output.h"
#include "host/bake_pending.h"
#include "host/bake_plan.h"
#include "host/bake_progress.h"
#include "host/bake_window.h"
#include "host/client_mount.h"
#include "host/host_state.h"
#include "host/modes.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/memory_reuse.h"
#include "platform/parallel_for.h"
#include "platform/threads.h"

namespace qvt::host {
namespace {

using bake::ItemResult;
using bake::Plan;
using bake::PlanItem;

constexpr int kWritten = 0;
constexpr int kNothingToBake = 1;
constexpr int kNotWritten = 2;

constexpr uint32_t kMaxJobs = 256;
// Finished files waiting for the writer hold at most about this much, besides the files in
// the producing threads' hands.
constexpr uint64_t kMaxHeldBytes = 128ull << 20;
// Freed blocks up to this size stay in the heap for the next file's buffers (larger ones, rare,
// are mapped and unmapped each time).
constexpr size_t kReusedBlockBytes = 64u << 20;
// How often the writer looks up from waiting to refresh the progress line.
constexpr std::chrono::milliseconds kProgressTick{100};

double SecondsSince(uint64_t start) {
  return static_cast<double>(platform::PerformanceCounter() - start) /
         static_cast<double>(platform::PerformanceFrequency());
}

uint32_t JobCount(uint32_t asked) {
  if (asked == 0) return static_cast<uint32_t>(std::min<size_t>(platform::BusyThreadCount(), kMaxJobs));
  return std::min(asked, kMaxJobs);
}

// The names a bake may write, in its order.
std::vector<std::string> ProductNames(const Plan& plan) {
  std::vector<std::string> names;
  for (const PlanItem& item : plan.items) {
    if (item.role == bake::Role::Product) names.push_back(item.name);
  }
  return names;
}

// An output that cannot be written and why, as the system or the bake says it.
struct Failure {
  std::string path;
  std::string reason;
  // With the reason the calling thread's last error gives.
  static Failure Now(const std::string& path) { return {path, platform::ErrorText(platform::LastErrorCode())}; }
};

int CannotWrite(const Failure& failure) {
  core::log::Printf("bake: cannot write %s; reason: %s", failure.path.c_str(), failure.reason.c_str());
  std::fprintf(stderr, "cannot write %s\n  reason: %s\n", failure.path.c_str(), failure.reason.c_str());
  return kNotWritten;
}

// Where the bake must not write, found before any work: the manifest where the output goes or
// inside its folder (one would replace the other once both were complete), or an archive the
// bake reads (its files that no transform changes would be lost with it).
std::optional<Failure> OutputsClash(const BakeRequest& request) {
  std::string out = platform::FullPath(request.out);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (!request.manifest.empty()) {
    const std::string manifest = platform::FullPath(request.manifest);
    if (manifest == out || platform::SameFile(request.manifest, request.out)) {
      return Failure{request.manifest, "the bake's output goes there"};
    }
    if (manifest.starts_with(out + "/")) return Failure{request.manifest, "it lies in the bake's output folder"};
  }
  for (const std::string& archive : g_mpq->ArchiveNames()) {
    std::string native;
    if (!platform::ResolveNoCase(g_clientRoot, archive, native)) continue;
    for (const std::string* path : {&request.out, &request.manifest}) {
      if (!path->empty() && platform::SameFile(*path, native)) {
        return Failure{*path, "the bake reads it: " + archive};
      }
    }
  }
  return std::nullopt;
}

int NothingToBake() {
  core::log::Printf("bake: nothing to bake");
  std::fprintf(stderr, "bake: nothing to bake\n");
  return kNothingToBake;
}

// The output's share of a bake: the files written into it, on whichever thread the output
// takes them from, and the time that takes.
class Storer {
 public:
  explicit Storer(bake::BakeOutput& output) : output_(output) {}

  // True when the producing thread writes the item's file itself (TakesInAnyOrder).
  bool OnProducingThread(const PlanItem& item) const { return output_.TakesInAnyOrder(item.name); }

  // Writes a result's bytes and lets them go; marks the result when the output could not take
  // them (a failure) or cannot hold a file of its name (left out).
  void Store(const PlanItem& item, ItemResult& result) {
    if (!result.bytes) return;
    if (const char* refusal = output_.Claim(item.name)) {
      result.outcome = bake::Outcome::Refused;
      result.refusal = refusal;
      result.outBytes = 0;
      result.bytes.reset();
      return;
    }
    const uint64_t t0 = platform::PerformanceCounter();
    result.storeFailed = !output_.Add(item.name, *result.bytes);
    if (result.storeFailed) result.storeError = platform::LastErrorCode();
    ticks_ += platform::PerformanceCounter() - t0;
    result.bytes.reset();
  }

  bool Commit() {
    const uint64_t t0 = platform::PerformanceCounter();
    const bool committed = output_.Commit();
    ticks_ += platform::PerformanceCounter() - t0;
    return committed;
  }

  // Time spent writing the output, summed over the threads that wrote, in milliseconds.
  double Milliseconds() const {
    return static_cast<double>(ticks_.load()) * 1000.0 / static_cast<double>(platform::PerformanceFrequency());
  }

 private:
  bake::BakeOutput& output_;
  std::atomic<uint64_t> ticks_{0};
};

// The writer's side: every result in order into the output (unless the producing threads
// wrote it), the manifest and the figures.
class Writer {
 public:
  Writer(Storer& storer, bake::Manifest* manifest, size_t total)
      : storer_(storer), manifest_(manifest), progress_(platform::StandardOutputIsTerminal()),
        start_(platform::PerformanceCounter()) {
    totals_.total = total;
  }

  // False when the output (or the manifest) could not take it; `failure` then says which and
  // why.
  bool Take(const PlanItem& item, ItemResult& result, const BakeRequest& request, Failure& failure) {
    storer_.Store(item, result);
    if (result.storeFailed) {
      failure = {request.out, platform::ErrorText(result.storeError)};
      return false;
    }
    if (manifest_ != nullptr && !manifest_->Add(item, result)) {
      failure = Failure::Now(request.manifest);
      return false;
    }
    totals_.Count(result);
    Tick();
    return true;
  }

  void Tick() { progress_.Show(totals_, Seconds()); }
  void EndProgress() { progress_.End(); }
  const bake::Totals& Totals() const { return totals_; }
  double Seconds() const { return SecondsSince(start_); }

 private:
  Storer& storer_;
  bake::Manifest* manifest_;
  bake::Totals totals_;
  bake::ProgressLine progress_;
  const uint64_t start_;
};

// The items the drop-in provider makes. It makes one file at a time, under a lock that every
// open passes through, so its items are claimed first within their side of the barrier and
// one by one (bake_window.h): its chain then runs beside the other work instead of after it.
std::vector<size_t> DropInItems(const Plan& plan) {
  std::vector<size_t> serial;
  for (size_t i = 0; i < plan.items.size(); ++i) {
    if (plan.items[i].dropIn && plan.items[i].role == bake::Role::Product) serial.push_back(i);
  }
  return serial;
}

// The window for the plan. An output that takes its files in any order (a folder) gets them
// from the producing threads, at once: those results hold no bytes, so its workers claim with
// no lookahead limit (the bytes of its few ordered files are still capped), and the drop-in
// chain goes first. Into an archive the writer (the archive library) is the slower side by
// far: the items are claimed in its order, as a drop-in result claimed early would only hold
// one of the window's places until the writer comes to it, and the chain hides behind the
// writer's work anyway.
bake::OrderedWindow<ItemResult> MakeWindow(const Plan& plan, uint32_t jobs, bool anyOrder) {
  if (anyOrder) {
    return {plan.items.size(), plan.firstTexture, DropInItems(plan),
            bake::WindowLimits{.maxHeldBytes = kMaxHeldBytes}};
  }
  return {plan.items.size(), plan.firstTexture, {}, bake::WindowLimits{size_t{2} * jobs + 2, kMaxHeldBytes}};
}

// Produces the plan's items on `jobs` threads and hands each result to the writer in the
// plan's order; textures start once every other item is produced. A file the output takes in
// any order is written by its producing thread, at once. False when the writer failed (the
// workers then stop after the item in hand).
bool ProduceAndWrite(const Plan& plan, uint32_t jobs, Storer& storer, Writer& writer, const BakeRequest& request,
                     Failure& failure) {
  const std::vector<PlanItem>& items = plan.items;
  const bool anyOrder = std::any_of(items.begin(), items.end(),
                                    [&](const PlanItem& item) { return storer.OnProducingThread(item); });
  bake::OrderedWindow<ItemResult> window = MakeWindow(plan, jobs, anyOrder);
  const auto produce = [&](size_t item) {
    ItemResult result = bake::ProduceItem(items[item], *g_mpq);
    if (storer.OnProducingThread(items[item])) storer.Store(items[item], result);
    return result;
  };
  std::vector<std::thread> workers;
  for (uint32_t i = 0; i < jobs; ++i) {
    std::thread worker;
    if (!platform::StartThread(
            [&] {
              while (const std::optional<size_t> item = window.Claim()) window.Finish(*item, produce(*item));
            },
            worker)) {
      core::log::Warnf("bake: worker thread %u could not be started; baking with fewer", i);
      break;
    }
    workers.push_back(std::move(worker));
  }
  bool ok = true;
  for (size_t next = 0; next < items.size() && ok;) {
    std::optional<ItemResult> result;
    if (workers.empty()) {
      result = produce(next);  // no thread to spare: this one produces
    } else {
      result = window.TakeNext(kProgressTick);
    }
    if (!result) {
      writer.Tick();
      continue;
    }
    ok = writer.Take(items[next], *result, request, failure);
    ++next;
  }
  window.Stop();
  for (std::thread& worker : workers) worker.join();
  return ok;
}

// The translations' CPU time (the producing threads' own, summed), the archive library's
// time and the whole time spent writing the output, for timing a bake against its work.
void LogFigures(const Writer& writer, const Storer& storer, const bake::BakeOutput& output, uint32_t jobs) {
  core::log::Printf("bake: figures jobs=%u wall_ms=%.0f translate_cpu_ms=%.0f archive_ms=%.0f output_ms=%.0f", jobs,
                    writer.Seconds() * 1000.0, static_cast<double>(writer.Totals().cpuNs) / 1e6,
                    static_cast<double>(output.LibraryNanoseconds()) / 1e6, storer.Milliseconds());
}

}  // namespace

int RunBakeMode(const BakeRequest& request) {
  // Every name is produced once: nothing the translations build is worth keeping.
  SetProductsKept(false);
  // Each file's buffers are freed as the next file's are made: reuse beats fresh pages.
  platform::KeepFreedBlocksForReuse(kReusedBlockBytes);
  MountClientData();

  const std::vector<mpq::MpqStore::LayerNames> layer = g_mpq->ModernLayerNames();
  const Plan plan = bake::MakePlan(layer);
  for (const std::string& archive : plan.unlisted) {
    core::log::Printf("bake: %s has no name list; its files are left to it", archive.c_str());
  }
  if (plan.products == 0) return NothingToBake();

  if (const std::optional<Failure> clash = OutputsClash(request)) return CannotWrite(*clash);
  const bool archive = bake::IsArchiveOutput(request.out);
  if (archive && plan.products > mpq::MpqArchiveWriter::MaxMembers()) {
    return CannotWrite({request.out, std::to_string(plan.products) + " names are more than one archive holds"});
  }
  std::string why;
  std::unique_ptr<bake::BakeOutput> output = archive ? bake::BeginArchiveOutput(request.out, plan.products, why)
                                                     : bake::BeginFolderOutput(request.out, ProductNames(plan), why);
  if (!output) return CannotWrite({request.out, why});
  std::unique_ptr<bake::Manifest> manifest;
  if (!request.manifest.empty()) {
    manifest = std::make_unique<bake::Manifest>();
    if (!manifest->Begin(request.manifest)) {
      const Failure failure = Failure::Now(request.manifest);
      output->Abandon();
      return CannotWrite(failure);
    }
  }

  const uint32_t jobs = JobCount(request.jobs);
  core::log::Printf("bake: %zu names (%zu to produce) listed by %zu loose folder(s) and extra archive(s) -> %s "
                    "(%s, %u jobs)",
                    plan.items.size(), plan.products, layer.size(), request.out.c_str(), archive ? "archive" : "folder",
                    jobs);
  Storer storer(*output);
  Writer writer(storer, manifest.get(), plan.products);
  Failure failure;
  const bool produced = ProduceAndWrite(plan, jobs, storer, writer, request, failure);
  writer.EndProgress();
  if (!produced) {
    output->Abandon();
    if (manifest) manifest->Abandon();
    return CannotWrite(failure);
  }
  if (writer.Totals().Baked() == 0) {
    output->Abandon();
    if (manifest && !manifest->Commit()) return CannotWrite(Failure::Now(request.manifest));
    return NothingToBake();
  }
  {
    // The manifest takes its name before the output does: whatever fails, a status 2 leaves the
    // output as it was (a failing output rename leaves the new manifest beside it). An ending
    // signal from here on waits until both are in place.
    auto completing = bake::HoldCompletion();
    if (manifest && !manifest->Commit()) {
      failure = Failure::Now(request.manifest);
      output->Abandon();
      return CannotWrite(failure);
    }
    if (!storer.Commit()) return CannotWrite(Failure::Now(request.out));
  }

  const std::string summary = bake::SummaryText(writer.Totals(), writer.Seconds());
  core::log::Printf("%s -> %s", summary.c_str(), request.out.c_str());
  LogFigures(writer, storer, *output, jobs);
  std::fprintf(stdout, "%s -> %s\n", summary.c_str(), request.out.c_str());
  std::fflush(stdout);
  return kWritten;
}

void EndBakeModeOnSignal() { bake::RemovePendingForEnd(); }

}  // namespace qvt::host
