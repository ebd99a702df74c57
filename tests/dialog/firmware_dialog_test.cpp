// The firmware dialog in real windows, on a live serial source of the simulated
// receiver with its bootloader behind it: pick, load, follow, cancel and close.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "core/window_ids.h"
#include "data_sources/data_source_serial.h"
#include "dialog/firmware.h"
#include "fake_main_window.h"
#include "gui_support.h"
#include "kbf_fixture.h"
#include "sim_bootloader.h"
#include "sim_bootloader_bridge.h"
#include "sim_receiver.h"
#include "utils.h"
#include "wx_test.h"

using namespace std::chrono_literals;
using nDialog::tFirmware;
using nTest::tSimReceiver;
using tWorker = tDataSourceBase::tWorkerState;

namespace {

using tDialogPtr = nTest::tWindowPtr<tFirmware>;

// Every modal dialog of its lifetime goes to answer: an id answers it without
// showing it, wxID_NONE shows it for real.
class tModals : public wxModalDialogHook {
 public:
  struct tShown {
    std::string message, caption;
    long style;
  };
  explicit tModals(std::function<int(wxDialog&)> answer) : m_answer(std::move(answer)) { Register(); }
  ~tModals() override { Unregister(); }
  std::vector<tShown> shown;
  std::vector<int> closedWith;  // the return codes of those shown for real

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxGenericMessageDialog*>(dialog);
    shown.push_back({box ? box->GetMessage().utf8_string() : "", dialog->GetTitle().utf8_string(),
                     box ? box->GetMessageDialogStyle() : 0});
    return m_answer(*dialog);
  }
  void Exit(wxDialog* dialog) override { closedWith.push_back(dialog->GetReturnCode()); }

 private:
  std::function<int(wxDialog&)> m_answer;
};

struct tTicker : wxTimer {
  std::function<void()> m_tick;
  void Notify() override { m_tick(); }
};

const char* const kCancelQuestion =
    "Are you sure you want to cancel?\n\nYou won't be able to run your device until you flash it successfully.";

struct tFirmwareDialogTest : nTest::tDialogFixture {
  tSimReceiver receiver;
  nTest::tSimBootloader boot{[] { return (uint64_t)0; }};
  std::shared_ptr<tDataSourceSerial> source;

  void connect() {
    receiver.setStrictBaud(true);  // a port at the wrong rate loses every byte
    source = std::make_shared<tDataSourceSerial>(receiver.path(), 115200);
    ASSERT_TRUE(nTest::waitUntil([&] { return source->isReady(); }, 15s));
    window.setDataSource(source);
    receiver.clearLog();
  }
  tDialogPtr open() {
    tDialogPtr dialog(new tFirmware(frame));
    dialog->Show();
    nTest::pumpUntil([&] { return !dialog->logText().empty(); }, 2s);
    return dialog;
  }
  static wxButton* button(tFirmware& dialog, const char* label) { return nTest::findChild<wxButton>(&dialog, label); }
  static int gauge(tFirmware& dialog) { return nTest::findChild<wxGauge>(&dialog)->GetValue(); }
  static void load(tFirmware& dialog, const std::string& path) { nTest::pickAndLoad(dialog, path); }
  // Until the dialog is back in its idle state, noting every gauge value seen.
  static bool waitIdle(tFirmware& dialog, std::vector<int>* gauges = nullptr) {
    return nTest::waitFirmwareIdle(dialog, 120s, [&] {
      if (gauges && (gauges->empty() || gauges->back() != gauge(dialog))) gauges->push_back(gauge(dialog));
    });
  }
  static std::vector<std::string> logLines(tFirmware& dialog) {
    std::vector<std::string> lines;
    for (const auto& l : nUtils::split(dialog.logText().utf8_string(), "\n")) lines.push_back(l);
    return lines;
  }
};

}  // namespace

