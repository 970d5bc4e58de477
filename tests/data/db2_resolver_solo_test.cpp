// The "db2" resolver module and the log lines of the client tables. The module loads once
// per process, so every scenario runs in a child process of its own (a gtest death test
// that exits 0 when all its checks held) and the parent reads the child's log afterwards.

#include "data/db2_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "data/db2_alloc_probe.h"
#include "data/db2_sample_tables.h"
#include "data/db2_store.h"
#include "data/db2_test_util.h"
#include "core/log.h"
#include "core/registry.h"
#include "support/subprocess.h"

namespace qvt::test::db2 {
namespace {

using namespace fixtures::db2;
using Messages = std::vector<std::string>;

// Collects the failed checks of a child process.
class Checks {
 public:
  // Records only failed checks, each followed by a newline, so an empty string means every check
  // held. RunChild turns that string into the exit status.
  void That(bool ok, const std::string& what) {
    if (!ok) failures_ += what + "\n";
  }
  const std::string& Failures() const { return failures_; }

 private:
  std::string failures_;
};

// Runs a scenario in the death-test child with the log going to `logPath`, and ends the
// child with status 0 when every check held (else 1, the failures on standard error).
[[noreturn]] void RunChild(const std::string& logPath, const std::function<void(Checks&)>& scenario) {
  // Set before the log opens so the threshold applies to every line the scenario writes; the
  // parent then counts exact lines in that file.
  log::SetMinLevel(log::Level::Info);
  log::Open(logPath.c_str());
  Checks checks;
  scenario(checks);
  // _exit below runs no destructors or exit handlers, so any log lines still buffered would be
  // lost without this flush.
  log::Flush();
  std::fputs(checks.Failures().c_str(), stderr);
  // _exit does not flush stdio either. The empty pattern given to EXPECT_EXIT matches any standard
  // error, so only the exit code decides the result; this text is only for diagnosis.
  std::fflush(stderr);
  _exit(checks.Failures().empty() ? 0 : 1);
}

// Counts exact whole-line matches; the tests expect 1 for lines that must be logged exactly once.
size_t Count(const Messages& messages, const std::string& line) {
  return static_cast<size_t>(std::count(messages.begin(), messages.end(), line));
}

size_t CountStarting(const Messages& messages, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
    // rfind from position 0 can only match at the start, so this is a starts-with test. For
    // example, the prefix "db2" also counts "db2-resolver:" lines but not "DB2:" ones.
    return m.rfind(prefix, 0) == 0;
  }));
}

size_t IndexOf(const Messages& messages, const std::string& line) {
  // Returns messages.size() when the line is absent, so callers check the count first to make the
  // order comparison meaningful.
  return static_cast<size_t>(std::find(messages.begin(), messages.end(), line) - messages.begin());
}

struct Expected {
  uint32_t fileDataId;
  bool found;
  std::string path;
};

// Mirrors WriteSampleClient. 200 sits in both path tables and gives the texture path. 300 has a
// path offset beyond the string block and 101 an empty path, so both are found with an empty
// result. 500 is in no table, so the output keeps "unchanged".
const Expected kExpected[] = {
    {100, true, "tex\\a.blp"},      {200, true, "tex\\shared.blp"}, {400, true, "model\\only.m2"},
    {300, true, ""},                {101, true, ""},                {500, false, "unchanged"},
};

