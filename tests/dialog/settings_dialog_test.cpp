// The settings dialog in real windows, on a live serial source of the simulated
// receiver: load, edit, save, restore defaults, the settings file, and giving
// the port back at the right rate.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app_events.h"
#include "data_sources/data_source_serial.h"
#include "dialog/settings.h"
#include "fake_main_window.h"
#include "gui_support.h"
#include "sim_receiver.h"
#include "stream_reports.h"
#include "wx_test.h"

using namespace std::chrono_literals;
using nDialog::tSettings;
using nDialog::tVexaPanel;
using nTest::tSimReceiver;
using tWorker = tDataSourceBase::tWorkerState;

namespace {

using tSettingsPtr = nTest::tWindowPtr<tSettings>;

struct tSettingsDialogTest : nTest::tDialogFixture {
  tSimReceiver sim;
  std::shared_ptr<tDataSourceSerial> source;
  nTest::tTempDir dir;
  nTest::tFileDialogs files;

  void SetUp() override {
    sim.setValue("WLAN_PASS", "********");
    sim.setValue("WLAN_SSID", "Vexa-{sn}");
    sim.setValue("IDENT", "NRV123");
    sim.setValue("ICAO", "A320");
    sim.setValue("CUSTOM_POSITION_MODE", "0");
    sim.setValue("PROTOCOL", "0");
    // Bytes at any other rate than the receiver's are lost, as on a real line.
    sim.setStrictBaud(true);
    tDialogFixture::SetUp();
  }
  static const char* baudSetting(uint32_t baud) { return baud == 921600 ? "1" : baud == 3000000 ? "2" : "0"; }
  // A receiver running at baud, and a source connected to it at that rate.
  void connect(uint32_t baud = 115200) {
    sim.setValue("BAUDRATE", baudSetting(baud));
    source = std::make_shared<tDataSourceSerial>(sim.path(), (long)baud);
    ASSERT_TRUE(nTest::waitUntil([&] { return source->isReady(); }, 15s));
    window.setDataSource(source);
  }
  tSettingsPtr open() {
    tSettingsPtr dialog(new tSettings(frame));
    dialog->Show();
    EXPECT_TRUE(nTest::pumpUntil([&] { return dialog->panel()->loadState() != tVexaPanel::tLoadState::waiting; }, 20s));
    return dialog;
  }
  static int rowOf(wxGrid* grid, const wxString& key) {
    for (int i = 0; i < grid->GetNumberRows(); ++i)
      if (grid->GetRowLabelValue(i) == key) return i;
    return -1;
  }
  // Types text into the Value cell of key and leaves the cell, as a user would.
  static void type(tSettings& dialog, const wxString& key, const wxString& text, bool* password = nullptr) {
    wxGrid* grid = dialog.panel()->grid();
    const int row = rowOf(grid, key);
    ASSERT_GE(row, 0) << key;
    grid->SetGridCursor(row, 0);
    ASSERT_TRUE(grid->CanEnableCellControl());
    grid->EnableCellEditControl();
    wxGridCellEditor* editor = grid->GetCellEditor(row, 0);
    auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
    ASSERT_NE(control, nullptr);
    if (password) *password = control->HasFlag(wxTE_PASSWORD);
    control->SetValue(text);
    editor->DecRef();
    grid->DisableCellEditControl();
  }
  static wxString cell(tSettings& dialog, const wxString& key) {
    wxGrid* grid = dialog.panel()->grid();
    const int row = rowOf(grid, key);
    return row < 0 ? wxString("<no row>") : grid->GetCellValue(row, 0);
  }
  static wxButton* button(tSettings& dialog, const char* label) { return nTest::findChild<wxButton>(&dialog, label); }
  // Lines the receiver got that set a value (not the queries or mode changes).
  // "AT+CONFIG=0" gets no answer: the receiver reads it after the click returns.
  bool backInRunMode() {
    return nTest::waitUntil([&] { return sim.mode() == tSimReceiver::tMode::run; }, 10s);
  }
  std::vector<std::string> settingLines() {
    std::vector<std::string> out;
    for (const auto& l : sim.lines())
      if (l.find('=') != std::string::npos && l.find('?') == std::string::npos && l.rfind("AT+CONFIG=", 0) != 0)
        out.push_back(l);
    return out;
  }
  // The live stream works: the source reads the receiver's traffic as it was sent, and a
  // queued line reaches the receiver.
  void expectLiveStream() {
    static int s_iLine = 0;
    // Only what the terminal got from now on counts.
    const size_t from = window.m_monitor.joinedText(evtRX_DISPLAY).size();
    const size_t sent = sim.trafficSent().size();
    ASSERT_TRUE(nTest::waitUntil([&] { return sim.trafficSent().size() >= sent + 3; }, 10s));
    const std::string line = sim.trafficSent()[sent + 1];
    EXPECT_TRUE(nTest::pumpUntil(
        [&] { return window.m_monitor.joinedText(evtRX_DISPLAY).find(line, from) != std::string::npos; }, 10s))
        << "not read: " << line;
    const std::string queued = "AT+LIVE_" + std::to_string(++s_iLine) + "?";
    source->sendMessage(queued.substr(0));
    EXPECT_TRUE(sim.waitForLine(queued, 5000)) << queued;
  }
  std::string writeDoc(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    nTest::writeFile(path, text);
    return path;
  }
};

}  // namespace

