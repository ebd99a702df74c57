// Connect and Disconnect through the real ribbon, with the connection dialog
// probing a simulated receiver on a pseudo-terminal.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "adsb_table.h"
#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "dialog/connection.h"
#include "gui_harness.h"
#include "gui_list_support.h"
#include "known_traffic.h"
#include "sim_receiver.h"
#include "src/serial.h"
#include "utils.h"
#include "wx_test.h"

using namespace std::chrono_literals;
using nDialog::tConnection;
using nGuiTest::tBarView;
using nTest::tSimReceiver;

namespace {

// Drives the connection dialog that Connect shows: act runs with the dialog shown
// (not modal) and returns its answer.
class tExpectConnection : public wxExpectModalBase<tConnection> {
 public:
  explicit tExpectConnection(std::function<int(tConnection&)> act) : m_act(std::move(act)) {}

 protected:
  int OnInvoked(tConnection* dialog) const override {
    dialog->Show();
    const int answer = m_act(*dialog);
    dialog->Hide();
    return answer;
  }

 private:
  std::function<int(tConnection&)> m_act;
};

// Waits in the dialog until port is listed and selected, then answers OK.
int pickPort(tConnection& dialog, const std::string& port, bool showAll = false) {
  wxListCtrl& list = *dialog.getPanelSerial()->getList();
  if (showAll) dynamic_cast<wxCheckBox*>(dialog.FindWindow("check"))->SetValue(true);
  // Only a receiver is selected for the user; another port the user clicks.
  const bool listed = nGuiTest::pumpUntil(
      [&] {
        const long row = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (row < 0 && showAll)
          for (long i = 0; i < list.GetItemCount(); i++)
            if (list.GetItemText(i, 0) == port) nGuiTest::clickRow(list, i);
        return row >= 0 && list.GetItemText(row, 0) == port && dialog.FindWindow(wxID_OK)->IsEnabled();
      },
      20s);
  EXPECT_TRUE(listed) << port << " not listed";
  return listed ? wxID_OK : wxID_CANCEL;
}

wxTextCtrl& monitor() { return *getById<wxTextCtrl>(ID_AT_MONITOR); }
bool monitorHas(const std::string& text) { return monitor().GetValue().utf8_string().find(text) != std::string::npos; }
tAdsbTable& aircraftList() { return *getById<tAdsbTable>(ID_ADSB_TABLE); }

std::set<std::string> listedIds() {
  std::set<std::string> ids;
  for (long i = 0; i < aircraftList().GetItemCount(); i++)
    ids.insert(aircraftList().GetItemText(i, nAdsbList::COL_ICAO).utf8_string());
  return ids;
}

const std::set<std::string> s_simIds = {"4CA1B2", "3C6DD5", "A0B1C2"};

const tBarView s_idle{{{ID_OFFLINE_OPEN, true}, {ID_OFFLINE_START, false}, {ID_OFFLINE_STOP, false}},
                      {{ID_ONLINE_CONNECT, true},
                       {ID_SETTINGS, false},
                       {ID_ONLINE_FIRMWARE, false},
                       {ID_ONLINE_START_LOG_TO_FILE, false}}};
const tBarView s_connected{{{ID_OFFLINE_OPEN, true}, {ID_OFFLINE_START, false}, {ID_OFFLINE_STOP, false}},
                           {{ID_ONLINE_DISCONNECT, true},
                            {ID_SETTINGS, true},
                            {ID_ONLINE_FIRMWARE, true},
                            {ID_ONLINE_START_LOG_TO_FILE, true}}};

void connectTo(const std::string& port, bool showAll = false) {
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_CONNECT),
                tExpectConnection([&](tConnection& dialog) { return pickPort(dialog, port, showAll); }));
}

std::string recordingPath() {
  static nTest::tTempDir s_dir;
  return s_dir.file("known.vxl");
}

}  // namespace

class Connect : public nGuiTest::tGuiTest {};