TEST(Db2Resolver, EightThreadsAtFirstUseShareOneLoad) {
  TempDir root;
  WriteSampleClient(root);
  const std::string logPath = root.Sub("host.log");
  EXPECT_EXIT(RunChild(logPath, [&](Checks& checks) {
    host::SetClientRoot(root.path());
    host::db2::RegisterDb2Resolver();
    // A start barrier: each thread decrements the counter once and spins until all eight have, so
    // the first ResolveFdid calls race for the one-time load.
    std::atomic<int> waiting{8};
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        for (int round = 0; round < 50; ++round) {
          for (const Expected& e : kExpected) {
            std::string out = "unchanged";
            const bool found = host::ResolveFdid(e.fileDataId, out);
            if (found != e.found || out != e.path) {
              // One slot per thread avoids shared writes. A later mismatch overwrites an earlier
              // one, so only the last is reported.
              failures[t] = "FileDataID " + std::to_string(e.fileDataId) + " gave " + out;
            }
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Read only after every join, when no thread still writes its slot.
    for (const std::string& f : failures) checks.That(f.empty(), f);
  }), ::testing::ExitedWithCode(0), "");

  const Messages log = LogMessages(ReadFileText(logPath));
  // A single registration line, even though eight threads used the resolver at once.
  EXPECT_EQ(Count(log, "host: + resolver 'db2'"), 1u);
  // The three table loads, the summary and the resolver line must each appear once, in this order.
  // "id 100..200" is the smallest and largest id, and "MRID index=2" counts material ids 7 and 8
  // of the sample rows.
  const std::string lines[] = {
      "DB2: loaded TextureFilePath.db2 (3 rows, id 100..200)",
      "DB2: loaded ModelFilePath.db2 (3 rows, id 200..400)",
      "DB2: loaded TextureFileData.db2 (4 rows, id 100..103)",
      "db2: loaded texpath=3 model=3 texdata=4 (MRID index=2)",
      "db2-resolver: path tables loaded",
  };
  for (size_t i = 0; i < std::size(lines); ++i) {
    EXPECT_EQ(Count(log, lines[i]), 1u) << lines[i];
    if (i > 0) {
      EXPECT_LT(IndexOf(log, lines[i - 1]), IndexOf(log, lines[i])) << lines[i];
    }
  }
  // A single "mpq: locale=" line means the archives were opened once for all eight threads.
  EXPECT_EQ(CountStarting(log, "mpq: locale="), 1u);
}

TEST(Db2Resolver, NoClientRootLogsTheMountFailureOnce) {
  TempDir dir;
  const std::string logPath = dir.Sub("host.log");
  EXPECT_EXIT(RunChild(logPath, [&](Checks& checks) {
    // No SetClientRoot call here, so the root is empty and the failure line shows root ''.
    host::db2::RegisterDb2Resolver();
    host::WarmResolvers();
    std::string out = "unchanged";
    // Both entry points refuse without tables, and neither writes the output on failure.
    checks.That(!scripts::hostext::Resolve(100, out), "resolved without tables");
    checks.That(!host::ResolveFdid(0, out), "resolved 0 without tables");
    checks.That(out == "unchanged", "output touched");
  }), ::testing::ExitedWithCode(0), "");

  const Messages log = LogMessages(ReadFileText(logPath));
  EXPECT_EQ(Count(log, "db2-resolver: archive mount FAILED (root '')"), 1u);
  // The prefix "db2" also matches "db2-resolver:", so the mount failure must be the only such line
  // despite the warm-up and two resolves.
  EXPECT_EQ(CountStarting(log, "db2"), 1u);
}

TEST(Db2Resolver, UnusableTablesDisableResolution) {
  TempDir root;
  const std::string folder = kTableFolder;
  // Three ways to be unusable: a three-byte file too short for a header, a WDC3 magic over zeroed
  // bytes that is refused as malformed, and an empty file, which is logged as not in the archives.
  root.Write(folder + "TextureFilePath.db2", "WDC");
  root.Write(folder + "ModelFilePath.db2", std::string("WDC3") + std::string(96, '\0'));
  root.Write(folder + "TextureFileData.db2", "");
  const std::string logPath = root.Sub("host.log");
  EXPECT_EXIT(RunChild(logPath, [&](Checks& checks) {
    // There is no RegisterDb2Resolver call here; Resolve alone starts the load.
    host::SetClientRoot(root.path());
    // Three calls are made, yet the parent expects each line once, so the failed load is not
    // repeated.
    for (int i = 0; i < 3; ++i) {
      std::string out = "unchanged";
      checks.That(!scripts::hostext::Resolve(1, out) && out == "unchanged", "resolved without tables");
    }
  }), ::testing::ExitedWithCode(0), "");

  const Messages log = LogMessages(ReadFileText(logPath));
  const std::string lines[] = {
      "WARN: DB2: empty/short data for TextureFilePath.db2",
      "ERROR: DB2: ModelFilePath.db2 is not a supported DB2 (WDC1/2/3) / malformed",
      "db2: TextureFileData.db2 not in archives, skipped",
      "db2: loaded texpath=0 model=0 texdata=0 (MRID index=0)",
      "db2-resolver: no resolution tables (FDID resolution disabled)",
  };
  for (size_t i = 0; i < std::size(lines); ++i) {
    EXPECT_EQ(Count(log, lines[i]), 1u) << lines[i];
    if (i > 0) {
      EXPECT_LT(IndexOf(log, lines[i - 1]), IndexOf(log, lines[i])) << lines[i];
    }
  }
}

TEST(Db2Resolver, MissingTablesAreSkipped) {
  TempDir root;
  // Creates the patch folder so the archive mount succeeds with no tables in it.
  root.Write("Data/patch-9.mpq/readme.txt", "x");
  const std::string logPath = root.Sub("host.log");
  EXPECT_EXIT(RunChild(logPath, [&](Checks& checks) {
    host::SetClientRoot(root.path());
    std::string out;
    checks.That(!scripts::hostext::Resolve(1, out), "resolved without tables");
  }), ::testing::ExitedWithCode(0), "");

  const Messages log = LogMessages(ReadFileText(logPath));
  for (const char* name : {"TextureFilePath.db2", "ModelFilePath.db2", "TextureFileData.db2"}) {
    EXPECT_EQ(Count(log, std::string("db2: ") + name + " not in archives, skipped"), 1u) << name;
  }
  EXPECT_EQ(Count(log, "db2-resolver: no resolution tables (FDID resolution disabled)"), 1u);
}

// The record-size refusal, with and without the relationship note, and the loaded line;
// a second load of a loaded table logs nothing.
TEST(Db2Resolver, TableLoadLines) {
  TempDir dir;
  const std::string logPath = dir.Sub("host.log");
  EXPECT_EXIT(RunChild(logPath, [&](Checks& checks) {
    // Decoded records put the id in slot 0 before the fields. Two 4-byte fields therefore decode
    // to 12 bytes, against the path table's definition of 8 (id plus path offset).
    Table twoFields;
    twoFields.fields = {Plain(4), Plain(4)};
    twoFields.sections = {MakeSection({{5, {1, 2}}})};
    Table withRelationship;
    withRelationship.fields = {Plain(4)};
    // One field plus the relationship column also decodes to 12 bytes, which the log tags with the
    // relationship note.
    withRelationship.sections = {MakeSection({{5, {1}}}, {}, {{9, 0}})};
    Table good;
    good.fields = {String()};
    // One string field decodes to id plus offset, 8 bytes, so this table loads; its ids 9 and 5
    // are logged as the range 5..9.
    good.sections = {MakeSection({{9, {"x"}}, {5, {"y"}}})};
    for (const auto& [name, table, loads] : {std::tuple{"two.db2", twoFields, false},
                                             std::tuple{"rel.db2", withRelationship, false},
                                             std::tuple{"good.db2", good, true}}) {
      const Bytes file = WriteDb2(table, Layout::WDC3);
      // A fresh table for each file, so each refusal is independent of the earlier ones.
      host::db2::Db2Store::PathTable path;
      checks.That(path.LoadBytes(file.data(), static_cast<uint32_t>(file.size()), name) == loads, name);
      // Loading an already loaded table must still return true; the whole-log comparison below
      // shows that it logs nothing.
      if (loads) checks.That(path.LoadBytes(file.data(), static_cast<uint32_t>(file.size()), name), "reload");
    }
  }), ::testing::ExitedWithCode(0), "");

  const Messages log = LogMessages(ReadFileText(logPath));
  EXPECT_EQ(log, (Messages{
                     "ERROR: DB2: two.db2 decoded record size 12 != definition 8",
                     "ERROR: DB2: rel.db2 decoded record size 12 != definition 8 (note: a trailing "
                     "relationship column is appended)",
                     "DB2: loaded good.db2 (2 rows, id 5..9)",
                 }));
}

// An exception inside the load (here out of memory while decoding the texture path table)
// is caught and logged; the load is not retried by later callers.
TEST(Db2Resolver, ThrowingLoadIsNotRetried) {
  TempDir root;
  WriteSampleClient(root);
  std::vector<std::pair<int32_t, std::string>> rows;
  // 1000 rows make the decoded texture path records 1000 × 8 bytes (an id slot and a path offset
  // each), the size the probe is armed with.
  for (int32_t id = 1; id <= 1000; ++id) rows.emplace_back(id, "tex\\" + std::to_string(id) + ".blp");
  root.Write(std::string(kTableFolder) + "TextureFilePath.db2",
             AsText(WriteDb2(PathTable(PathLayout::IdList, rows), Layout::WDC3)));
  const std::string logPath = root.Sub("host.log");
  EXPECT_EXIT(RunChild(logPath, [&](Checks& checks) {
    host::SetClientRoot(root.path());
    ArmProbe(1000 * 8);  // the decoded records of the texture path table
    std::string out = "unchanged";
    // The first resolve triggers the load, which fails inside decoding; the failure is caught and
    // the resolve reports not found.
    checks.That(!scripts::hostext::Resolve(100, out), "resolved during a failed load");
    DisarmProbe();
    // Even with the probe off, 100 and the model-table id 400 stay unresolved, because the load is
    // never tried again.
    checks.That(!scripts::hostext::Resolve(100, out), "resolved after a failed load");
    checks.That(!scripts::hostext::Resolve(400, out), "resolved after a failed load");
    checks.That(out == "unchanged", "output touched");
  }), ::testing::ExitedWithCode(0), "");

  const Messages log = LogMessages(ReadFileText(logPath));
  EXPECT_EQ(Count(log, "db2-resolver: table load FAILED (std::bad_alloc); FDID resolution disabled"), 1u);
  // Only the failure line appears; no "path tables loaded" or other resolver line follows it.
  EXPECT_EQ(CountStarting(log, "db2-resolver:"), 1u);
  EXPECT_EQ(CountStarting(log, "mpq: locale="), 1u);
}

}  // namespace
}  // namespace qvt::test::db2
