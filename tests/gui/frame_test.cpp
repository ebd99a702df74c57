// The main frame's data-source and recording commands through the real ribbon:
// the button-state sequence of a playback, recording to a file, page changes.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/simplebook.h>
#include <wx/slider.h>
#include <wx/testing.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "device/vexa.h"
#include "sim_receiver.h"
#include "gui_harness.h"
#include "peer_tools.h"
#include "test_env.h"
#include "utils.h"
#include "wx_test.h"

using tState = tDataSourceBase::tWorkerState;
using nGuiTest::tBarView;
using namespace std::chrono_literals;

namespace {

// One record a line, each of another aircraft, and a time mark every 50 lines (a
// second of playback): what a recording of it holds is a copy of its lines.
std::string distinctAircraft(int count) {
  std::string out;
  char line[128];
  for (int n = 0; n < count; ++n) {
    if (n % 50 == 0) out += "#T:" + std::to_string(1000 + n / 50) + ",AB\n";
    std::snprintf(line, sizeof line, "#A:%06X,0,T%d,1000,54.%05d,18.40000,%d,90,0,0,-60.0,90,10,9A,5150,3,AB\n",
                  0x400000 + n, n, n % 100000, 1000 + n % 3000);
    out += line;
  }
  return out;
}

// Starts recording into path through the ribbon's command.
void startRecording(const std::string& path) {
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxYES),
                nGuiTest::tExpectFileDialog(path));
}

// A file system of 64 KiB of its own (tmpfs), so a disk fills for real; needs the
// right to mount.
class tSmallDisk {
 public:
  tSmallDisk() { m_mounted = mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=64k") == 0; }
  ~tSmallDisk() {
    if (m_mounted) umount2(m_dir.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  std::string file(const std::string& name) const { return m_dir.file(name); }

 private:
  nTest::tTempDir m_dir;
  bool m_mounted = false;
};

}  // namespace

class Frame : public nGuiTest::tGuiTest {};

TEST_F(Frame, PlaybackSequenceSwitchesButtonsAndWorker) {
  tMyFrame& frame = nGuiTest::startApp();
  const std::string sample = nTest::sourceDir() + "/samples/sample.vxl";

  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(sample));
  auto source = frame.getDataSource<tDataSourceFile>();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->getPlaybackSpeed(), 1.0);
  // After Open: Pause in Start's place, playback and Stop on; the device side off.
  EXPECT_EQ(tBarView::now(), (tBarView{{{ID_OFFLINE_OPEN, true}, {ID_OFFLINE_PAUSE, true}, {ID_OFFLINE_STOP, true}},
                                       {{ID_ONLINE_CONNECT, true},
                                        {ID_SETTINGS, false},
                                        {ID_ONLINE_FIRMWARE, false},
                                        {ID_ONLINE_START_LOG_TO_FILE, false}}}));
  EXPECT_EQ(frame.GetTitle(), s_szAppTitle);
  EXPECT_EQ(source->getState(), tState::running);
  const tBarView online = tBarView::now();

  struct tStep {
    int m_button;
    int m_shownAtStart;  // what stands at position 1 of the off-line bar afterwards
    tState m_state;
  };
  const tStep steps[] = {
      {ID_OFFLINE_PAUSE, ID_OFFLINE_START, tState::paused},
      {ID_OFFLINE_START, ID_OFFLINE_PAUSE, tState::running},
      {ID_OFFLINE_STOP, ID_OFFLINE_START, tState::stopped},
      {ID_OFFLINE_START, ID_OFFLINE_PAUSE, tState::running},
  };
  for (const tStep& step : steps) {
    nGuiTest::clickRibbonButton(step.m_button);
    nGuiTest::pump();
    const tBarView view = tBarView::now();
    EXPECT_EQ(view.m_offline, (std::vector<std::pair<int, bool>>{
                                  {ID_OFFLINE_OPEN, true}, {step.m_shownAtStart, true}, {ID_OFFLINE_STOP, true}}))
        << "after " << step.m_button;
    EXPECT_EQ(view.m_online, online.m_online) << "after " << step.m_button;
    EXPECT_EQ(source->getState(), step.m_state) << "after " << step.m_button;
    EXPECT_EQ(frame.getDataSource<tDataSourceFile>(), source);
  }
  EXPECT_EQ(frame.GetTitle(), s_szAppTitle);
}