TEST_F(Connect, ConnectsToTheProbedReceiverAndShowsItsTraffic) {
  tMyFrame& frame = nGuiTest::startApp();
  tSimReceiver receiver;
  nGuiTest::tPorts names({receiver.path()});
  connectTo(receiver.path());

  auto source = frame.getDataSource<tDataSourceSerial>();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->getPortName(), receiver.path());
  EXPECT_EQ(source->getBaudRate(), 115200);
  EXPECT_EQ(frame.GetTitle(), "[" + receiver.path() + " @ 115200] Norvik ver. 1.24.1");
  EXPECT_EQ(tBarView::now(), s_connected);

  // The start-up exchange's answer and the traffic in the terminal, the traffic in the list.
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return monitorHas("Device: Vexa Sim") && monitorHas("#A:4CA1B2"); }, 15s))
      << monitor().GetValue().utf8_string();
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return listedIds() == s_simIds; }, 10s));
  EXPECT_FALSE(nGuiTest::saveScreenshot(&frame, "connected_list").empty());

  // Unplugged: the terminal says so, once, then dots; plugged back: data again.
  receiver.unplug();
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return monitorHas("Reconnecting..."); }, 5s));
  nGuiTest::pumpFor(1500ms);
  receiver.replug();
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return monitorHas("Reconnected."); }, 5s));
  const size_t at = monitor().GetValue().utf8_string().rfind("Reconnected.");
  EXPECT_TRUE(
      nGuiTest::pumpUntil([&] { return monitor().GetValue().utf8_string().find("#A:", at) != std::string::npos; }, 5s));
  EXPECT_EQ(frame.getDataSource<tDataSourceSerial>(), source);
  EXPECT_EQ(frame.GetTitle(), "[" + receiver.path() + " @ 115200] Norvik ver. 1.24.1");

  // Disconnect: no source, the plain title, Connect back; the list empties.
  source.reset();  // the frame's is the last reference: its worker stops with it
  nGuiTest::selectRibbonPage(ID_PAGE_CONTROL);
  nGuiTest::clickRibbonButton(ID_ONLINE_DISCONNECT);
  EXPECT_FALSE(frame.getDataSource<tDataSourceBase>());
  EXPECT_EQ(frame.GetTitle(), s_szAppTitle);
  EXPECT_EQ(tBarView::now(), s_idle);
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return aircraftList().GetItemCount() == 0; }, 3s));
}

// OK while the picked receiver is being probed again: the dialog goes at once, the
// port is free for the connection, and the receiver the probe had switched streams.
TEST_F(Connect, OkDuringAProbeOfThePickedPortConnectsAtOnce) {
  using namespace std::chrono;
  tMyFrame& frame = nGuiTest::startApp();
  tSimReceiver receiver;
  // Its second probe waits for the serial number when OK comes. (The handler holds the
  // simulator's lock: the test watches a count of its own.)
  std::atomic<int> serialQueries{0};
  receiver.setLineHandler([&serialQueries](tSimReceiver&, const std::string& line) {
    if (line == "AT+SERIAL_NUMBER?" && ++serialQueries == 2) std::this_thread::sleep_for(3s);
    return false;
  });
  nGuiTest::tPorts names({receiver.path()});
  steady_clock::time_point answered;
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_CONNECT), tExpectConnection([&](tConnection& dialog) {
                  const int answer = pickPort(dialog, receiver.path());
                  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return serialQueries.load() >= 2; }, 20s));
                  answered = steady_clock::now();
                  return answer;
                }));
  // The old page sat out the rest of the probe here (the held answer alone is 3 s); the
  // bound leaves room for opening the connection on a loaded sanitizer build.
  const auto took = duration_cast<milliseconds>(steady_clock::now() - answered);
  EXPECT_LT(took, 1000ms) << took.count() << " ms";

  auto source = frame.getDataSource<tDataSourceSerial>();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->getState(), tDataSourceBase::tWorkerState::running);
  EXPECT_EQ(tBarView::now(), s_connected);
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return monitorHas("Device: Vexa Sim") && monitorHas("#A:4CA1B2"); }, 15s))
      << monitor().GetValue().utf8_string();
}

