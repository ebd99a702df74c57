// Start-up and shut-down of the real application: the log file from "App init" to
// "App closed", the fallback when the log cannot be written, and the terminate
// handler. Each start-up variant runs in a process of its own.
#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "data_sources/data_source_serial.h"
#include "device/vexa.h"
#include "gui_harness.h"
#include "sim_receiver.h"
#include "test_env.h"
#include "wx_test.h"

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(StartUp, BareFileNameAndFrameSize) {
  const std::pair<const char*, const char*> names[] = {
      {"C:\\a/b\\x.exe", "x.exe"}, {"/usr/bin/norvik", "norvik"}, {"norvik", "norvik"}, {"C:\\Tools\\", ""}};
  for (auto [path, name] : names) EXPECT_EQ(MyApp::bareFileName(path), name) << path;
  const std::pair<wxSize, wxSize> sizes[] = {
      {{1920, 1040}, {1440, 780}}, {{1023, 767}, {767, 575}}, {{1280, 1024}, {960, 768}}};
  for (auto [area, size] : sizes) EXPECT_EQ(MyApp::frameSizeFor(area), size) << area.x << "x" << area.y;
}

// A second start empties the log of the first; "App init" comes first and
// "App closed" last; what is logged after shut-down stays out.
TEST(StartUp, LogFileRunsFromAppInitToAppClosed) {
  const std::string log = nGuiTest::logFilePath();
  std::filesystem::create_directories(std::filesystem::path(log).parent_path());
  nTest::writeFile(log, "OLD line of an earlier run\n");

  nGuiTest::startApp();
  wxLogError("while running");
  nGuiTest::stopApp();
  wxLogError("after shut-down");

  const std::vector<std::string> lines = linesOf(nTest::readFile(log));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(endsWith(lines.front(), ": App init")) << lines.front();
  EXPECT_EQ(nTest::readFile(log).find("OLD"), std::string::npos);
  EXPECT_NE(nTest::readFile(log).find("while running"), std::string::npos);
  EXPECT_EQ(nTest::readFile(log).find("after shut-down"), std::string::npos);
  // (The toolkit drops the line feed that ends "App closed\n".)
  EXPECT_TRUE(endsWith(lines.back(), ": App closed")) << lines.back();
}

using StartUpDeathTest = ::testing::Test;

TEST_F(StartUpDeathTest, UnwritableLogFolderLogsToStderr) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string home = nTest::binaryDir() + "/gui_lifecycle_nolog";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  // The configuration folder is a file: no folder can be made under it.
  nTest::writeFile(home + "/.config", "not a folder");
  EXPECT_EXIT(
      {
        nGuiTest::setConfigDir(home);
        nGuiTest::startApp();
        wxLogMessage("still logging");
        std::cerr.flush();
        _exit(0);  // skips the leak check of a run that is not shut down
      },
      ::testing::ExitedWithCode(0),
      "cannot open the log file .*Norvik.log.*logging to stderr(.|\n)*App init(.|\n)*still logging");
}

// A throw that escapes a thread body reaches the terminate handler, whose lines
// reach the file although they come from the worker thread and the process aborts.
TEST_F(StartUpDeathTest, TerminateWritesItsLineAndBacktraceToTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string home = nTest::binaryDir() + "/gui_lifecycle_terminate";
  std::filesystem::remove_all(home);
  EXPECT_DEATH(
      {
        nGuiTest::setConfigDir(home);
        nGuiTest::startApp();
        std::thread worker([] { throw std::runtime_error("escaped"); });
        worker.join();
      },
      "");
  const std::string log = nTest::readFile(home + "/.config/Quellon/Norvik.log");
  EXPECT_NE(log.find("App init"), std::string::npos);
  const size_t line = log.find("Application ended abnormally");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_NE(log.find("[BACKTRACE] ", line), std::string::npos) << log;
}

// An exception that escapes an event handler on the GUI thread (a timer's here) takes
// the terminate path too: what it said, its line and a backtrace in the log, and an
// abnormal end, never the toolkit's normal shut-down.
TEST_F(StartUpDeathTest, ExceptionInAnEventHandlerReachesTheCrashLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string home = nTest::binaryDir() + "/gui_lifecycle_handler_throw";
  std::filesystem::remove_all(home);
  EXPECT_DEATH(
      {
        nGuiTest::setConfigDir(home);
        nGuiTest::startApp();
        auto* timer = new wxTimer();
        timer->Bind(wxEVT_TIMER, [](wxTimerEvent&) { throw std::runtime_error("thrown by a timer"); });
        timer->StartOnce(20);
        wxTheApp->MainLoop();
        _exit(0);  // the loop ended and nothing stopped the process
      },
      "");
  const std::string log = nTest::readFile(home + "/.config/Quellon/Norvik.log");
  EXPECT_NE(log.find("thrown by a timer"), std::string::npos) << log;
  const size_t line = log.find("Application ended abnormally");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_NE(log.find("[BACKTRACE] ", line), std::string::npos) << log;
  EXPECT_EQ(log.find("App closed"), std::string::npos) << log;
}

// Closing the window while the receiver's start-up exchange runs (one that never
// answers) does not wait for the exchange's pauses, which are made to last seconds here.
TEST_F(StartUpDeathTest, ClosingRightAfterConnectDoesNotWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tVexa::setLeastStoppableWait(std::chrono::seconds(3));
        nTest::tSimReceiver sim;
        sim.setBehaviour(nTest::tSimReceiver::tBehaviour::silent);
        tMyFrame& frame = nGuiTest::startApp();
        frame.setDataSource(std::make_shared<tDataSourceSerial>(sim.path(), 115200));
        if (!sim.waitForLine("AT+CONFIG?", 20000)) _exit(4);
        const auto t0 = std::chrono::steady_clock::now();
        nGuiTest::stopApp();
        const auto took = std::chrono::steady_clock::now() - t0;
        std::cerr << "closed in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
        _exit(took < std::chrono::milliseconds(1000) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "closed in");
}