// A person's whole round: read, edit, export, re-import, OK; the receiver gets exactly
// the shown values, then leaves configuration mode, and the port follows BAUDRATE.
TEST_F(tSettingsDialogTest, EditExportImportAndSave) {
  connect();
  nTest::tMessageBoxes boxes;
  tSettingsPtr dialog = open();
  ASSERT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
  EXPECT_EQ(sim.mode(), tSimReceiver::tMode::config);
  EXPECT_EQ(source->getState(), tWorker::paused);
  EXPECT_TRUE(boxes.shown.empty());

  wxGrid* grid = dialog->panel()->grid();
  std::vector<wxString> labels;
  for (int i = 0; i < grid->GetNumberRows(); ++i) labels.push_back(grid->GetRowLabelValue(i));
  EXPECT_EQ(labels, (std::vector<wxString>{"BAUDRATE", "CUSTOM_POSITION_MODE", "GNSS", "ICAO", "IDENT", "PROTOCOL",
                                           "SQUAWK", "WLAN_PASS", "WLAN_SSID"}));
  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "GNSS"), 1), "GNSS receiver on") << "the receiver's own description";
  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "PROTOCOL"), 1), "Protocol in RUN state (0: QUEL, 1: MAVLink, 2: ASTERIX)");
  EXPECT_TRUE(grid->IsReadOnly(0, 1));
  std::vector<wxString> summary;
  for (wxWindow* child : dialog->panel()->GetChildren())
    if (auto* text = dynamic_cast<wxStaticText*>(child))
      if (text->IsShown() && !text->GetLabel().empty()) summary.push_back(text->GetLabel());
  EXPECT_EQ(summary, (std::vector<wxString>{"Device name: Vexa Sim", "Serial number: 0312345678",
                                            "Firmware version: 10203 (sim)"}));
  std::printf("screenshot: %s\n", nTest::screenshot(dialog.get(), "settings_dialog_loaded").c_str());
  grid->MakeCellVisible(grid->GetNumberRows() - 1, 1);
  nTest::pumpFor(100ms);
  std::printf("screenshot: %s\n", nTest::screenshot(dialog.get(), "settings_dialog_loaded_end").c_str());

  bool password = false;
  type(*dialog, "GNSS", "2");
  type(*dialog, "WLAN_PASS", "s3cret", &password);
  EXPECT_TRUE(password) << "a masked value is typed into a password field";
  EXPECT_EQ(cell(*dialog, "WLAN_PASS"), "********");
  type(*dialog, "SQUAWK", "7000\r\nAT+REBOOT_BOOTLOADER");
  EXPECT_EQ(cell(*dialog, "SQUAWK"), nDialog::s_szRefusedControl);
  EXPECT_EQ(grid->GetCellTextColour(rowOf(grid, "SQUAWK"), 0), wxColour(180, 0, 0));
  std::printf("screenshot: %s\n", nTest::screenshot(dialog.get(), "settings_dialog_edited").c_str());

  const std::string exported = dir.file("settings.json");
  files.paths = {exported};
  nTest::click(button(*dialog, "Export..."));
  ASSERT_EQ(files.shown.size(), 1u);
  EXPECT_EQ(files.shown[0].message, "Select a file");
  EXPECT_EQ(files.shown[0].directory, "../");
  EXPECT_EQ(files.shown[0].filename, "settings.json");
  EXPECT_EQ(files.shown[0].wildcard, "Settings file (*.json)|*.json");
  EXPECT_EQ(files.shown[0].style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  EXPECT_EQ(nTest::readFile(exported),
            "{\n  \"settings\": {\n    \"device\": {\n      \"any\": {\n        \"BAUDRATE\": \"0\",\n"
            "        \"CUSTOM_POSITION_MODE\": \"0\",\n        \"GNSS\": \"2\",\n        \"ICAO\": \"A320\",\n"
            "        \"IDENT\": \"NRV123\",\n        \"PROTOCOL\": \"0\",\n        \"WLAN_PASS\": \"s3cret\",\n"
            "        \"WLAN_SSID\": \"Vexa-{sn}\"\n      }\n    }\n  },\n  \"version\": 1\n}");

  // Back in: the exported any section, then this receiver's own section wins.
  type(*dialog, "GNSS", "0");
  type(*dialog, "SQUAWK", "1200");
  const std::string mine = writeDoc("mine.json", R"({"version":1,"settings":{"device":{
      "any":{"GNSS":"2","ICAO":"B738","NOT_A_ROW":"1"},"0312345678":{"ICAO":"C172","SQUAWK":7777}}}})");
  files.paths = {mine};
  nTest::click(button(*dialog, "Import..."));
  ASSERT_EQ(files.shown.size(), 2u);
  EXPECT_EQ(files.shown[1].style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  EXPECT_EQ(files.shown[1].filename, "settings.json");
  EXPECT_TRUE(boxes.shown.empty()) << (boxes.shown.empty() ? "" : boxes.shown[0].message);
  EXPECT_EQ(cell(*dialog, "GNSS"), "2");
  EXPECT_EQ(cell(*dialog, "ICAO"), "C172");
  EXPECT_EQ(cell(*dialog, "SQUAWK"), "1200") << "a number is no value";
  EXPECT_EQ(rowOf(grid, "NOT_A_ROW"), -1);

  type(*dialog, "BAUDRATE", "2");
  sim.clearLog();
  nTest::click(button(*dialog, "OK"));
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_TRUE(boxes.shown.empty()) << "OK asks nothing";
  EXPECT_EQ(nTest::collapseRepeats(sim.lines()),
            (std::vector<std::string>{"AT+BAUDRATE=2", "AT+CUSTOM_POSITION_MODE=0", "AT+GNSS=2", "AT+ICAO=C172",
                                      "AT+IDENT=NRV123", "AT+PROTOCOL=0", "AT+SQUAWK=1200", "AT+WLAN_PASS=s3cret",
                                      "AT+WLAN_SSID=Vexa-{sn}", "AT+CONFIG=0"}));
  EXPECT_EQ(sim.portBaud(), 3000000u);
  EXPECT_EQ(source->getState(), tWorker::running);
  EXPECT_TRUE(backInRunMode());
}