TEST_F(Connect, CancelAndResultsThatCannotConnectChangeNothing) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::writeFile(recordingPath(), nTest::knownTraffic(100, 400));
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(recordingPath()));
  auto playing = frame.getDataSource<tDataSourceFile>();
  ASSERT_TRUE(playing);
  const tBarView before = tBarView::now();
  nGuiTest::tPorts names({});
  nTest::tLogCapture log(true);

  auto unchanged = [&](const char* what) {
    EXPECT_EQ(frame.getDataSource<tDataSourceFile>(), playing) << what;
    EXPECT_EQ(playing->getState(), tDataSourceBase::tWorkerState::running) << what;
    EXPECT_EQ(frame.GetTitle(), s_szAppTitle) << what;
    EXPECT_EQ(tBarView::now(), before) << what;
  };
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_CONNECT),
                tExpectConnection([](tConnection&) { return wxID_CANCEL; }));
  unchanged("Cancel");

  // A broker result is not acted on.
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_CONNECT), tExpectConnection([](tConnection& dialog) {
                  dialog.getResult().type = 1;
                  return wxID_OK;
                }));
  unchanged("broker");
  EXPECT_EQ(log.count("Unknown connection type: 1"), 1u);

  // OK before any port was chosen (possible when the remembered page was not serial).
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_CONNECT),
                tExpectConnection([](tConnection&) { return wxID_OK; }));
  unchanged("no port");
  EXPECT_EQ(log.count("No serial port chosen"), 1u);

  // A port that does not exist: the failure is logged with a backtrace and shown.
  std::string message;
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_CONNECT), tExpectConnection([](tConnection& dialog) {
                  dialog.setResultSerial("/dev/norvik-no-such-port", 115200);
                  return wxID_OK;
                }),
                nGuiTest::tExpectMessage(&message));
  unchanged("missing port");
  EXPECT_NE(message.find("/dev/norvik-no-such-port"), std::string::npos) << message;
  EXPECT_EQ(log.count("(onConnectBtn): exception:"), 1u);
  EXPECT_GE(log.count("[BACKTRACE]"), 1u);

  // A port another process holds: busy, nothing changes.
  tSimReceiver receiver;
  tSerial holder(receiver.path(), 115200, 200);
  ASSERT_TRUE(holder.isOpen());
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_CONNECT), tExpectConnection([&](tConnection& dialog) {
                  dialog.setResultSerial(receiver.path(), 115200);
                  return wxID_OK;
                }),
                nGuiTest::tExpectMessage(&message));
  unchanged("busy port");
  EXPECT_NE(message.find("busy"), std::string::npos) << message;
}

TEST_F(Connect, ConnectDuringPlaybackReplacesTheRecordingsAircraft) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::writeFile(recordingPath(), nTest::knownTraffic(100, 400));
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(10);
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(recordingPath()));
  ASSERT_TRUE(nGuiTest::pumpUntil([] { return listedIds().count("4CA123") > 0; }, 10s));

  tSimReceiver receiver;
  nGuiTest::tPorts names({receiver.path()});
  connectTo(receiver.path());
  ASSERT_TRUE(frame.getDataSource<tDataSourceSerial>());
  EXPECT_FALSE(frame.getDataSource<tDataSourceFile>());
  // The playback buttons went off with the file source; only the receiver's aircraft.
  EXPECT_EQ(tBarView::now(), s_connected);
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return listedIds() == s_simIds; }, 15s));
}

TEST_F(Connect, DisconnectKeepsARecordingGoing) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tTempDir dir;
  const std::string path = dir.file("session.vxl");
  tSimReceiver receiver;
  nGuiTest::tPorts names({receiver.path()});
  connectTo(receiver.path());
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxID_YES),
                nGuiTest::tExpectFileDialog(path));
  ASSERT_TRUE(frame.getFileLog());
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return nTest::readFile(path).find("#A:4CA1B2") != std::string::npos; }, 10s));

  nGuiTest::clickRibbonButton(ID_ONLINE_DISCONNECT);
  EXPECT_TRUE(frame.getFileLog());
  EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::online).back(), ID_ONLINE_STOP_LOG_TO_FILE);
  ASSERT_TRUE(nGuiTest::drawnButton(ID_ONLINE_STOP_LOG_TO_FILE)->enabled());
  EXPECT_EQ(nTest::readFile(path).find("Log stopped"), std::string::npos);

  // The next connection's data goes into the same recording.
  const size_t size = nTest::readFile(path).size();
  connectTo(receiver.path());
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return nTest::readFile(path).find("#A:", size) != std::string::npos; }, 10s));
  nGuiTest::clickRibbonButton(ID_ONLINE_STOP_LOG_TO_FILE);
  EXPECT_FALSE(frame.getFileLog());
  EXPECT_NE(nTest::readFile(path).find("Log stopped"), std::string::npos);
}