// A whole update of every component from the receiver's run mode: the bootloader
// gets exactly the generator's requests; the gauge climbs to 100; closing is refused
// while it runs; the receiver ends unlocked and the source reads again.
TEST_F(tFirmwareDialogTest, FullUpdate) {
  connect();
  auto fx = nTest::makeKbf(3, "full");
  nTest::attachBootloaderFor(receiver, boot, fx, true);
  nTest::tMessageBoxes boxes;
  tDialogPtr dialog = open();
  EXPECT_EQ(dialog->GetTitle(), "Firmware updater");
  EXPECT_EQ(dialog->logText(), "\nStarted new update log.");
  EXPECT_FALSE(button(*dialog, "Load")->IsEnabled()) << "nothing picked yet";
  auto* quick = getById<wxCheckBox>(ID_FW_QUICK_UPDATE);
  ASSERT_NE(quick, nullptr);
  EXPECT_FALSE(quick->IsShown());

  load(*dialog, fx.m_path);
  EXPECT_TRUE(dialog->isUpdating());
  EXPECT_TRUE(button(*dialog, "Cancel")->IsEnabled());
  EXPECT_FALSE(button(*dialog, "Load")->IsEnabled());
  std::vector<int> gauges;
  ASSERT_TRUE(nTest::pumpUntil([&] { return gauge(*dialog) > 0 && gauge(*dialog) < 100; }, 60s));
  std::printf("screenshot: %s\n", nTest::screenshot(dialog.get(), "firmware_dialog_running").c_str());
  dialog->Close(false);
  EXPECT_TRUE(dialog->IsShown()) << "no closing while it runs";
  ASSERT_TRUE(waitIdle(*dialog, &gauges));
  for (const auto& e : boot.errors()) ADD_FAILURE() << "bootloader: " << e;

  const auto got = boot.requests();
  const auto& expected = fx.m_manifest["transcriptTunnel"];
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].m_node == nTest::tSimNode::host ? "host" : "device", expected[i]["to"].get<std::string>()) << i;
    EXPECT_EQ(got[i].m_cmd, expected[i]["cmd"].get<int>()) << i;
    EXPECT_EQ(got[i].m_payload, nTest::fromHex(expected[i]["payload"])) << i;
  }
  EXPECT_EQ(gauge(*dialog), 100);
  EXPECT_TRUE(std::is_sorted(gauges.begin(), gauges.end())) << "the gauge only climbs";
  const auto lines = logLines(*dialog);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Started new update log.");
  EXPECT_EQ(lines[2], "Reading firmware file:");
  EXPECT_EQ(lines[3], "\t" + fx.m_path);
  EXPECT_EQ(lines[4], "Initiating update...");
  EXPECT_EQ(lines.back(), "Update has been done successfully.");
  EXPECT_EQ(receiver.countLine("AT+LOCK=0"), 2u);
  EXPECT_EQ(receiver.mode(), tSimReceiver::tMode::run);
  EXPECT_EQ(source->getState(), tWorker::running);
  EXPECT_TRUE(button(*dialog, "Load")->IsEnabled());
  EXPECT_TRUE(boxes.shown.empty());
  std::printf("screenshot: %s\n", nTest::screenshot(dialog.get(), "firmware_dialog_done").c_str());

  dialog->Close(false);
  EXPECT_FALSE(dialog->IsShown());
}

// The hidden box picks the quick update: components the receiver already runs are left alone.
TEST_F(tFirmwareDialogTest, QuickUpdateSkipsWhatIsCurrent) {
  connect();
  auto fx = nTest::makeKbf(3, "device-uc-only");
  nTest::matchContainer(boot, fx, false);
  boot.info(nTest::tSimNode::host).m_ucVersion = fx.m_manifest["blocks"][0]["versionNumber"];
  nTest::attachBootloader(receiver, boot);
  tDialogPtr dialog = open();
  getById<wxCheckBox>(ID_FW_QUICK_UPDATE)->SetValue(true);
  load(*dialog, fx.m_path);
  ASSERT_TRUE(waitIdle(*dialog));
  const auto got = boot.requests();
  ASSERT_EQ(got.size(), 2u) << "hello and IV, nothing programmed";
  EXPECT_EQ(logLines(*dialog).back(), "Update has been done successfully.");
}