// After every session the port runs at the rate the receiver runs at: a BAUDRATE it
// took, in this session or an earlier one, or its default rate after Restore Defaults
// (also when the reload after it fails), else the rate the port had. A BAUDRATE the
// receiver refuses moves nothing, even one the rate table knows ("01" is 1 there, but
// no value to the receiver). The live stream reads on, and the source keeps the rate for
// reconnecting.
class tSettingsRates : public tSettingsDialogTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(tSettingsRates, PortRateAfterClosing) {
  const uint32_t start = GetParam();
  const uint32_t other = start == 3000000 ? 921600 : 3000000;
  const std::string otherSetting = baudSetting(other);
  connect(start);
  expectLiveStream();
  auto failReload = std::make_shared<std::atomic<bool>>(false);
  sim.setLineHandler([failReload](tSimReceiver& s, const std::string& line) {
    if (line != "AT+SETTINGS_DEFAULT") return false;
    s.setValue("BAUDRATE", "0");
    if (*failReload) s.eraseValue("FIRMWARE_VERSION");
    s.sendLine("AT+OK");
    return true;
  });
  struct tCase {
    std::string value;   // typed into BAUDRATE, or empty
    const char* button;  // or "Close No", "Restore Defaults, Cancel", "Failed reload, Cancel"
    uint32_t baud;
  } cases[] = {
      {"", "Cancel", start},
      {"", "OK", start},
      {otherSetting, "Cancel", start},
      {otherSetting, "OK", other},
      {baudSetting(start), "Cancel", other},  // the earlier session's rate holds
      {"", "Close No", other},
      {"5", "OK", other},
      {"256", "OK", other},
      {"0" + std::string(baudSetting(start)), "OK", other},
      {otherSetting, "Restore Defaults, Cancel", 115200},
      {otherSetting, "OK", other},
      {"", "Failed reload, Cancel", 115200},
      {otherSetting, "OK", other},
      {baudSetting(start), "OK", start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " with BAUDRATE " + c.value);
    nTest::tMessageBoxes boxes(
        [](const nTest::tMessageBoxes::tShown& box) { return box.caption == "Please confirm" ? wxNO : wxYES; });
    tSettingsPtr dialog = open();
    ASSERT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
    if (!c.value.empty()) {
      type(*dialog, "BAUDRATE", c.value);
    }
    const std::string button = c.button;
    if (button == "Restore Defaults, Cancel" || button == "Failed reload, Cancel") {
      *failReload = button == "Failed reload, Cancel";
      nTest::click(this->button(*dialog, "Restore Defaults"));
      ASSERT_TRUE(
          nTest::pumpUntil([&] { return dialog->panel()->loadState() != tVexaPanel::tLoadState::waiting; }, 20s));
      EXPECT_EQ(dialog->panel()->loadState(),
                *failReload ? tVexaPanel::tLoadState::failed : tVexaPanel::tLoadState::loaded);
      *failReload = false;
      sim.setValue("FIRMWARE_VERSION", "10203 (sim)");
    }
    sim.clearLog();
    if (button == "Close No")
      dialog->Close(false);
    else
      nTest::click(this->button(*dialog, button == "OK" ? "OK" : "Cancel"));
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_TRUE(backInRunMode());
    const auto lines = settingLines();
    const bool saved = button == "OK";
    EXPECT_EQ(!lines.empty() && lines.front() == "AT+BAUDRATE=" + c.value, saved && !c.value.empty());
    EXPECT_EQ(sim.countLine("AT+CONFIG=0"), 1u);
    EXPECT_EQ(sim.runBaud(), c.baud) << "the receiver's rate";
    EXPECT_EQ(sim.portBaud(), c.baud) << "the port's rate";
    EXPECT_EQ(source->getBaudRate(), (long)c.baud);
    EXPECT_EQ(source->getState(), tWorker::running);
    const bool refusedRate = saved && (c.value == "5" || c.value == "256" || c.value.size() == 2);
    EXPECT_EQ(boxes.shown.size(), (refusedRate || button == "Close No") ? 1u : 0u);
    if (refusedRate && !boxes.shown.empty()) {
      EXPECT_EQ(boxes.shown[0].message.rfind("The receiver did not take these settings: BAUDRATE.\n", 0), 0u)
          << boxes.shown[0].message;
    }
    expectLiveStream();
  }
}