TEST_F(Frame, OpenUsesTheSpeedSliderAndCancelKeepsTheSource) {
  tMyFrame& frame = nGuiTest::startApp();
  const std::string sample = nTest::sourceDir() + "/samples/sample.vxl";
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(7);
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(sample));
  auto first = frame.getDataSource<tDataSourceFile>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->getPlaybackSpeed(), 7.0);

  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(sample, wxID_CANCEL));
  EXPECT_EQ(frame.getDataSource<tDataSourceFile>(), first);
  EXPECT_EQ(first->getState(), tState::running);

  // A second Open replaces the source: the old one is released and joined.
  std::weak_ptr<tDataSourceFile> old = first;
  first.reset();
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(sample));
  EXPECT_TRUE(old.expired());
  EXPECT_TRUE(frame.getDataSource<tDataSourceFile>());
}

// Recording can be asked for by the frame's command at any time (the ribbon offers
// it once a receiver is connected); it runs until stopped, across sources.
TEST_F(Frame, LogToFileAsksTwiceAndRecordsUntilStopped) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tTempDir dir;
  nTest::tLogCapture log(true);
  auto logButton = [] { return nGuiTest::buttonIds(tRibbon::tBar::online).at(3); };

  // No at the warning, and Cancel in the file dialog: nothing happens.
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxNO));
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxYES),
                nGuiTest::tExpectFileDialog(dir.file("x.vxl"), wxID_CANCEL));
  nGuiTest::pump();
  EXPECT_EQ(logButton(), ID_ONLINE_START_LOG_TO_FILE);
  EXPECT_FALSE(frame.getFileLog());

  // A file that cannot be made: the user is told why, the button stays.
  const std::string bad = "/proc/norvik-recording.vxl";
  std::string told;
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxYES),
                nGuiTest::tExpectFileDialog(bad), nGuiTest::tExpectMessage(&told));
  nGuiTest::pump();
  EXPECT_EQ(logButton(), ID_ONLINE_START_LOG_TO_FILE);
  EXPECT_FALSE(frame.getFileLog());
  EXPECT_EQ(told, "Couldn't create the recording file " + bad + ":\nNo such file or directory");
  EXPECT_EQ(log.count("Cannot open the recording file " + bad), 1u);

  const std::string good = dir.file("rec.vxl");
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxYES),
                nGuiTest::tExpectFileDialog(good));
  nGuiTest::pump();
  EXPECT_EQ(logButton(), ID_ONLINE_STOP_LOG_TO_FILE);
  ASSERT_TRUE(frame.getFileLog());
  EXPECT_EQ(nTest::readFile(good).rfind("\r\nL --------------------- Log started: ", 0), 0u);
  auto drawn = nGuiTest::drawnButton(ID_ONLINE_STOP_LOG_TO_FILE);
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->enabled());

  // A playback opened meanwhile is recorded into the same file (the sample plays for a
  // minute: no end-of-playback prompt comes while this test runs).
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN),
                nGuiTest::tExpectFileDialog(nTest::sourceDir() + "/samples/sample.vxl"));
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return nTest::readFile(good).find("#A:") != std::string::npos; }));
  EXPECT_EQ(logButton(), ID_ONLINE_STOP_LOG_TO_FILE);

  nGuiTest::clickRibbonButton(ID_ONLINE_STOP_LOG_TO_FILE);
  nGuiTest::pump();
  EXPECT_EQ(logButton(), ID_ONLINE_START_LOG_TO_FILE);
  EXPECT_FALSE(frame.getFileLog());
  // Stop ends the writer itself, whoever still holds a copy.
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return nTest::readFile(good).find("Log stopped") != std::string::npos; }));
}

// Stop right after the recording's folder was removed, before a flush could see it:
// the user is told as when a recording fails while it runs.
TEST_F(Frame, StopRightAfterTheFolderWentTellsTheUser) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tTempDir dir;
  nTest::tLogCapture log(true);
  const std::string folder = dir.file("gone");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/rec.vxl";
  startRecording(path);
  nGuiTest::pump();
  ASSERT_TRUE(frame.getFileLog());
  std::string told;
  const auto removeAndStop = [&] {
    std::filesystem::remove_all(folder);
    nGuiTest::clickRibbonButton(ID_ONLINE_STOP_LOG_TO_FILE);
    EXPECT_TRUE(nGuiTest::pumpUntil([&] { return !told.empty(); }, 5s));
  };
  wxTEST_DIALOG(removeAndStop(), nGuiTest::tExpectMessage(&told));
  EXPECT_EQ(told, "The recording file " + path + " was removed.");
  EXPECT_EQ(log.count("Recording to " + path + " stopped: the file was removed"), 1u);
  EXPECT_FALSE(frame.getFileLog());
  EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::online).at(3), ID_ONLINE_START_LOG_TO_FILE);
  nGuiTest::pumpFor(100ms);  // a second message would fail the test here
}