// Cancel asks first: No goes on, Yes stops the engine after its step; the receiver is
// still unlocked and the port given back. The stop ends with its run: the next one
// runs to its end.
TEST_F(tFirmwareDialogTest, CancelAsksThenStops) {
  connect();
  auto fx = nTest::makeKbf(3, "device-uc-only", "--scale 30");
  nTest::attachBootloaderFor(receiver, boot, fx, false);
  int answer = wxID_NO;
  tModals boxes([&](wxDialog&) { return answer; });
  tDialogPtr dialog = open();
  load(*dialog, fx.m_path);
  ASSERT_TRUE(nTest::pumpUntil([&] { return gauge(*dialog) > 0 && gauge(*dialog) < 100; }, 60s));
  nTest::click(button(*dialog, "Cancel"));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, kCancelQuestion);
  EXPECT_EQ(boxes.shown[0].caption, "Confirm");
  EXPECT_TRUE(boxes.shown[0].style & wxNO_DEFAULT);
  EXPECT_TRUE(dialog->isUpdating());
  answer = wxID_YES;
  nTest::click(button(*dialog, "Cancel"));
  ASSERT_TRUE(waitIdle(*dialog));
  EXPECT_LT(boot.requests().size(), fx.m_manifest["transcriptPlain"].size());
  const auto lines = logLines(*dialog);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Firmware update interrupted by user.");
  EXPECT_EQ(lines.back(), "Errors occured. Reconnect device and try again.");
  EXPECT_TRUE(receiver.waitForLine("AT+LOCK=0", 2000));
  EXPECT_EQ(source->getState(), tWorker::running);
  EXPECT_LT(gauge(*dialog), 100) << "a cancelled run is not shown complete";

  auto small = nTest::makeKbf(3, "device-uc-only");
  const size_t before = boot.requests().size();
  load(*dialog, small.m_path);
  ASSERT_TRUE(waitIdle(*dialog));
  EXPECT_EQ(logLines(*dialog).back(), "Update has been done successfully.");
  EXPECT_EQ(boot.requests().size() - before, small.m_manifest["transcriptPlain"].size());
  if (HasFailure())
    for (const auto& l : logLines(*dialog)) std::printf("log: %s\n", l.c_str());
}

// A Yes that comes after the run ended (and the dialog went back to its idle state)
// stops nothing, not even the next run.
TEST_F(tFirmwareDialogTest, LateYesCancelsNothing) {
  connect();
  auto fx = nTest::makeKbf(3, "device-uc-only");
  nTest::attachBootloaderFor(receiver, boot, fx, false);
  tDialogPtr dialog = open();
  bool endedFirst = false;
  tModals boxes([&](wxDialog&) {
    endedFirst = waitIdle(*dialog);  // the Yes and the end of the run come together
    return wxID_YES;
  });
  load(*dialog, fx.m_path);
  nTest::click(button(*dialog, "Cancel"));
  ASSERT_TRUE(endedFirst);
  EXPECT_EQ(logLines(*dialog).back(), "Update has been done successfully.");
  const size_t before = boot.requests().size();
  load(*dialog, fx.m_path);
  ASSERT_TRUE(waitIdle(*dialog));
  EXPECT_EQ(logLines(*dialog).back(), "Update has been done successfully.");
  EXPECT_EQ(boot.requests().size() - before, fx.m_manifest["transcriptPlain"].size());
  EXPECT_EQ(gauge(*dialog), 100);
}

// A run that ends by itself while "Are you sure you want to cancel?" is up closes
// the question (it answers nothing), and the run's own result stands.
TEST_F(tFirmwareDialogTest, TheEndOfTheRunClosesTheCancelQuestion) {
  connect();
  auto fx = nTest::makeKbf(3, "device-uc-only", "--scale 30");
  nTest::attachBootloaderFor(receiver, boot, fx, false);
  tDialogPtr dialog = open();
  wxDialog* up = nullptr;
  bool updatingWhenAsked = false, closedByTheTest = false;
  int idleTicks = 0;
  tTicker ticker;
  // A question still up 3 s after the run ended is closed here, so the test ends.
  bool shot = false;
  ticker.m_tick = [&] {
    if (up && !shot && up->IsShownOnScreen()) {
      shot = true;
      std::printf("screenshot: %s\n", nTest::screenshot(up, "firmware_cancel_question").c_str());
    }
    if (!up || dialog->isUpdating()) return;
    if (++idleTicks < 30) return;
    closedByTheTest = true;
    up->EndModal(wxID_NO);
  };
  tModals boxes([&](wxDialog& question) {
    updatingWhenAsked = dialog->isUpdating();
    up = &question;
    ticker.Start(100);
    return wxID_NONE;
  });
  load(*dialog, fx.m_path);
  ASSERT_TRUE(nTest::pumpUntil([&] { return gauge(*dialog) > 0 && gauge(*dialog) < 100; }, 60s));
  nTest::click(button(*dialog, "Cancel"));  // returns once the question is closed
  ticker.Stop();
  EXPECT_TRUE(updatingWhenAsked);
  EXPECT_FALSE(closedByTheTest) << "the question outlived the run";
  // (The toolkit's message box passes the hook twice, once for each of its layers.)
  ASSERT_FALSE(boxes.closedWith.empty());
  for (const int code : boxes.closedWith) EXPECT_EQ(code, wxID_NO);
  ASSERT_TRUE(waitIdle(*dialog));
  EXPECT_EQ(logLines(*dialog).back(), "Update has been done successfully.");
  EXPECT_EQ(gauge(*dialog), 100);
  EXPECT_EQ(boot.requests().size(), fx.m_manifest["transcriptPlain"].size());
}

