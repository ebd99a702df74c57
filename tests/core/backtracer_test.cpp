/*
 * Checks the stack dump by collecting its printed lines and comparing them with expected text or
 * with what addr2line says. Printing goes through a callback into one shared list guarded by a
 * mutex, since dumps may run on several threads. A test calls initCollecting first, then produces
 * lines, then fetches them with takeLines.
 */
#include "backtracer.h"

#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex s_linesMutex;
std::vector<std::string> s_lines;

void initCollecting() {
  // Called without holding the mutex, because the callback takes it too and would deadlock if a
  // line were printed on this thread. Clearing afterwards drops whatever came before.
  backtracerInit("test_core", [](const char* line) {
    std::lock_guard<std::mutex> lock(s_linesMutex);
    s_lines.emplace_back(line);
  });
  std::lock_guard<std::mutex> lock(s_linesMutex);
  s_lines.clear();
}

std::vector<std::string> takeLines() {
  std::lock_guard<std::mutex> lock(s_linesMutex);
  std::vector<std::string> out;
  // The swap empties the shared list, so callers can walk the result without the lock.
  out.swap(s_lines);
  return out;
}

// The offset between the addresses in the executable and those in memory; it is 0 for a program
// not built position-independent.
uintptr_t mainProgramBase() {
  uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        return 1;  // the first entry is the program itself
      },
      &base);
  return base;
}

std::string runCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof(buf), p)) out += buf;
  pclose(p);
  return out;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Kept out of line so that it has a frame of its own in the walk.
__attribute__((noinline)) void tracedProbe() {
  backtracerDump();
  asm volatile("" ::: "memory");  // no tail call
}

TEST(Backtracer, DumpBeforeInitPrintsNothingAndDoesNotFail) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, so no earlier test has set the printer.
  EXPECT_EXIT(
      {
        backtracerDump();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Backtracer, ResolvesFunctionFileAndLineLikeAddr2line) {
  initCollecting();
  tracedProbe();
  std::vector<std::string> lines = takeLines();
  ASSERT_FALSE(lines.empty());

  // Groups are counter, function, file and line: "[BACKTRACE] 1234 fn a/b.cpp:7" gives 1234, fn,
  // a/b.cpp and 7.
  const std::regex full(R"(^\[BACKTRACE\] ([0-9a-f]+) (\S+) (\S+):(\d+)\n$)");
  std::smatch m;
  std::string pcText, file, line;
  for (const auto& l : lines) {
    // The mangled name holds because tracedProbe is outside the unnamed namespace: 11 letters,
    // then v for no parameters.
    if (std::regex_match(l, m, full) && m[2] == "_Z11tracedProbev") {
      pcText = m[1];
      file = m[3];
      line = m[4];
      break;
    }
  }
  ASSERT_FALSE(pcText.empty()) << "no frame for tracedProbe among " << lines.size() << " lines";
  EXPECT_EQ(baseName(file), "backtracer_test.cpp");

  // addr2line reads the same executable independently; the walk's counters are
  // run-time addresses, so the load base comes off first.
  char exe[4096] = {};
  // readlink writes no terminating zero; the zeroed array and the size less one provide it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  uintptr_t pc = std::strtoull(pcText.c_str(), nullptr, 16);
  char cmd[4400];
  snprintf(cmd, sizeof(cmd), "addr2line -f -e '%s' 0x%lx", exe, (unsigned long)(pc - mainProgramBase()));
  std::string answer = runCommand(cmd);
  // With -f the function name comes on the first line and file:line on the second.
  size_t nl = answer.find('\n');
  ASSERT_NE(nl, std::string::npos) << answer;
  EXPECT_EQ(answer.substr(0, nl), "_Z11tracedProbev");
  // addr2line may append a note such as "(discriminator 3)", so the text is cut at the first space
  // or newline.
  std::string where = answer.substr(nl + 1);
  where = where.substr(0, where.find_first_of(" \n"));
  EXPECT_EQ(baseName(where), "backtracer_test.cpp:" + line);
}

TEST(Backtracer, CallbackLineFormats) {
  initCollecting();
  std::string longName(2000, 'f');
  nBacktracer::onFull(nullptr, 0x1234, nullptr, 42, "fn");
  nBacktracer::onFull(nullptr, 0x1234, "a/b.cpp", 7, "fn");
  nBacktracer::onSymInfo(nullptr, 0xabc, "sym", 0, 0);
  nBacktracer::onSymInfo(nullptr, 0xabc, nullptr, 0, 0);
  nBacktracer::onError(nullptr, "no debug info", 2);
  nBacktracer::onFull(nullptr, 0x1, "x.cpp", 1, longName.c_str());
  std::vector<std::string> lines = takeLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[BACKTRACE] 1234 fn ??:42\n");
  EXPECT_EQ(lines[1], "[BACKTRACE] 1234 fn a/b.cpp:7\n");
  EXPECT_EQ(lines[2], "[BACKTRACE] abc sym ??:0\n");
  EXPECT_EQ(lines[3], "[BACKTRACE] abc ?? ??:0\n");
  EXPECT_EQ(lines[4], "[BACKTRACE] Error no debug info(2)");
  // The 2000-letter name overflows the line, which is cut to leave one byte for the terminating
  // zero.
  EXPECT_EQ(lines[5].size(), nBacktracer::s_uLineSize - 1);
  EXPECT_EQ(lines[5].substr(0, 14), "[BACKTRACE] 1 ");
}

TEST(Backtracer, DumpsFromManyThreadsAtOnce) {
  initCollecting();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { tracedProbe(); });
  for (auto& t : threads) t.join();
  size_t probes = 0;
  for (const auto& l : takeLines())
    if (l.find(" _Z11tracedProbev ") != std::string::npos) ++probes;
  // One tracedProbe frame per thread; a line garbled by another thread's output could break the
  // count.
  EXPECT_EQ(probes, 4u);
}