// Saves the receiver did not confirm: it answered no setting line, it was unplugged
// before OK (and maybe plugged back, still in configuration mode, while the window
// stays open), or it fell silent and answers again while the window stays open. The user
// is told which settings were not taken and why; BAUDRATE, changed to another rate,
// moves nothing. A receiver pulled out while the window holds the port and plugged back
// only after the window ended is told to leave configuration mode once it is back (one
// that kept its power is still in it), or reads on (one that restarted in run mode). Once
// the window closes the receiver runs at the port's rate and its traffic is read.
TEST_P(tSettingsRates, UnconfirmedSavesMoveNothing) {
  const uint32_t start = GetParam();
  const std::string otherSetting = baudSetting(start == 3000000 ? 921600 : 3000000);
  connect(start);
  expectLiveStream();
  auto deaf = std::make_shared<std::atomic<bool>>(false);
  sim.setLineHandler([deaf](tSimReceiver&, const std::string& line) {
    // Setting lines go unanswered; the mode change still works.
    return *deaf && line.find('=') != std::string::npos && line.rfind("AT+CONFIG=", 0) != 0;
  });
  enum class tHow { deaf, unplugged, silentThenBack, replugThenCancel, replugThenOk };
  constexpr const char* kLost = "The connection to the receiver was lost. It";
  struct tCase {
    const char* name;
    tHow how;
    const char* told;      // the start of what the user is told, or null for nothing
    bool restarted = false;  // unplugged: plugged back in run mode, as a receiver that lost its power
  } cases[] = {
      {"setting lines unanswered", tHow::deaf, "The receiver did not answer. It"},
      {"unplugged, OK and Yes, plugged back in configuration mode", tHow::unplugged, kLost},
      {"unplugged, OK and Yes, plugged back restarted in run mode", tHow::unplugged, kLost, true},
      {"unplugged, Cancel, plugged back in configuration mode", tHow::unplugged, nullptr},
      {"unplugged, Cancel, plugged back restarted in run mode", tHow::unplugged, nullptr, true},
      {"silent, answering again before Cancel", tHow::silentThenBack, "The receiver did not answer. It"},
      {"unplugged, replugged, then Cancel", tHow::replugThenCancel, kLost},
      {"unplugged, replugged, then OK", tHow::replugThenOk, kLost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool replugged = c.how == tHow::replugThenCancel || c.how == tHow::replugThenOk;
    int answer = c.how == tHow::silentThenBack || replugged ? wxNO : wxYES;
    nTest::tMessageBoxes boxes([&](const nTest::tMessageBoxes::tShown&) { return answer; });
    tSettingsPtr dialog = open();
    ASSERT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
    type(*dialog, "BAUDRATE", otherSetting);
    type(*dialog, "IDENT", "NEW1");
    sim.clearLog();
    if (c.how == tHow::deaf) *deaf = true;
    if (c.how == tHow::unplugged || replugged) sim.unplug();
    if (c.how == tHow::silentThenBack) sim.setBehaviour(tSimReceiver::tBehaviour::silent);
    nTest::click(button(*dialog, c.told ? "OK" : "Cancel"));
    ASSERT_EQ(boxes.shown.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(boxes.shown[0].caption, "Settings not taken");
      EXPECT_EQ(boxes.shown[0].message.rfind(std::string(c.told) + " did not take these settings: BAUDRATE, "
                                                                   "CUSTOM_POSITION_MODE, GNSS, ICAO, IDENT, ",
                                             0),
                0u)
          << boxes.shown[0].message;
      EXPECT_NE(boxes.shown[0].message.find("Close the window anyway?"), std::string::npos);
    }
    if (c.how == tHow::silentThenBack) {
      EXPECT_TRUE(dialog->IsShown()) << "No: the window stays with the values";
      EXPECT_EQ(cell(*dialog, "BAUDRATE"), otherSetting);
      EXPECT_EQ(cell(*dialog, "IDENT"), "NEW1");
      EXPECT_EQ(sim.portBaud(), tSimReceiver::kConfigBaud) << "the port did not move";
      sim.setBehaviour(tSimReceiver::tBehaviour::normal);
      nTest::click(button(*dialog, "Cancel"));
    }
    if (replugged) {
      EXPECT_TRUE(dialog->IsShown()) << "No: the window stays";
      sim.replug();
      answer = wxYES;
      nTest::click(button(*dialog, c.how == tHow::replugThenOk ? "OK" : "Cancel"));
      // OK saves again on the closed port and tells the loss again.
      ASSERT_EQ(boxes.shown.size(), c.how == tHow::replugThenOk ? 2u : 1u);
      EXPECT_EQ(boxes.shown.back().message.rfind(c.told, 0), 0u) << boxes.shown.back().message;
    }
    EXPECT_FALSE(dialog->IsShown());
    *deaf = false;
    if (c.how == tHow::unplugged) {
      EXPECT_TRUE(sim.lines().empty());
      ASSERT_TRUE(nTest::waitUntil([&] { return source->isReconnecting(); }, 15s));
      EXPECT_EQ(sim.mode(), tSimReceiver::tMode::config) << "the receiver never heard the window end";
      if (c.restarted) sim.setMode(tSimReceiver::tMode::run);
      sim.replug();
      EXPECT_TRUE(nTest::waitUntil([&] { return !source->isReconnecting(); }, 15s));
    }
    EXPECT_TRUE(backInRunMode());
    if (c.how == tHow::unplugged && !c.restarted) {
      // Told once it was back, in the rate configuration mode speaks.
      EXPECT_TRUE(sim.waitForLine("AT+CONFIG=0", 5000));
      EXPECT_EQ(nTest::collapseRepeats(sim.lines()), std::vector<std::string>{"AT+CONFIG=0"});
      for (const auto& e : sim.entries()) EXPECT_EQ(e.baud, tSimReceiver::kConfigBaud) << e.line;
    } else if (c.how != tHow::unplugged) {
      EXPECT_EQ(settingLines(),
                replugged ? std::vector<std::string>{} : std::vector<std::string>{"AT+BAUDRATE=" + otherSetting})
          << "nothing after no answer";
      EXPECT_EQ(sim.countLine("AT+CONFIG=0"), 1u);
    }
    EXPECT_EQ(sim.runBaud(), start) << "the receiver's rate";
    EXPECT_EQ(sim.portBaud(), start) << "the port's rate";
    EXPECT_EQ(source->getBaudRate(), (long)start);
    EXPECT_EQ(source->getState(), tWorker::running);
    std::string ident;
    EXPECT_TRUE(sim.getValue("IDENT", ident));
    EXPECT_EQ(ident, "NRV123");
    expectLiveStream();
  }
}

// Answers that come after the first wait but within the whole one are their line's own:
// a late "AT+OK" takes its setting, BAUDRATE's moves the port, and a late error reply
// refuses its setting. The port and the receiver then run at one rate, and the traffic
// is read.
TEST_P(tSettingsRates, LateAnswersCountForTheirLine) {
  const uint32_t start = GetParam();
  const uint32_t other = start == 3000000 ? 921600 : 3000000;
  connect(start);
  expectLiveStream();
  sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
    const auto is = [&](const char* head) { return line.rfind(head, 0) == 0; };
    if (!is("AT+BAUDRATE=") && !is("AT+IDENT=") && !is("AT+SQUAWK=")) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(nDialog::s_iSaveReplyMs + 150));
    if (!is("AT+SQUAWK=")) return false;
    s.sendLine(tSimReceiver::kError);
    return true;
  });
  nTest::tMessageBoxes boxes([](const nTest::tMessageBoxes::tShown&) { return wxYES; });
  tSettingsPtr dialog = open();
  ASSERT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
  type(*dialog, "BAUDRATE", baudSetting(other));
  type(*dialog, "IDENT", "NEW1");
  type(*dialog, "SQUAWK", "4321");
  nTest::click(button(*dialog, "OK"));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message,
            "The receiver did not take these settings: SQUAWK.\nIt keeps its own values for them; the window still "
            "shows yours.\n\nClose the window anyway?");
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_TRUE(backInRunMode());
  std::string ident;
  EXPECT_TRUE(sim.getValue("IDENT", ident));
  EXPECT_EQ(ident, "NEW1");
  EXPECT_EQ(sim.runBaud(), other) << "the receiver's rate";
  EXPECT_EQ(sim.portBaud(), other) << "the port's rate";
  EXPECT_EQ(source->getBaudRate(), (long)other);
  sim.setLineHandler(nullptr);
  expectLiveStream();
}

