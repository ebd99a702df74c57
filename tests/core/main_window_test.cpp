#include "core/main_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app_events.h"
#include "device/file_log.h"
#include "wx_test.h"

namespace {

class tFakeMainWindow : public tMainWindowAccess {
 public:
  void resetTitle() override {}
};

size_t occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

}  // namespace

TEST(MainWindowAccess, NoMainWindowMeansNoTargetsAndNoRecording) {
  nTest::ensureWx();
  nApp::setMainWindow(nullptr);
  EXPECT_EQ(nApp::findEventTarget(7000), nullptr);
  EXPECT_EQ(nApp::getFileLog(), nullptr);
  // Registered, but without such windows, the toolkit lookup finds nothing either.
  tFakeMainWindow window;
  nApp::setMainWindow(&window);
  EXPECT_EQ(nApp::findEventTarget(7000), nullptr);
  nApp::setMainWindow(nullptr);
}

TEST(MainWindowAccess, EventTypesAreDistinct) {
  nTest::ensureWx();
  EXPECT_NE(evtRX_DISPLAY, evtRX_CLEAR);
  EXPECT_NE(evtRX_DISPLAY, wxEVT_NULL);
}

// A worker writes through copies of the recording pointer while the GUI side
// replaces the writer: every write that reported success is in one of the files.
TEST(MainWindowAccess, WriterSwapsLoseNoPiece) {
  nTest::ensureWx();
  nTest::tTempDir dir;
  tFakeMainWindow window;
  nApp::setMainWindow(&window);
  const std::string piece = "#T:4242\n";

  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::thread worker([&] {
    while (!done.load()) {
      if (auto log = nApp::getFileLog())
        if (log->write(piece)) ++written;
    }
  });
  const int swaps = 8;
  for (int i = 0; i < swaps; ++i) {
    window.setFileLog(std::make_shared<tFileLog>(dir.file("rec" + std::to_string(i) + ".vxl")));
    wxMilliSleep(5);
  }
  window.setFileLog(nullptr);
  done = true;
  worker.join();
  nApp::setMainWindow(nullptr);

  size_t found = 0;
  for (int i = 0; i < swaps; ++i) {
    std::string content = nTest::readFile(dir.file("rec" + std::to_string(i) + ".vxl"));
    EXPECT_NE(content.find("Log stopped"), std::string::npos) << i;
    found += occurrences(content, piece);
  }
  EXPECT_GT(written.load(), 0);
  EXPECT_EQ(found, static_cast<size_t>(written.load()));
}
