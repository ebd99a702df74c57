// Closing the main window while a worker runs: during playback, during recording and
// with a receiver connected. Each test shuts the application down itself; the
// sanitizer builds check that nothing outlives what it uses.
#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/slider.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "device/file_log.h"
#include "gui_harness.h"
#include "plane_data.h"
#include "sim_receiver.h"
#include "test_env.h"
#include "utils.h"
#include "wx_test.h"

namespace {

const std::string s_sSample = nTest::sourceDir() + "/samples/sample.vxl";

void expectClosedCleanly() {
  nGuiTest::stopApp();
  EXPECT_EQ(nApp::getMainWindow(), nullptr);
  const std::string log = nTest::readFile(nGuiTest::logFilePath());
  ASSERT_GT(log.size(), 1u);
  const size_t lastLine = log.rfind('\n', log.size() - 2);
  EXPECT_EQ(log.substr(lastLine + 1).find(": App closed"), 8u) << log;  // after the time stamp
}

// In real time the sample lasts a minute (at speed 10, 6 s): it still plays when the
// window goes, however slow the build, and no end-of-playback prompt comes first.
void openSample() {
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(1);
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(s_sSample));
}

}  // namespace

TEST(Teardown, CloseDuringPlayback) {
  tMyFrame& frame = nGuiTest::startApp();
  openSample();
  ASSERT_TRUE(frame.getDataSource<tDataSourceFile>());
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return g_cPlaneDataManager.getUpdateTime() != tPlaneTime{}; }));
  expectClosedCleanly();
  // Debug lines of the worker thread are in the file too.
  EXPECT_NE(nTest::readFile(nGuiTest::logFilePath()).find("Debug: Skipped time"), std::string::npos);
}

TEST(Teardown, CloseDuringPlaybackWithTheMapDrawingIt) {
  tMyFrame& frame = nGuiTest::startApp();
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  openSample();
  ASSERT_TRUE(frame.getDataSource<tDataSourceFile>());
  // Frames with models, trails and labels are being drawn when the window goes.
  auto* view = getById<wxWindow>(ID_MAP_CANVAS);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(nGuiTest::pumpUntil(
      [&] {
        return g_cPlaneDataManager.getUpdateTime() != tPlaneTime{} &&
               frame.GetStatusBar()->GetStatusText(STATUS_MAP_FPS).StartsWith("Map draw FPS: ") &&
               frame.GetStatusBar()->GetStatusText(STATUS_MAP_FPS) != "Map draw FPS: 0";
      },
      std::chrono::seconds(40)));
  EXPECT_EQ(frame.getDataSource<tDataSourceFile>()->getState(), tDataSourceBase::tWorkerState::running);
  expectClosedCleanly();
  EXPECT_NE(nTest::readFile(nGuiTest::logFilePath()).find("Closed 3D mouse"), std::string::npos);
}

TEST(Teardown, CloseDuringRecording) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tTempDir dir;
  const std::string recording = dir.file("rec.vxl");
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxYES),
                nGuiTest::tExpectFileDialog(recording));
  ASSERT_TRUE(frame.getFileLog());
  openSample();
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return nTest::readFile(recording).find("#A:") != std::string::npos; }));
  expectClosedCleanly();
  const std::string content = nTest::readFile(recording);
  EXPECT_NE(content.find("Log stopped"), std::string::npos);
}

// The window closes right after the recording's folder was removed: the close tells
// the user before the window goes, and the log keeps it.
TEST(Teardown, CloseRightAfterTheRecordingFolderWent) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tTempDir dir;
  const std::string folder = dir.file("gone");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string recording = folder + "/rec.vxl";
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxYES),
                nGuiTest::tExpectFileDialog(recording));
  ASSERT_TRUE(frame.getFileLog());
  openSample();
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return nTest::readFile(recording).find("#A:") != std::string::npos; }));
  std::filesystem::remove_all(folder);
  std::string told;
  wxTEST_DIALOG(expectClosedCleanly(), nGuiTest::tExpectMessage(&told));
  EXPECT_EQ(told, "The recording file " + recording + " was removed.");
  EXPECT_NE(
      nTest::readFile(nGuiTest::logFilePath()).find("Recording to " + recording + " stopped: the file was removed"),
      std::string::npos);
}

TEST(Teardown, CloseWithReceiverConnected) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tSimReceiver sim;
  auto source = std::make_shared<tDataSourceSerial>(sim.path(), 115200);
  frame.setDataSource(source);
  std::weak_ptr<tDataSourceSerial> watch = source;
  source.reset();
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return getById<wxTextCtrl>(ID_AT_MONITOR)->GetValue().Contains("#A:"); },
                                  std::chrono::seconds(10)));
  expectClosedCleanly();
  EXPECT_TRUE(watch.expired());
}