// A receiver that takes BAUDRATE but answers past the whole wait: asked for its rate while
// still in configuration mode, it says the new one, and the port follows it. The rows after
// the unanswered line were not sent, and the user is told so.
TEST_P(tSettingsRates, ABaudRateAnsweredPastTheWholeWaitStillMovesThePort) {
  const uint32_t start = GetParam();
  const uint32_t other = start == 3000000 ? 921600 : 3000000;
  connect(start);
  expectLiveStream();
  sim.setLineHandler([](tSimReceiver&, const std::string& line) {
    if (line.find('=') != std::string::npos && line.rfind("AT+CONFIG=", 0) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return false;
  });
  nTest::tMessageBoxes boxes([](const nTest::tMessageBoxes::tShown&) { return wxYES; });
  tSettingsPtr dialog = open();
  ASSERT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
  type(*dialog, "BAUDRATE", baudSetting(other));
  nTest::click(button(*dialog, "OK"));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message.rfind("The receiver did not answer. It did not take these settings: "
                                         "CUSTOM_POSITION_MODE, GNSS, ",
                                         0),
            0u)
      << boxes.shown[0].message;
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_TRUE(backInRunMode());
  EXPECT_EQ(sim.runBaud(), other) << "the receiver's rate";
  EXPECT_EQ(sim.portBaud(), other) << "the port's rate";
  EXPECT_EQ(source->getBaudRate(), (long)other);
  sim.setLineHandler(nullptr);
  expectLiveStream();
}

// A receiver whose PROTOCOL is MAVLink, ASTERIX or bytes without line ends streams in run
// mode without line ends, its replies behind the stream bytes. Its settings load asks the
// same lines as over text, each once, and costs the window no longer a block.
TEST_P(tSettingsRates, AStreamingReceiverLoadsAsSoonAsATextOne) {
  connect(GetParam());
  expectLiveStream();
  struct tLoad {
    std::chrono::milliseconds took, block;
    std::vector<std::string> lines;
  };
  const auto load = [&] {
    sim.clearLog();
    nTest::tBlockMeter meter;
    const auto t0 = std::chrono::steady_clock::now();
    tSettingsPtr dialog = open();
    tLoad got{std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0),
              meter.longest(), sim.lines()};
    EXPECT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
    nTest::click(button(*dialog, "Cancel"));
    EXPECT_TRUE(backInRunMode());
    return got;
  };
  const tLoad text = load();
  const struct {
    const char* name;
    const char* protocol;
    unsigned pace;
  } cases[] = {
      {"MAVLink at full pace", "1", 12},
      {"ASTERIX at full pace", "2", 12},
      {"bytes without line ends at full pace", "3", 12},
      {"MAVLink at a moderate pace", "1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.setValue("PROTOCOL", c.protocol);
    sim.setStreamPace(c.pace);
    const uint64_t sent = sim.streamBytesSent();
    ASSERT_TRUE(nTest::waitUntil([&] { return sim.streamBytesSent() > sent + 1000; }, 5s));
    const tLoad got = load();
    EXPECT_LT(got.took, text.took + 500ms) << got.took.count() << " ms against " << text.took.count();
    EXPECT_LT(got.block, text.block + 500ms) << got.block.count() << " ms against " << text.block.count();
    EXPECT_EQ(nTest::collapseRepeats(got.lines), nTest::collapseRepeats(text.lines));
    EXPECT_EQ(nTest::queriesOf(got.lines), nTest::queriesOf(text.lines)) << "each query asked once";
  }
  sim.setValue("PROTOCOL", "0");
  expectLiveStream();
}

