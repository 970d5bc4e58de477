// The bake's progress on the console, shown when due: on a terminal one line rewritten at
// most every tenth of a second; otherwise a plain line when the work passes a tenth, at most
// one every 5 seconds.
#include "host/bake_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt::host::bake {
namespace {

TEST(BakeProgress, ALineComesOnlyWhenDue) {
  struct Step {
    size_t done;
    double seconds;
    std::string shown;  // empty: no line is due
  };
  struct Case {
    bool terminal;
    std::vector<Step> steps;
    std::string end;
  };
  const std::string erase = "\033[K";
  const Case cases[] = {
      {false,
       {
           {10, 1.0, ""},  // a tenth passed, within 5 s of the start
           {10, 6.0, "bake: 10/100 files, 0.0 MB in, 0.0 MB out, 6 s, about 54 s left\n"},
           {30, 10.0, ""},  // within 5 s of the last line
           {30, 11.0, "bake: 30/100 files, 0.0 MB in, 0.0 MB out, 11 s, about 26 s left\n"},
           {39, 30.0, ""},  // still the same tenth
           {100, 31.0, "bake: 100/100 files, 0.0 MB in, 0.0 MB out, 31 s\n"},
       },
       ""},
      {true,
       {
           {0, 0.0, "\rbake: 0/100 files, 0.0 MB in, 0.0 MB out, 0 s" + erase},
           {1, 0.05, ""},
           {2, 5.0, "\rbake: 2/100 files, 0.0 MB in, 0.0 MB out, 5 s, about 245 s left" + erase},
           {3, 5.05, ""},  // within a tenth of a second of the last line
           {4, 5.2, "\rbake: 4/100 files, 0.0 MB in, 0.0 MB out, 5 s, about 125 s left" + erase},
       },
       "\r" + erase},
  };
  for (const Case& c : cases) {
    ProgressLine line(c.terminal);
    Totals totals;
    totals.total = 100;
    for (const Step& step : c.steps) {
      totals.done = step.done;
      testing::internal::CaptureStdout();
      line.Show(totals, step.seconds);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), step.shown) << c.terminal << " at " << step.seconds;
    }
    testing::internal::CaptureStdout();
    line.End();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.end) << c.terminal;
  }
}

}  // namespace
}  // namespace qvt::host::bake