// A run the bootloader fails half way: the gauge stays where the run got to, the
// outcome is the last line, and every component line starts at the same place.
TEST_F(tFirmwareDialogTest, FailureShowsWhereTheRunStopped) {
  connect();
  auto fx = nTest::makeKbf(3, "full", "--scale 5");
  nTest::attachBootloaderFor(receiver, boot, fx, false);
  int parts = 0;
  boot.setReplyHook([&parts](nTest::tSimBootloader&, nTest::tSimNode, uint8_t cmd, nTest::tSimReply& reply) {
    if (cmd == 49 && ++parts == 12) reply.m_status = 2;  // the DEVICE uC refuses a part
  });
  tDialogPtr dialog = open();
  load(*dialog, fx.m_path);
  std::vector<int> gauges;
  ASSERT_TRUE(waitIdle(*dialog, &gauges));
  const auto lines = logLines(*dialog);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "Errors occured. Reconnect device and try again.");
  EXPECT_EQ(lines[lines.size() - 2], "Firmware update has not been done correctly. Errors occured.");
  EXPECT_GT(gauge(*dialog), 0);
  EXPECT_LT(gauge(*dialog), 100) << "the gauge shows how far the run got";
  EXPECT_EQ(gauge(*dialog), *std::max_element(gauges.begin(), gauges.end()));
  for (const char* name : {"WIFI", "FPGA", "uC", "Ti"}) {
    const std::string prefix = std::string("\t\t") + name + ": ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }))
        << name;
  }
  std::printf("screenshot: %s\n", nTest::screenshot(dialog.get(), "firmware_dialog_failed").c_str());
  EXPECT_EQ(receiver.mode(), tSimReceiver::tMode::run);
  EXPECT_EQ(source->getState(), tWorker::running);
}

// Files refused before the port is borrowed, and no connection at all: the log says
// why and the receiver hears nothing.
TEST_F(tFirmwareDialogTest, RefusedBeforeAnythingIsSent) {
  auto fx = nTest::makeKbf(3, "device-uc-only");
  auto cut = nTest::makeKbf(3, "truncated");
  nTest::tTempDir dir;
  nTest::writeFile(dir.file("upper.KBF"), std::string(fx.m_bytes.begin(), fx.m_bytes.end()));
  tDialogPtr dialog = open();
  {
    SCOPED_TRACE("no serial source");
    load(*dialog, fx.m_path);
    ASSERT_TRUE(waitIdle(*dialog));
    const auto lines = logLines(*dialog);
    EXPECT_EQ(lines[lines.size() - 2], "ERR: Couldn't access the device");
  }
  connect();
  struct tCase {
    std::string path, line;
  } cases[] = {{dir.file("missing.kbf"), "\t'" + dir.file("missing.kbf") + "'"},
               {dir.file("upper.KBF"), "ERR: wrong file specified"},
               {cut.m_path, "ERR: KBF file damaged or cut at block "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    load(*dialog, c.path);
    ASSERT_TRUE(waitIdle(*dialog));
    const auto lines = logLines(*dialog);
    EXPECT_EQ(lines[lines.size() - 2].rfind(c.line, 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "Errors occured. Reconnect device and try again.");
  }
  EXPECT_TRUE(receiver.lines().empty());
  EXPECT_EQ(source->getState(), tWorker::running);
}

// A close that cannot be refused stops a running update and waits for it, so the
// worker never outlives the window with the port still lent.
TEST_F(tFirmwareDialogTest, ForcedCloseStopsTheUpdateFirst) {
  connect();
  auto fx = nTest::makeKbf(3, "device-uc-only", "--scale 30");
  nTest::attachBootloaderFor(receiver, boot, fx, false);
  tDialogPtr dialog = open();
  load(*dialog, fx.m_path);
  ASSERT_TRUE(nTest::pumpUntil([&] { return gauge(*dialog) > 0; }, 60s));
  dialog->Close(true);
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_FALSE(dialog->isUpdating());
  EXPECT_TRUE(receiver.waitForLine("AT+LOCK=0", 2000));
  EXPECT_EQ(source->getState(), tWorker::running);
}