// PROTOCOL saved from text to MAVLink and back: the stream of each is read, and a save over
// the binary stream works as over text.
TEST_P(tSettingsRates, SavesOverABinaryStreamAndBack) {
  connect(GetParam());
  expectLiveStream();
  sim.setStreamPace(12);
  nTest::tMessageBoxes boxes;
  {
    tSettingsPtr dialog = open();
    ASSERT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
    type(*dialog, "PROTOCOL", "1");
    nTest::click(button(*dialog, "OK"));
    EXPECT_FALSE(dialog->IsShown());
  }
  EXPECT_TRUE(backInRunMode());
  const int64_t from = sim.clockMs();
  EXPECT_TRUE(nTest::waitUntil([&] { return nTest::storeHoldsReportSince(sim, from); }, 10s)) << "MAVLink read";
  {
    tSettingsPtr dialog = open();
    ASSERT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
    EXPECT_EQ(cell(*dialog, "PROTOCOL"), "1");
    type(*dialog, "IDENT", "STREAM1");
    type(*dialog, "PROTOCOL", "0");
    nTest::click(button(*dialog, "OK"));
    EXPECT_FALSE(dialog->IsShown());
  }
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().message;
  EXPECT_TRUE(backInRunMode());
  std::string ident;
  EXPECT_TRUE(sim.getValue("IDENT", ident));
  EXPECT_EQ(ident, "STREAM1");
  EXPECT_EQ(sim.portBaud(), GetParam());
  expectLiveStream();
}

INSTANTIATE_TEST_SUITE_P(Rates, tSettingsRates, ::testing::Values(115200u, 921600u, 3000000u));

// The close box asks; Cancel keeps everything as it is, No closes without saving.
TEST_F(tSettingsDialogTest, CloseBoxAsksFirst) {
  connect();
  int answer = wxCANCEL;
  nTest::tMessageBoxes boxes([&](const nTest::tMessageBoxes::tShown&) { return answer; });
  tSettingsPtr dialog = open();
  type(*dialog, "GNSS", "0");
  sim.clearLog();
  dialog->Close(false);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, "Save current settings to the device?");
  EXPECT_EQ(boxes.shown[0].caption, "Please confirm");
  EXPECT_TRUE(boxes.shown[0].style & wxCANCEL);
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_NE(dialog->port(), nullptr) << "still borrowed";
  EXPECT_EQ(source->getState(), tWorker::paused);

  answer = wxNO;
  dialog->Close(false);
  EXPECT_EQ(boxes.shown.size(), 2u);
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(sim.lines(), std::vector<std::string>{"AT+CONFIG=0"});
  EXPECT_EQ(source->getState(), tWorker::running);

  SCOPED_TRACE("Yes saves");
  dialog = open();
  type(*dialog, "GNSS", "0");
  sim.clearLog();
  answer = wxYES;
  dialog->Close(true);  // cannot be refused: no Cancel offered
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_FALSE(boxes.shown[2].style & wxCANCEL);
  EXPECT_EQ(sim.countLine("AT+GNSS=0"), 1u);
  EXPECT_EQ(sim.lines().back(), "AT+CONFIG=0");
}

TEST_F(tSettingsDialogTest, RestoreDefaultsReloads) {
  connect();
  sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
    if (line != "AT+SETTINGS_DEFAULT") return false;
    s.setValue("GNSS", "0");
    s.setValue("IDENT", "");
    s.sendLine("AT+OK");
    return true;
  });
  nTest::tMessageBoxes boxes;
  tSettingsPtr dialog = open();
  EXPECT_EQ(cell(*dialog, "GNSS"), "1");
  nTest::click(button(*dialog, "Restore Defaults"));
  ASSERT_TRUE(nTest::pumpUntil([&] { return dialog->panel()->loadState() == tVexaPanel::tLoadState::loaded; }, 20s));
  EXPECT_EQ(sim.countLine("AT+SETTINGS_DEFAULT"), 1u);
  EXPECT_EQ(cell(*dialog, "GNSS"), "0");
  EXPECT_EQ(cell(*dialog, "IDENT"), "");
  sim.clearLog();
  nTest::click(button(*dialog, "Cancel"));
  EXPECT_TRUE(settingLines().empty()) << "Cancel writes no setting";
  EXPECT_EQ(sim.countLine("AT+CONFIG=0"), 1u);
}