TEST_F(Frame, RibbonPagesSelectTheBookPages) {
  tMyFrame& frame = nGuiTest::startApp();
  int pageEvents = 0;
  nGuiTest::tScopedBind<wxBookCtrlEvent> count(frame.getBook(), wxEVT_BOOKCTRL_PAGE_CHANGED,
                                               [&](wxBookCtrlEvent&) { ++pageEvents; });
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  EXPECT_EQ(frame.getBook()->GetSelection(), 1);
  EXPECT_EQ(frame.getBook()->GetCurrentPage()->GetId(), ID_TAB_MAP);
  EXPECT_EQ(pageEvents, 1);
  nGuiTest::selectRibbonPage(ID_PAGE_CONTROL);
  EXPECT_EQ(frame.getBook()->GetSelection(), 0);
  EXPECT_EQ(pageEvents, 2);
}

// Without a source, Start, Stop and Pause do nothing and ask the ribbon for nothing.
TEST_F(Frame, PlaybackCommandsWithoutSourceChangeNothing) {
  tMyFrame& frame = nGuiTest::startApp();
  const tBarView before = tBarView::now();
  for (int id : {ID_OFFLINE_START, ID_OFFLINE_STOP, ID_OFFLINE_PAUSE}) {
    nGuiTest::sendRibbonClick(id);
    nGuiTest::pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(tBarView::now(), before) << id;
  }
  EXPECT_FALSE(frame.getDataSource<tDataSourceBase>());
}

namespace {

// A file dialog that notes when it was answered, so that what follows can be timed.
class tTimedFileDialog : public nGuiTest::tExpectFileDialog {
 public:
  tTimedFileDialog(const wxString& path, std::chrono::steady_clock::time_point& answered)
      : tExpectFileDialog(path), m_answered(answered) {}

 protected:
  int OnInvoked(wxFileDialog* dialog) const override {
    const int id = tExpectFileDialog::OnInvoked(dialog);
    m_answered = std::chrono::steady_clock::now();
    return id;
  }

 private:
  std::chrono::steady_clock::time_point& m_answered;
};

}  // namespace

// Disconnect and Open right after Connect, with a receiver that never answers: the
// serial source goes at once, whatever moment of its start-up exchange it is in. The
// exchange's waits are made to last seconds here, so that one that missed the quit
// shows far above the bound.
TEST_F(Frame, DisconnectAndOpenRightAfterConnectDoNotWait) {
  using namespace std::chrono;
  struct tLongWaits {
    tLongWaits() { tVexa::setLeastStoppableWait(3s); }
    ~tLongWaits() { tVexa::setLeastStoppableWait(0ms); }
  } longWaits;
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tSimReceiver sim;
  sim.setBehaviour(nTest::tSimReceiver::tBehaviour::silent);
  // At once, and once the receiver got the exchange's first and third query.
  for (size_t queries : {0, 1, 3}) {
    SCOPED_TRACE(queries);
    sim.clearLog();
    frame.setDataSource(std::make_shared<tDataSourceSerial>(sim.path(), 115200));
    if (queries > 0) {
      ASSERT_TRUE(sim.waitForLine("AT+CONFIG?", 20000, queries));
    }
    const auto t0 = steady_clock::now();
    nGuiTest::sendRibbonClick(ID_ONLINE_DISCONNECT);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - t0);
    EXPECT_LT(took, 1000ms) << took.count() << " ms";
    EXPECT_FALSE(frame.getDataSource<tDataSourceBase>());
  }

  const std::string sample = nTest::sourceDir() + "/samples/sample.vxl";
  sim.clearLog();
  frame.setDataSource(std::make_shared<tDataSourceSerial>(sim.path(), 115200));
  ASSERT_TRUE(sim.waitForLine("AT+CONFIG?", 20000));
  steady_clock::time_point answered;
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), tTimedFileDialog(sample, answered));
  const auto took = duration_cast<milliseconds>(steady_clock::now() - answered);
  EXPECT_LT(took, 1000ms) << took.count() << " ms";
  EXPECT_TRUE(frame.getDataSource<tDataSourceFile>());
}

