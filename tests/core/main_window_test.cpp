#include "core/main_window.h"

#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/app_events.h"
#include "data_sources/data_source_base.h"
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

// The application's events differ from each other and from the toolkit's events that
// the same windows handle, and each reaches only the handlers of its own type, sent
// at once or queued from another thread.
TEST(MainWindowAccess, EventTypesAreDistinct) {
  nTest::ensureWx();
  const wxEventType ours[] = {evtRX_DISPLAY, evtRX_CLEAR, wxMYEVT_DATASOURCE_EOF};
  std::set<wxEventType> seen = {wxEVT_NULL,   wxEVT_ANY,   wxEVT_TEXT,   wxEVT_TEXT_ENTER, wxEVT_TEXT_MAXLEN,
                                wxEVT_BUTTON, wxEVT_TIMER, wxEVT_THREAD, wxEVT_IDLE,       wxEVT_MENU};
  for (wxEventType type : ours) EXPECT_TRUE(seen.insert(type).second) << type;

  wxEvtHandler target;
  int counts[3] = {};
  for (int i = 0; i < 3; ++i)
    target.Bind(wxEventTypeTag<wxCommandEvent>(ours[i]), [&counts, i](wxCommandEvent&) { ++counts[i]; });
  for (int i = 0; i < 3; ++i) {
    wxCommandEvent event(ours[i], 7000);
    target.ProcessEvent(event);
    EXPECT_EQ(counts[0] + counts[1] + counts[2], i + 1);
    EXPECT_EQ(counts[i], 1) << i;
  }
  std::thread worker([&] {
    for (wxEventType type : ours) wxQueueEvent(&target, new wxCommandEvent(type, 7000));
  });
  worker.join();
  for (int i = 0; i < 3; ++i) target.ProcessPendingEvents();  // one event per call
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(counts[2], 2);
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

namespace {

// Hands the worker a line on every pass, so the worker asks for the recording writer
// all the time.
class tChattySource : public tDataSourceBase {
 public:
  ~tChattySource() override { quit(); }
  std::atomic<int> m_passes{0};

 protected:
  void onNeedMoreData() override {
    postForProcessing("Serial", "#T:4242\r\n");
    ++m_passes;
  }
};

class tOwningWindow : public tMainWindowAccess {
 public:
  void resetTitle() override {}
  void install(std::shared_ptr<tDataSourceBase> source) { m_dataSource = std::move(source); }
};

}  // namespace

// The window goes while its source's worker is still reading the recording writer:
// the source (joining the worker) must go first, and the registration with it.
TEST(MainWindowAccess, DestroyedWindowJoinsItsWorkerBeforeTheWriterGoes) {
  nTest::ensureWx();
  nTest::tTempDir dir;
  auto window = std::make_unique<tOwningWindow>();
  nApp::setMainWindow(window.get());
  window->setFileLog(std::make_shared<tFileLog>(dir.file("rec.vxl")));
  auto source = std::make_shared<tChattySource>();
  std::weak_ptr<tChattySource> watch = source;
  window->install(source);
  source->setState(tDataSourceBase::tWorkerState::running);
  ASSERT_TRUE(nTest::waitUntil([&] { return source->m_passes.load() > 50; }, std::chrono::seconds(5)));
  source.reset();

  window.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(nApp::getMainWindow(), nullptr);
  EXPECT_NE(nTest::readFile(dir.file("rec.vxl")).find("#T:4242"), std::string::npos);
}

TEST(MainWindowAccess, UnsetLeavesAnotherRegistrationAlone) {
  tFakeMainWindow first, second;
  nApp::setMainWindow(&first);
  nApp::unsetMainWindow(&second);
  EXPECT_EQ(nApp::getMainWindow(), &first);
  nApp::unsetMainWindow(&first);
  EXPECT_EQ(nApp::getMainWindow(), nullptr);
}
