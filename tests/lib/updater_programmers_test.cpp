// Progress and wire order of the component programmers, on containers with
// one component each (so the component's share is the whole 0 to 100).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kbf_fixture.h"
#include "sim_link.h"
#include "updater_lib.h"

using nTest::makeKbf;
using nTest::tSimLink;

namespace {

struct tRun {
  bool m_ok;
  std::vector<uint8_t> m_progress;
  std::vector<int> m_cmds;
  std::vector<std::string> m_log;
};

tRun runPlain(const std::string& variant) {
  auto fx = makeKbf(3, variant);
  tSimLink link;
  nTest::matchContainer(link.m_sim, fx, false);
  link.m_sim.setInBootloader(true);
  tRun r;
  r.m_ok = link.run(UPDATER_OP_FULL_UPDATE, fx.m_bytes);
  r.m_progress = link.m_progress;
  for (const auto& q : link.m_sim.requests()) r.m_cmds.push_back(q.m_cmd);
  r.m_log = link.m_log;
  return r;
}

bool has(const std::vector<std::string>& log, const std::string& line) {
  for (const auto& l : log)
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(UpdaterProgrammers, Progress) {
  const struct {
    const char* variant;
    std::vector<uint8_t> progress;
  } cases[] = {
      // 4 parts: 0 before the first, then after each reply; done.
      {"device-uc-only", {0, 25, 50, 75, 100, 100}},
      // 4 whole parts and a shorter fifth: the rest counts as a part.
      {"device-uc-only,remainders", {0, 20, 40, 60, 80, 100, 100}},
      // RAM (2 parts) and RAM_DATA (1) stay at 0; 5 flash parts move it.
      {"wifi-only", {0, 0, 0, 0, 20, 40, 60, 80, 100}},
      // Four passes of a quarter each: NVCM0 4 parts, NVCM1 2 parts.
      {"fpga-only", {0, 6, 12, 18, 25, 31, 37, 43, 50, 62, 75, 87, 100, 100}},
      // Without an NVCM1 image the two NVCM0 passes take half each.
      {"fpga-only,nvcm1-empty", {0, 12, 25, 37, 50, 62, 75, 87, 100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const tRun r = runPlain(c.variant);
    EXPECT_TRUE(r.m_ok);
    EXPECT_EQ(r.m_progress, c.progress);
  }
}

TEST(UpdaterProgrammers, FpgaWithoutNvcm1) {
  const tRun r = runPlain("nvcm1-empty");
  ASSERT_TRUE(r.m_ok);
  EXPECT_TRUE(has(r.m_log, "No pages to program in NVCM1 - skipping"));
  EXPECT_TRUE(has(r.m_log, "Writing 16 pages of NVCM0"));
  EXPECT_TRUE(has(r.m_log, "Verifying 16 pages of NVCM0"));
  EXPECT_FALSE(has(r.m_log, "Writing 8 pages of NVCM1"));
  // ... 33 verify, four parts, then the end at once.
  const std::vector<int> tail(r.m_cmds.end() - 6, r.m_cmds.end());
  EXPECT_EQ(tail, (std::vector<int>{33, 34, 34, 34, 34, 36}));
}