// A recording the user opens that cannot be played: the user is told why, the
// current source stays, and nothing offers to play it again.
TEST_F(Frame, ARecordingThatCannotBePlayedIsSaidToBeSo) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tTempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo.vxl").c_str(), 0600), 0);
  const std::string sample = nTest::sourceDir() + "/samples/sample.vxl";
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(sample));
  const auto playing = frame.getDataSource<tDataSourceFile>();
  ASSERT_TRUE(playing);
  nGuiTest::sendRibbonClick(ID_OFFLINE_PAUSE);
  nGuiTest::pump();
  const tBarView before = tBarView::now();

  struct tCase {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.path(), "it is a folder"},
      {dir.file("fifo.vxl"), "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string told;
    wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(c.path),
                  nGuiTest::tExpectMessage(&told));
    EXPECT_EQ(told, "Couldn't open the recording " + c.path + ":\n" + c.reason);
    nGuiTest::pumpFor(100ms);  // an end-of-playback prompt would fail the test here
    EXPECT_EQ(frame.getDataSource<tDataSourceFile>(), playing);
    EXPECT_EQ(playing->getState(), tState::paused);
    EXPECT_EQ(tBarView::now(), before);
  }

  // A regular file whose reading fails: playback stops with the reason, Start shown.
  std::string told;
  const auto openAndWait = [&] {
    nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN);
    EXPECT_TRUE(nGuiTest::pumpUntil([&] { return !told.empty(); }));
  };
  wxTEST_DIALOG(openAndWait(), nGuiTest::tExpectFileDialog("/proc/self/mem"), nGuiTest::tExpectMessage(&told));
  EXPECT_EQ(told, "Playback stopped: reading the recording /proc/self/mem failed:\nInput/output error");
  nGuiTest::pumpFor(100ms);
  EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::offline).at(1), ID_OFFLINE_START);
}

// A recording that cannot go on (a full disk, its folder removed) stops by itself:
// the user is told, "Log to file" is back (off, with no receiver), and a full disk
// leaves a recording that reads whole up to the failure.
TEST_F(Frame, ARecordingThatCannotGoOnStopsAndTellsTheUser) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tTempDir dir;
  // Far more than 64 KiB: the disk is full after about 1.5 s at speed 10, and the
  // playback would go on for 40 s.
  const std::string traffic = distinctAircraft(20000);
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(10);
  nTest::writeFile(dir.file("traffic.vxl"), traffic);

  tSmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a 64 KiB tmpfs: " << strerror(errno);
  const std::string full = disk.file("rec.vxl");
  const std::string removedFolder = dir.file("gone");
  ASSERT_EQ(mkdir(removedFolder.c_str(), 0700), 0);
  const std::string removed = removedFolder + "/rec.vxl";
  struct tCase {
    std::string path;
    std::string played;  // plays longer than a flush takes to notice a removal
    std::string told;
  } cases[] = {
      {full, dir.file("traffic.vxl"),
       "Writing to the recording file " + full +
           " failed:\nNo space left on device.\n\nThe file keeps what was recorded until then."},
      {removed, dir.file("traffic.vxl"), "The recording file " + removed + " was removed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    startRecording(c.path);
    ASSERT_TRUE(frame.getFileLog());
    std::string told;
    const auto playAndWait = [&] {
      nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN);
      if (c.path == removed) {
        EXPECT_TRUE(nGuiTest::pumpUntil([&] { return nTest::readFile(removed).find("#A:") != std::string::npos; }));
        std::filesystem::remove_all(removedFolder);
      }
      EXPECT_TRUE(nGuiTest::pumpUntil([&] { return !told.empty(); }, 30s));
    };
    wxTEST_DIALOG(playAndWait(), nGuiTest::tExpectFileDialog(c.played), nGuiTest::tExpectMessage(&told));
    EXPECT_EQ(told, c.told);
    nGuiTest::clickRibbonButton(ID_OFFLINE_STOP);  // long before its end
    nGuiTest::pump();
    EXPECT_FALSE(frame.getFileLog());
    EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::online).at(3), ID_ONLINE_START_LOG_TO_FILE);
    const auto drawn = nGuiTest::drawnButton(ID_ONLINE_START_LOG_TO_FILE);
    ASSERT_TRUE(drawn);
    EXPECT_FALSE(drawn->enabled()) << "no receiver to record";
  }

  // The start block, then whole lines of the played file, then the stop marker if
  // it fitted: what frame_dump reads of it is every record that was written.
  std::string content = nTest::readFile(full);
  const size_t body = content.find("\r\n\r\n") + 4;
  ASSERT_NE(body, std::string::npos + 4);
  const size_t stop = content.find("\r\n\r\nL --------------------- Log stopped: ");
  const std::string kept = content.substr(body, stop == std::string::npos ? std::string::npos : stop - body);
  ASSERT_GT(kept.size(), 30000u);
  EXPECT_EQ(traffic.compare(0, kept.size(), kept), 0);
  EXPECT_EQ(kept.back(), '\n');
  std::string dump;
  ASSERT_EQ(nTest::runCapture("'" + nTest::binaryDir() + "/frame_dump' '" + full + "'", dump), 0);
  const auto occurrences = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences(dump, "\"valid\":true,\"id\":\"4"), occurrences(kept, "#A:"));
}
