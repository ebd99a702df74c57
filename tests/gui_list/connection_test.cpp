// The connection dialog, shown over the real frame, probing simulated receivers on
// pseudo-terminals that the port-name query hands to it.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/app_config.h"
#include "core/window_ids.h"
#include "device/hardware_product_id.h"
#include "dialog/connection.h"
#include "gui_harness.h"
#include "gui_list_support.h"
#include "sim_receiver.h"
#include "src/serial.h"
#include "utils.h"

using namespace std::chrono_literals;
using nDialog::tConnection;
using nTest::tSimReceiver;

namespace {

// The dialog shown without a modal loop, over the main frame.
struct tShownDialog {
  tConnection::tResult result;
  std::unique_ptr<tConnection> dialog;
  tShownDialog() : dialog(std::make_unique<tConnection>(&nGuiTest::frame(), result)) {
    dialog->Show();
    nGuiTest::pumpUntil([&] { return dialog->IsShownOnScreen(); });
  }
  wxListCtrl& list() const { return *dialog->getPanelSerial()->getList(); }
  wxWindow& ok() const { return *dialog->FindWindow(wxID_OK); }
  wxCheckBox& showAll() const { return *dynamic_cast<wxCheckBox*>(dialog->FindWindow("check")); }
  wxStaticText& status() const { return *dialog->getPanelSerial()->getStatus(); }
  long selected() const { return list().GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }
  std::vector<std::string> rowTexts(long row) const {
    std::vector<std::string> out;
    for (int c = 0; c < 4; c++) out.push_back(list().GetItemText(row, c).utf8_string());
    return out;
  }
  long rowOf(const std::string& port) const {
    for (long i = 0; i < list().GetItemCount(); i++)
      if (list().GetItemText(i, 0) == port) return i;
    return -1;
  }
};

long lastTab() { return nApp::openConfig()->ReadLong(tConnection::s_szLastTabKey, -1); }
void setLastTab(long tab) { nApp::openConfig()->Write(tConnection::s_szLastTabKey, tab); }

}  // namespace

class ConnectionDialog : public nGuiTest::tGuiTest {};

TEST_F(ConnectionDialog, WithoutPortsTheListStaysEmptyAndOkOff) {
  nGuiTest::startApp();
  setLastTab(0);
  nGuiTest::tPorts ports({});
  tShownDialog shown;
  tConnection& dialog = *shown.dialog;
  EXPECT_EQ(dialog.GetId(), ID_DLG_CONNECTION);
  EXPECT_EQ(dialog.GetTitle(), "Connection");
  EXPECT_EQ(dialog.GetName(), "dialog");
  EXPECT_EQ(dialog.GetSize(), wxSize(530, 320));
  auto* notebook = dynamic_cast<wxNotebook*>(dialog.FindWindow("notebook"));
  ASSERT_NE(notebook, nullptr);
  ASSERT_EQ(notebook->GetPageCount(), 1u);
  EXPECT_EQ(notebook->GetPageText(0), "Serial port");
  EXPECT_EQ(shown.list().GetColumnCount(), 4);
  EXPECT_EQ(shown.showAll().GetLabel(), "Show all devices");
  EXPECT_EQ(shown.status().GetLabel(), "");

  // Every step is a rescan, about every 500 ms from 500 ms on; once a whole round
  // found nothing, the dialog says so while it goes on looking.
  nGuiTest::pumpFor(2300ms);
  EXPECT_EQ(shown.list().GetItemCount(), 0);
  EXPECT_FALSE(shown.ok().IsEnabled());
  EXPECT_GE(ports.queries(), 3);
  EXPECT_LE(ports.queries(), 5);
  EXPECT_TRUE(shown.result.portName.empty());
  EXPECT_EQ(shown.status().GetLabel(), "No receiver found. Still searching...");
  EXPECT_TRUE(shown.status().IsShownOnScreen());
  EXPECT_FALSE(nGuiTest::saveScreenshot(shown.dialog.get(), "connection_no_receiver").empty());
}

TEST_F(ConnectionDialog, OkWaitsForARowWhicheverPageWasRemembered) {
  nGuiTest::startApp();
  setLastTab(1);
  nGuiTest::tPorts ports({});
  tShownDialog shown;
  EXPECT_FALSE(shown.ok().IsEnabled());
  // Only the serial page exists: it is the one shown.
  EXPECT_EQ(dynamic_cast<wxNotebook*>(shown.dialog->FindWindow("notebook"))->GetSelection(), 0);
  setLastTab(0);
}