// "Log to file" is offered only with a receiver connected, also when it comes back
// after "Stop logging to file".
TEST_F(Connect, LogToFileFollowsTheConnection) {
  tMyFrame& frame = nGuiTest::startApp();
  nTest::tTempDir dir;
  tSimReceiver receiver;
  nGuiTest::tPorts names({receiver.path()});
  auto logToFile = [] {
    nGuiTest::pump();  // the ribbon's queued requests
    auto drawn = nGuiTest::drawnButton(ID_ONLINE_START_LOG_TO_FILE);
    return drawn ? std::optional<bool>(drawn->enabled()) : std::nullopt;
  };
  auto record = [&](const char* name) {
    wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxID_YES),
                  nGuiTest::tExpectFileDialog(dir.file(name)));
    ASSERT_TRUE(frame.getFileLog());
    nGuiTest::pump();
  };

  connectTo(receiver.path());
  record("a.vxl");
  nGuiTest::clickRibbonButton(ID_ONLINE_STOP_LOG_TO_FILE);
  EXPECT_EQ(logToFile(), true) << "connected";

  record("b.vxl");
  nGuiTest::clickRibbonButton(ID_ONLINE_DISCONNECT);
  nGuiTest::pump();
  nGuiTest::clickRibbonButton(ID_ONLINE_STOP_LOG_TO_FILE);
  EXPECT_FALSE(frame.getFileLog());
  EXPECT_EQ(logToFile(), false) << "stopped after Disconnect";
  EXPECT_EQ(tBarView::now(), s_idle);

  connectTo(receiver.path());
  EXPECT_EQ(logToFile(), true) << "connected again";
}

TEST_F(Connect, AReceiverThatNeverAnswersStillDeliversItsTraffic) {
  tMyFrame& frame = nGuiTest::startApp();
  tSimReceiver receiver;
  // It streams traffic but answers no AT line: the probe does not find it (it is
  // listed only under "Show all devices") and the start-up exchange gets nothing.
  receiver.setLineHandler([](tSimReceiver&, const std::string&) { return true; });
  nGuiTest::tPorts names({receiver.path()});
  connectTo(receiver.path(), true);
  ASSERT_TRUE(frame.getDataSource<tDataSourceSerial>());
  EXPECT_EQ(frame.GetTitle(), "[" + receiver.path() + " @ 115200] Norvik ver. 1.24.1");
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return listedIds() == s_simIds; }, 30s));
  EXPECT_FALSE(monitorHas("Device: Vexa Sim"));
  EXPECT_EQ(receiver.countLine("AT+INFO"), 0u);
}

// ---------------------------------------------------------------------------
// A click that reaches a button after the command that left its state returned,
// before the ribbon got the queued swap (as a click while Connect's OK joins the
// probe does): nothing happens but a line in the log.

namespace {

struct tStaleRig {
  tMyFrame& frame;
  tSimReceiver& receiver;
  std::string recording;
};

void nothing(tStaleRig&) {}
void connect(tStaleRig& rig) { connectTo(rig.receiver.path()); }
void open(tStaleRig& rig) {
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN), nGuiTest::tExpectFileDialog(rig.recording));
}
void pause(tStaleRig&) { nGuiTest::clickRibbonButton(ID_OFFLINE_PAUSE); }
void record(tStaleRig& rig) {
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxID_YES),
                nGuiTest::tExpectFileDialog(rig.recording + ".rec.vxl"));
}
void stopRecord(tStaleRig&) { nGuiTest::clickRibbonButton(ID_ONLINE_STOP_LOG_TO_FILE); }
void connectAndRecord(tStaleRig& rig) {
  connect(rig);
  nGuiTest::pump();
  record(rig);
}