// A receiver that does not answer "AT+SETTINGS_DEFAULT" is not asked its BAUDRATE on top:
// the reload's own wait for it is long enough. Its rate stays, and so does the port's.
TEST_F(tSettingsDialogTest, RestoreDefaultsOfASilentReceiverAsksNoMore) {
  connect();
  nTest::tMessageBoxes boxes;
  tSettingsPtr dialog = open();
  ASSERT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
  sim.setBehaviour(tSimReceiver::tBehaviour::silent);
  sim.clearLog();
  nTest::click(button(*dialog, "Restore Defaults"));
  ASSERT_TRUE(nTest::pumpUntil([&] { return dialog->panel()->loadState() == tVexaPanel::tLoadState::failed; }, 30s));
  EXPECT_EQ(sim.countLine("AT+SETTINGS_DEFAULT"), 1u);
  EXPECT_EQ(sim.countLine("AT+BAUDRATE?"), 0u);
  sim.setBehaviour(tSimReceiver::tBehaviour::normal);
  nTest::click(button(*dialog, "Cancel"));
  EXPECT_TRUE(backInRunMode());
  EXPECT_EQ(sim.portBaud(), 115200u);
  expectLiveStream();
}

// A receiver that falls silent part-way through a save: the user is told that it stopped
// answering, and which settings it did not take.
TEST_F(tSettingsDialogTest, SilencePartWayIsTold) {
  connect();
  sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
    if (line.rfind("AT+IDENT=", 0) == 0) s.setBehaviour(tSimReceiver::tBehaviour::silent);
    return false;
  });
  nTest::tMessageBoxes boxes([](const nTest::tMessageBoxes::tShown&) { return wxNO; });
  tSettingsPtr dialog = open();
  nTest::click(button(*dialog, "OK"));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message,
            "The receiver stopped answering. It did not take these settings: IDENT, PROTOCOL, SQUAWK, WLAN_SSID.\n"
            "It keeps its own values for them; the window still shows yours.\n\nClose the window anyway?");
  sim.setLineHandler(nullptr);
  sim.setBehaviour(tSimReceiver::tBehaviour::normal);
  nTest::click(button(*dialog, "Cancel"));
  EXPECT_TRUE(backInRunMode());
  expectLiveStream();
}

// A reload that fails shows its error in place of the grid, and no summary of the
// receiver as it was before.
TEST_F(tSettingsDialogTest, FailedReloadIsShown) {
  connect();
  sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
    if (line != "AT+SETTINGS_DEFAULT") return false;
    s.eraseValue("FIRMWARE_VERSION");
    s.sendLine("AT+OK");
    return true;
  });
  nTest::tMessageBoxes boxes;
  tSettingsPtr dialog = open();
  ASSERT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
  nTest::click(button(*dialog, "Restore Defaults"));
  ASSERT_TRUE(nTest::pumpUntil([&] { return dialog->panel()->loadState() == tVexaPanel::tLoadState::failed; }, 20s));
  nTest::pumpFor(100ms);
  auto* error =
      nTest::findChild<wxStaticText>(dialog->panel(), "Error while reading settings. Reopen window to try again.");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->IsShownOnScreen());
  EXPECT_GT(error->GetSize().x, 0);
  EXPECT_FALSE(dialog->panel()->grid()->IsShown());
  for (wxWindow* child : dialog->panel()->GetChildren()) {
    auto* text = dynamic_cast<wxStaticText*>(child);
    if (text && text != error) {
      EXPECT_FALSE(text->IsShown() && !text->GetLabel().empty()) << text->GetLabel();
    }
  }
  std::printf("screenshot: %s\n", nTest::screenshot(dialog.get(), "settings_dialog_reload_failed").c_str());
  sim.clearLog();
  nTest::click(button(*dialog, "OK"));
  EXPECT_TRUE(settingLines().empty()) << "nothing loaded, nothing saved";
  EXPECT_EQ(sim.portBaud(), 115200u);
  expectLiveStream();
}

// Settings the receiver answers with its error reply: the user is told which, the grid
// keeps the values, and the window closes only when the user says so.
TEST_F(tSettingsDialogTest, SaveTheReceiverRefuses) {
  connect(921600);
  sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
    if (line.rfind("AT+IDENT=", 0) != 0 && line.rfind("AT+SQUAWK=", 0) != 0) return false;
    s.sendLine(tSimReceiver::kError);
    return true;
  });
  int answer = wxNO;
  nTest::tMessageBoxes boxes([&](const nTest::tMessageBoxes::tShown&) { return answer; });
  tSettingsPtr dialog = open();
  type(*dialog, "IDENT", "NEW1");
  type(*dialog, "GNSS", "2");
  type(*dialog, "BAUDRATE", "2");
  nTest::click(button(*dialog, "OK"));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Settings not taken");
  EXPECT_EQ(boxes.shown[0].message,
            "The receiver did not take these settings: IDENT, SQUAWK.\nIt keeps its own values for them; the window "
            "still shows yours.\n\nClose the window anyway?");
  EXPECT_EQ(boxes.shown[0].style & (wxYES_NO | wxICON_WARNING), wxYES_NO | wxICON_WARNING);
  EXPECT_TRUE(dialog->IsShown()) << "No: the window stays";
  EXPECT_NE(dialog->port(), nullptr);
  EXPECT_EQ(cell(*dialog, "IDENT"), "NEW1");
  EXPECT_EQ(cell(*dialog, "GNSS"), "2");
  std::string ident;
  ASSERT_TRUE(sim.getValue("IDENT", ident));
  EXPECT_EQ(ident, "NRV123");

  SCOPED_TRACE("the close box asks, saves again, is told again; Yes closes");
  sim.clearLog();
  answer = wxYES;
  dialog->Close(false);
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[1].caption, "Please confirm");
  EXPECT_EQ(boxes.shown[2].caption, "Settings not taken");
  EXPECT_EQ(sim.countLine("AT+IDENT=NEW1"), 1u);
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(sim.portBaud(), 3000000u) << "BAUDRATE was taken";
  EXPECT_EQ(sim.runBaud(), 3000000u);
  expectLiveStream();

  SCOPED_TRACE("a refused BAUDRATE moves nothing; OK then Yes closes");
  sim.setLineHandler([](tSimReceiver& s, const std::string& line) {
    if (line.rfind("AT+BAUDRATE=", 0) != 0) return false;
    s.sendLine(tSimReceiver::kError);
    return true;
  });
  dialog = open();
  type(*dialog, "BAUDRATE", "0");
  nTest::click(button(*dialog, "OK"));
  ASSERT_EQ(boxes.shown.size(), 4u);
  EXPECT_NE(boxes.shown[3].message.find("settings: BAUDRATE."), std::string::npos) << boxes.shown[3].message;
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(sim.portBaud(), 3000000u);
  expectLiveStream();
}

