/*
 * Runs each table row's body on a joinable tSafeThread and checks both the result of Wait() and
 * the captured log: a plain return passes its value through silently, while a throw must give exit
 * code 1, an error line and a backtrace.
 */
#include "safe_thread.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <regex>
#include <stdexcept>

#include "backtracer.h"
#include "wx_test.h"

namespace {

struct tCase {
  const char* name;
  std::function<void*()> body;
  intptr_t exitCode;
  const char* errorPattern;  // null: no error line expected
};

}  // namespace

TEST(SafeThread, ExitCodesAndExceptionLines) {
  nTest::tLogCapture log;
  // The printer start-up installs: each line verbatim at error level.
  backtracerInit("test_core", [](const char* line) { wxLogError("%s", line); });

  const tCase cases[] = {
      {"returns a value", [] { return reinterpret_cast<void*>(42); }, 42, nullptr},
      {"std::exception", []() -> void* { throw std::runtime_error("disk on fire"); }, 1,
       R"(^safe_thread:\d+\(Entry\): exception: disk on fire$)"},
      {"anything else", []() -> void* { throw 7; }, 1, R"(^safe_thread:\d+\(Entry\): unknown exception$)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture spans all rows, so this count marks where the current row's lines begin.
    size_t before = log.entries().size();
    tSafeThread thread(c.body, wxTHREAD_JOINABLE);
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    // Wait() joins the thread, so the body has finished before the log is read below.
    EXPECT_EQ(reinterpret_cast<intptr_t>(thread.Wait()), c.exitCode);

    auto all = log.entries();
    std::vector<nTest::tLogCapture::tEntry> mine(all.begin() + before, all.end());
    if (!c.errorPattern) {
      EXPECT_TRUE(mine.empty());
      continue;
    }
    // Fatal on failure, because mine[0] and mine[1] are indexed next.
    ASSERT_GE(mine.size(), 2u);
    EXPECT_EQ(mine[0].level, wxLOG_Error);
    EXPECT_TRUE(std::regex_match(mine[0].text, std::regex(c.errorPattern))) << mine[0].text;
    // The backtrace follows the error line, from the failing thread's own stack.
    EXPECT_EQ(mine[1].text.rfind("[BACKTRACE] ", 0), 0u) << mine[1].text;
    bool entryFrame = false;
    // Matches part of the mangled symbol, where 5 is the length of "Entry"; a demangled
    // "tSafeThread::Entry" would not match.
    for (const auto& e : mine) entryFrame |= e.text.find("tSafeThread5Entry") != std::string::npos;
    EXPECT_TRUE(entryFrame);
  }
}