TEST_F(ConnectionDialog, ListsDetectedReceiversAndOthersOnlyWhenAskedFor) {
  nGuiTest::startApp();
  setLastTab(7);
  tSimReceiver receiver;
  receiver.setValue("SERIAL_NUMBER", "07-00042");  // device id 7 names the model
  receiver.eraseValue("DEVICE");
  receiver.setValue("BAUDRATE", "1");
  tSimReceiver other;  // a port with something on it that is no receiver
  other.setBehaviour(tSimReceiver::tBehaviour::errorAlways);
  nGuiTest::tPorts ports({receiver.path(), other.path()});
  tShownDialog shown;

  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return shown.rowOf(receiver.path()) >= 0; }, 20s));
  // Wait until the other port had its probe too: it stays hidden.
  ASSERT_TRUE(other.waitForLine("AT+BOOT?", 20000));
  nGuiTest::pumpFor(1200ms);
  ASSERT_EQ(shown.list().GetItemCount(), 1);
  EXPECT_EQ(shown.rowTexts(0), (std::vector<std::string>{receiver.path(), "921600", "07-00042", idGetNameForDev(7)}));
  EXPECT_EQ(shown.status().GetLabel(), "");
  // The only row is selected: OK is on and the result holds it, remembered as the serial page.
  EXPECT_EQ(shown.selected(), 0);
  EXPECT_TRUE(shown.ok().IsEnabled());
  EXPECT_EQ(shown.result.type, 0);
  EXPECT_EQ(shown.result.portName, receiver.path());
  EXPECT_EQ(shown.result.baud, 921600);
  EXPECT_EQ(lastTab(), 0);

  // "Show all devices": the other port too, on top (the last record first), with
  // the probe's defaults; the selection stays on the receiver.
  shown.showAll().SetValue(true);
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return shown.list().GetItemCount() == 2; }, 3s));
  EXPECT_EQ(shown.rowTexts(0), (std::vector<std::string>{other.path(), "115200", "", "Unknown device"}));
  EXPECT_EQ(shown.rowTexts(1)[0], receiver.path());
  EXPECT_EQ(shown.selected(), 1);
  EXPECT_EQ(shown.result.portName, receiver.path());
  EXPECT_FALSE(nGuiTest::saveScreenshot(shown.dialog.get(), "connection_dialog").empty());

  // The selected port goes away: the port left is no receiver, so nothing is
  // selected in its place and OK goes off.
  ports.set({other.path()});
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return shown.list().GetItemCount() == 1; }, 5s));
  EXPECT_EQ(shown.selected(), -1);
  EXPECT_FALSE(shown.ok().IsEnabled());
  EXPECT_EQ(shown.result.portName, receiver.path());
  shown.showAll().SetValue(false);
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return shown.list().GetItemCount() == 0; }, 3s));
  EXPECT_FALSE(shown.ok().IsEnabled());
}

TEST_F(ConnectionDialog, DoubleClickOnARowEndsWithOk) {
  nGuiTest::startApp();
  tSimReceiver receiver;
  nGuiTest::tPorts ports({receiver.path()});
  tShownDialog shown;
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return shown.list().GetItemCount() == 1; }, 20s));
  EXPECT_EQ(shown.rowTexts(0), (std::vector<std::string>{receiver.path(), "115200", "0312345678", "Vexa Sim"}));

  int pressed = 0;
  shown.dialog->Bind(wxEVT_BUTTON, [&pressed](wxCommandEvent& event) {
    pressed = event.GetId();
    event.Skip();
  });
  nGuiTest::doubleClickRow(shown.list(), 0);
  // It reaches the dialog as OK; shown without a modal loop, the dialog then hides.
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return !shown.dialog->IsShown(); }, 3s));
  EXPECT_EQ(pressed, wxID_OK);
  EXPECT_EQ(shown.result.portName, receiver.path());
  EXPECT_EQ(shown.result.baud, 115200);
}

// OK and Cancel while a port that never answers, or one that talks without line ends, is
// probed: the dialog is gone at once (the probe of such a port runs for seconds, and the
// old one read a talking port in calls of up to 64 KiB), and the probe with it.
TEST_F(ConnectionDialog, OkAndCancelDuringAProbeOfASilentOrTalkingPortEndAtOnce) {
  nGuiTest::startApp();
  tSimReceiver receiver;
  using tBehaviour = tSimReceiver::tBehaviour;
  const struct {
    const char* name;
    tBehaviour port;
    int button;
    const char* cutAt;  // the probe's line the first port has just received
  } cases[] = {
      {"silent, OK", tBehaviour::silent, wxID_OK, "AT+CONFIG?"},
      {"silent, Cancel", tBehaviour::silent, wxID_CANCEL, "AT+CONFIG=1"},
      {"talking, OK", tBehaviour::talking, wxID_OK, "AT+CONFIG?"},
      {"talking, Cancel", tBehaviour::talking, wxID_CANCEL, "AT+BOOT?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Listed before the receiver, as a machine's own port usually is. Unplugged for the
    // first round, it fails at once, so the receiver is listed without waiting a round.
    tSimReceiver first;
    first.setBehaviour(c.port);
    first.unplug();
    nGuiTest::tPorts ports({first.path(), receiver.path()});
    auto shown = std::make_unique<tShownDialog>();
    ASSERT_TRUE(nGuiTest::pumpUntil([&] { return shown->ok().IsEnabled(); }, 20s));
    ASSERT_EQ(shown->result.portName, receiver.path());
    first.clearLog();
    first.replug();
    ASSERT_TRUE(nGuiTest::pumpUntil([&] { return first.countLine(c.cutAt) > 0; }, 30s));

    const auto start = std::chrono::steady_clock::now();
    wxWindow* button = shown->dialog->FindWindow(c.button);
    wxCommandEvent click(wxEVT_BUTTON, c.button);
    click.SetEventObject(button);
    button->HandleWindowEvent(click);
    // Shown without a modal loop, the dialog hides where a modal one would end.
    EXPECT_FALSE(shown->dialog->IsShown());
    shown.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took, 200ms) << took.count() << " ms";
    // The probe ended before the dialog was gone: its port is free.
    EXPECT_NO_THROW(tSerial(first.path(), 115200, 200));
    nGuiTest::pumpFor(100ms);  // the probe's answer, queued to the dead page, is dropped
  }
}