// Files that are refused say why and change nothing: not the page, and so not what
// OK writes to the receiver.
TEST_F(tSettingsDialogTest, RefusedImportsChangeNothing) {
  connect();
  nTest::tMessageBoxes boxes;
  tSettingsPtr dialog = open();
  struct tCase {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"v2.json", R"({"version":2,"settings":{"device":{"any":{"GNSS":"0"}}}})",
       "Unsupported settings format - please update application"},
      {"text.json", "GNSS=0", "Settings file parse error"},
      {"cut.json", R"({"version":1,"settings":{"device":{"any":{"GNSS":"0")", "Settings file parse error"},
      {"device.json", R"({"version":1,"settings":{"device":"any"}})", "Settings file parse error"},
      {"late.json", R"({"version":1,"settings":{"device":{"any":{"GNSS":"0"},"0312345678":[]}}})",
       "Settings file parse error"},
      {"hostile.json",
       R"({"version":1,"settings":{"device":{"any":{"GNSS":"0","IDENT":"X\r\nAT+REBOOT_BOOTLOADER"}}}})",
       "Settings file refused: the value of IDENT holds a control character. Nothing was applied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.shown.clear();
    files.paths = {writeDoc(c.name, c.text)};
    nTest::click(button(*dialog, "Import..."));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].message, c.message);
    EXPECT_EQ(boxes.shown[0].caption, "Error");
    EXPECT_TRUE(boxes.shown[0].style & wxICON_ERROR);
    EXPECT_EQ(cell(*dialog, "GNSS"), "1");
    EXPECT_EQ(cell(*dialog, "IDENT"), "NRV123");
  }
  sim.clearLog();
  nTest::click(button(*dialog, "OK"));
  EXPECT_EQ(sim.countLine("AT+GNSS=1"), 1u);
  EXPECT_EQ(sim.countLine("AT+IDENT=NRV123"), 1u);
  EXPECT_EQ(sim.countLine("AT+REBOOT_BOOTLOADER"), 0u);
  EXPECT_TRUE(backInRunMode());
}

TEST_F(tSettingsDialogTest, WithoutAConnection) {
  nTest::tMessageBoxes boxes;
  tSettingsPtr dialog(new tSettings(frame));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, "Connection not detected. Check the connection first.");
  EXPECT_EQ(boxes.shown[0].caption, "Not connected");
  dialog->Show();
  nTest::pumpFor(50ms);
  auto* loading = nTest::findChild<wxStaticText>(dialog->panel(), "Filling settings table...");
  ASSERT_NE(loading, nullptr);
  EXPECT_TRUE(loading->IsShown());
  nTest::click(button(*dialog, "Restore Defaults"));
  const std::string path = dir.file("empty.json");
  files.paths = {path};
  nTest::click(button(*dialog, "Export..."));
  EXPECT_EQ(nTest::readFile(path),
            "{\n  \"settings\": {\n    \"device\": {\n      \"any\": {}\n    }\n  },\n  \"version\": 1\n}");
  SCOPED_TRACE("a failed write is reported");
  files.paths = {dir.file("no/such/folder/settings.json")};
  nTest::click(button(*dialog, "Export..."));
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].message.rfind("Could not write the settings file ", 0), 0u) << boxes.shown[1].message;
  EXPECT_EQ(boxes.shown[1].caption, "Error");
  nTest::click(button(*dialog, "OK"));
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(boxes.shown.size(), 2u);
}

// Opened while the source still runs its start-up exchange: the window comes up at
// once, shows the wait, and loads when the port is free; nobody is told "not connected".
TEST_F(tSettingsDialogTest, OpenedDuringTheStartupExchange) {
  nTest::tMessageBoxes boxes;
  source = std::make_shared<tDataSourceSerial>(sim.path(), 115200);
  window.setDataSource(source);
  tSettingsPtr dialog(new tSettings(frame));
  // The exchange takes seconds; a constructor that waited for the port would see it done.
  EXPECT_FALSE(source->isReady());
  EXPECT_EQ(dialog->port(), nullptr);
  EXPECT_TRUE(wxIsBusy());
  dialog->Show();
  ASSERT_TRUE(nTest::pumpUntil([&] { return dialog->panel()->loadState() != tVexaPanel::tLoadState::waiting; }, 20s));
  EXPECT_EQ(dialog->panel()->loadState(), tVexaPanel::tLoadState::loaded);
  EXPECT_FALSE(wxIsBusy());
  EXPECT_TRUE(boxes.shown.empty());
  nTest::click(button(*dialog, "Cancel"));
  EXPECT_EQ(source->getState(), tWorker::running);
}