const tBarView::tButtons s_offlineOff{{ID_OFFLINE_OPEN, true}, {ID_OFFLINE_START, false}, {ID_OFFLINE_STOP, false}};
const tBarView::tButtons s_onlineOff{
    {ID_ONLINE_CONNECT, true}, {ID_SETTINGS, false}, {ID_ONLINE_FIRMWARE, false}, {ID_ONLINE_START_LOG_TO_FILE, false}};
const tBarView s_playing{{{ID_OFFLINE_OPEN, true}, {ID_OFFLINE_PAUSE, true}, {ID_OFFLINE_STOP, true}}, s_onlineOff};
const tBarView s_paused{{{ID_OFFLINE_OPEN, true}, {ID_OFFLINE_START, true}, {ID_OFFLINE_STOP, true}}, s_onlineOff};
const tBarView s_recording{s_offlineOff,
                           {{ID_ONLINE_DISCONNECT, true},
                            {ID_SETTINGS, true},
                            {ID_ONLINE_FIRMWARE, true},
                            {ID_ONLINE_STOP_LOG_TO_FILE, true}}};

struct tStaleClick {
  const char* name;
  void (*before)(tStaleRig&);
  void (*command)(tStaleRig&);  // queues the swap (or the disabling) of oldButton
  int oldButton;
  tBarView shown;  // once the queued requests are delivered
};
void PrintTo(const tStaleClick& row, std::ostream* out) { *out << row.name; }

const tStaleClick s_staleClicks[] = {
    {"ConnectWhileConnecting", nothing, connect, ID_ONLINE_CONNECT, s_connected},
    {"DisconnectAfterOpenWhileConnected", connect, open, ID_ONLINE_DISCONNECT, s_playing},
    {"StartAfterOpen", nothing, open, ID_OFFLINE_START, s_playing},
    {"PauseAfterPause", open, pause, ID_OFFLINE_PAUSE, s_paused},
    {"StopAfterConnectWhilePlaying", open, connect, ID_OFFLINE_STOP, s_connected},
    {"LogToFileAfterLogToFile", connect, record, ID_ONLINE_START_LOG_TO_FILE, s_recording},
    {"StopLoggingAfterStopLogging", connectAndRecord, stopRecord, ID_ONLINE_STOP_LOG_TO_FILE, s_connected},
};

}  // namespace

class StaleClick : public nGuiTest::tGuiTest, public ::testing::WithParamInterface<tStaleClick> {};

TEST_P(StaleClick, OnAButtonTheStateHasLeftDoesNothing) {
  const tStaleClick& row = GetParam();
  tMyFrame& frame = nGuiTest::startApp();
  tSimReceiver receiver;
  nGuiTest::tPorts names({receiver.path()});
  nTest::writeFile(recordingPath(), nTest::knownTraffic(100, 400));
  tStaleRig rig{frame, receiver, recordingPath()};
  row.before(rig);
  nGuiTest::pump();

  row.command(rig);
  const auto source = frame.getDataSource<tDataSourceBase>();
  const auto state = source ? std::optional(source->getState()) : std::nullopt;
  const auto writer = frame.getFileLog();
  const wxString title = frame.GetTitle();
  ASSERT_TRUE(nGuiTest::barOf(row.oldButton)) << "the swap was delivered before the click";
  nTest::tLogCapture log(true);
  // A dialog it opened would fail the test here.
  nGuiTest::sendRibbonClick(row.oldButton);
  nGuiTest::pump();

  EXPECT_EQ(frame.getDataSource<tDataSourceBase>(), source);
  EXPECT_EQ(source ? std::optional(source->getState()) : std::nullopt, state);
  EXPECT_EQ(frame.getFileLog(), writer);
  EXPECT_EQ(frame.GetTitle(), title);
  EXPECT_EQ(tBarView::now(), row.shown);
  EXPECT_EQ(log.count("clicked after the window had left it: ignored"), 1u);
  EXPECT_FALSE(nGuiTest::saveScreenshot(&frame, std::string("stale_click_") + row.name).empty());
}

INSTANTIATE_TEST_SUITE_P(Ribbon, StaleClick, ::testing::ValuesIn(s_staleClicks),
                         [](const ::testing::TestParamInfo<tStaleClick>& info) { return info.param.name; });