// Closed while the picked receiver itself is probed: the probe ends first, so the port
// is free when the dialog is gone, and the receiver it had switched is back in run mode.
TEST_F(ConnectionDialog, ClosingDuringAProbeEndsItFirst) {
  nGuiTest::startApp();
  tSimReceiver receiver;
  // The serial number comes late, so the probe is still running when the dialog goes.
  // (The handler holds the simulator's lock: the test watches a flag of its own.)
  std::atomic<bool> asked{false};
  receiver.setLineHandler([&asked](tSimReceiver&, const std::string& line) {
    if (line == "AT+SERIAL_NUMBER?" && !asked.exchange(true)) std::this_thread::sleep_for(1500ms);
    return false;
  });
  nGuiTest::tPorts ports({receiver.path()});
  auto shown = std::make_unique<tShownDialog>();
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return asked.load(); }, 20s));
  ASSERT_TRUE(shown->dialog->getPanelSerial()->getSchedule().pending());
  shown.reset();
  EXPECT_NO_THROW(tSerial(receiver.path(), 115200, 200));
  EXPECT_TRUE(receiver.waitForLine("AT+CONFIG=0", 3000));
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return receiver.mode() == tSimReceiver::tMode::run; }, 3s));
  nGuiTest::pumpFor(100ms);  // the probe's answer, queued to the dead page, is dropped
}

TEST_F(ConnectionDialog, AllDevicesPreselectNothingAndTheListKeepsItsScrollPosition) {
  nGuiTest::startApp();
  // Ports where nothing answers (their probes fail at once), more than the list shows.
  std::vector<std::string> names;
  for (int i = 0; i < 16; i++) names.push_back("/dev/norvik-test-none-" + std::to_string(i));
  nGuiTest::tPorts ports(names);
  tShownDialog shown;
  shown.showAll().SetValue(true);
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return shown.list().GetItemCount() == 16; }, 5s));
  ASSERT_LT(shown.list().GetCountPerPage(), 16);
  // No receiver among them: none is offered, OK stays off.
  EXPECT_EQ(shown.selected(), -1);
  EXPECT_FALSE(shown.ok().IsEnabled());

  // The user scrolls down; the probe steps that follow rewrite the rows but leave the
  // list where the user put it.
  shown.list().EnsureVisible(15);
  nGuiTest::pump();
  const long top = shown.list().GetTopItem();
  ASSERT_GT(top, 0);
  const size_t from = shown.dialog->getPanelSerial()->getSchedule().probeIndex();
  ASSERT_TRUE(
      nGuiTest::pumpUntil([&] { return shown.dialog->getPanelSerial()->getSchedule().probeIndex() >= from + 3; }, 20s));
  EXPECT_EQ(shown.list().GetTopItem(), top);
  EXPECT_EQ(shown.list().GetItemCount(), 16);
  EXPECT_EQ(shown.selected(), -1);
}

// Without a test's query the page lists the machine's own ports, which never include
// a pseudo-terminal: a simulated receiver on one stays unlisted.
TEST_F(ConnectionDialog, WithoutATestQueryTheMachinesPortsAreListed) {
  nGuiTest::startApp();
  tSimReceiver receiver;
  std::vector<std::string> machine = tSerialDetector::queryPortNames();
  std::sort(machine.begin(), machine.end());
  tShownDialog shown;
  shown.showAll().SetValue(true);
  nGuiTest::pumpFor(1500ms);  // the first step, a rescan, comes at 500 ms
  std::vector<std::string> listed;
  for (long i = 0; i < shown.list().GetItemCount(); i++) listed.push_back(shown.rowTexts(i)[0]);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, machine);
  EXPECT_LT(shown.rowOf(receiver.path()), 0);
  for (const std::string& name : listed) EXPECT_EQ(name.find("/dev/pts/"), std::string::npos) << name;
}
