// The device dialogs as a person reaches them: through the real application's ribbon,
// with a serial source on the simulated receiver installed in the main frame.
#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "core/window_ids.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "dialog/firmware.h"
#include "dialog/settings.h"
#include "gui_harness.h"
#include "gui_support.h"
#include "kbf_fixture.h"
#include "ribbon.h"
#include "sim_bootloader.h"
#include "sim_bootloader_bridge.h"
#include "sim_receiver.h"
#include "stream_reports.h"
#include "test_env.h"
#include "wx_test.h"

using namespace std::chrono_literals;
using nDialog::tFirmware;
using nDialog::tSettings;
using nDialog::tVexaPanel;
using nTest::tSimReceiver;
using tWorker = tDataSourceBase::tWorkerState;

namespace {

// Drives a modal dialog of type T that the application opens: the toolkit's test hook
// hands it over instead of running its modal loop, the test shows and works it, and
// what it returns stands for ShowModal's result.
template <class T>
class tDriveModal : public wxExpectModalBase<T, tDriveModal<T>> {
 public:
  // The tests pass lambdas that capture their locals by reference, so a driver must be used up
  // within the test body that made it.
  explicit tDriveModal(std::function<int(T*)> drive) : m_drive(std::move(drive)) {}

 protected:
  // Runs where the modal loop would have run, so events move only while the drive itself pumps
  // them. That is why each drive calls Show itself and does its waiting with pumpUntil.
  int OnInvoked(T* dialog) const override { return m_drive(dialog); }

 private:
  std::function<int(T*)> m_drive;
};

class FrameDialogs : public nGuiTest::tGuiTest {
 protected:
  tSimReceiver receiver;
  nTest::tSimBootloader boot{[] { return (uint64_t)0; }};
  // Shared with the frame. The test keeps its own reference so it can ask for the worker's state
  // and baud rate while a dialog is open and after it has closed.
  std::shared_ptr<tDataSourceSerial> source;
  nTest::tTempDir dir;

  // What Connect leaves behind: the frame's serial source, the device buttons on.
  void connect() {
    // Both values are in place before the source exists, so whatever it reads on connecting
    // already finds them. The masked password is the text the settings test later expects not to
    // see sent back.
    receiver.setValue("IDENT", "NRV123");
    receiver.setValue("WLAN_PASS", "********");
    source = std::make_shared<tDataSourceSerial>(receiver.path(), 115200);
    nGuiTest::frame().setDataSource(source);
    nGuiTest::frame().getRibbon()->enableOnlineBtns(true);
    nGuiTest::frame().getRibbon()->changeConnectBtn(false);
    // A fatal assertion returns only from the function it stands in, and needs that function to
    // return void.
    ASSERT_TRUE(nGuiTest::pumpUntil([&] { return source->isReady(); }, 15s));
    // Drops the lines exchanged while connecting, so the counts and the last line checked in the
    // tests cover only what came afterwards.
    receiver.clearLog();
  }
  // Settings are found by row label, so the tests don't depend on the order of the rows. Gives -1
  // for an unknown key, which type() does not check: its callers must name a row that exists.
  static int rowOf(wxGrid* grid, const wxString& key) {
    for (int i = 0; i < grid->GetNumberRows(); ++i)
      if (grid->GetRowLabelValue(i) == key) return i;
    return -1;
  }
  // Enters text through the cell's editor, as a user would, instead of setting the cell value
  // directly. The order matters: the editor's control is there to fill only once editing is
  // enabled, and disabling it is what commits the text to the grid. The key must name a row whose
  // editor is a text control, because the cast is unchecked.
  static void type(tSettings* dialog, const wxString& key, const wxString& text) {
    wxGrid* grid = dialog->panel()->grid();
    grid->SetGridCursor(rowOf(grid, key), 0);
    grid->EnableCellEditControl();
    wxGridCellEditor* editor = grid->GetCellEditor(rowOf(grid, key), 0);
    static_cast<wxTextCtrl*>(editor->GetControl())->SetValue(text);
    // GetCellEditor hands out a counted reference, which has to be given back here.
    editor->DecRef();
    grid->DisableCellEditControl();
  }
};

}  // namespace

// Settings from the ribbon: read, change, export, import back, OK. The receiver ends
// with the new value, out of configuration mode, and the source reads again.
TEST_F(FrameDialogs, SettingsFromTheRibbon) {
  receiver.setStrictBaud(true);
  connect();
  // Both hooks must be in place before the click, since the dialog may ask for a box or a path at
  // any point after it. They stay installed until the test ends.
  nTest::tMessageBoxes boxes;
  nTest::tFileDialogs files;
  const std::string exported = dir.file("settings.json");
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_SETTINGS), tDriveModal<tSettings>([&](tSettings* dialog) {
                  EXPECT_EQ(dialog->GetParent(), &nGuiTest::frame());
                  dialog->Show();
                  EXPECT_TRUE(nGuiTest::pumpUntil(
                      [&] { return dialog->panel()->loadState() == tVexaPanel::tLoadState::loaded; }, 20s));
                  // While the dialog talks to the receiver, the frame's source must stand aside.
                  // The check after closing expects it to be running again.
                  EXPECT_EQ(source->getState(), tWorker::paused);
                  type(dialog, "GNSS", "2");
                  std::printf("screenshot: %s\n", nTest::screenshot(dialog, "frame_settings_dialog").c_str());
                  // One queued path answers one file dialog and is then gone, so the import below
                  // needs it queued again. With an empty queue the dialog would count as
                  // cancelled.
                  files.paths = {exported};
                  nTest::click(nTest::findChild<wxButton>(dialog, "Export..."));
                  // Moves the cell away from the exported value. The "2" expected after the import
                  // can then come only from the file, not from the earlier typing.
                  type(dialog, "GNSS", "0");
                  files.paths = {exported};
                  nTest::click(nTest::findChild<wxButton>(dialog, "Import..."));
                  EXPECT_EQ(dialog->panel()->grid()->GetCellValue(rowOf(dialog->panel()->grid(), "GNSS"), 0), "2");
                  // The cell takes a code, not a rate: with 1 entered, the checks below expect
                  // 921600 on the receiver's port, in the source and in the frame's title.
                  type(dialog, "BAUDRATE", "1");
                  nTest::click(nTest::findChild<wxButton>(dialog, "OK"));
                  // click() handles the event before it returns, so the OK handler has to have
                  // hidden the dialog by now, with no further pumping.
                  EXPECT_FALSE(dialog->IsShown());
                  return dialog->GetReturnCode();
                }));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_NE(nTest::readFile(exported).find("\"GNSS\": \"2\""), std::string::npos);
  // GNSS went 2, 0 and back to 2 in the grid, yet the value may go out just once: edits and the
  // import stay in the dialog until OK.
  EXPECT_EQ(receiver.countLine("AT+GNSS=2"), 1u);
  EXPECT_EQ(receiver.countLine("AT+WLAN_PASS=********"), 0u) << "an untouched password is not sent";
  EXPECT_EQ(receiver.lines().back(), "AT+CONFIG=0");
  std::string gnss;
  ASSERT_TRUE(receiver.getValue("GNSS", gnss));
  EXPECT_EQ(gnss, "2");
  EXPECT_EQ(receiver.mode(), tSimReceiver::tMode::run);
  EXPECT_EQ(source->getState(), tWorker::running);
  EXPECT_EQ(receiver.portBaud(), 921600u);
  EXPECT_EQ(source->getBaudRate(), 921600);
  EXPECT_NE(nGuiTest::frame().GetTitle().Find("@ 921600] "), wxNOT_FOUND) << nGuiTest::frame().GetTitle();
}

// A receiver streaming MAVLink at 115200's full pace, its replies behind the stream bytes:
// its aircraft reach the list, Settings from the ribbon loads holding the window no longer
// than over text, and the aircraft keep coming once it closes.
TEST_F(FrameDialogs, SettingsFromTheRibbonOverABinaryStream) {
  receiver.setStrictBaud(true);
  receiver.setStreamPace(12);
  connect();
  nTest::tMessageBoxes boxes;
  // Opens Settings, waits for the load, cancels, and returns the longest time the window was held
  // up. It runs once over text for a baseline and once over MAVLink. A null shot skips the
  // screenshot.
  const auto loadFromTheRibbon = [&](const char* shot) {
    std::chrono::milliseconds block{};
    wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_SETTINGS), tDriveModal<tSettings>([&](tSettings* dialog) {
                    nTest::tBlockMeter meter;
                    dialog->Show();
                    EXPECT_TRUE(nGuiTest::pumpUntil(
                        [&] { return dialog->panel()->loadState() == tVexaPanel::tLoadState::loaded; }, 20s));
                    // Read before the screenshot and the Cancel click, so that their own time does
                    // not count against the load.
                    block = meter.longest();
                    if (shot) std::printf("screenshot: %s\n", nTest::screenshot(dialog, shot).c_str());
                    nTest::click(nTest::findChild<wxButton>(dialog, "Cancel"));
                    return dialog->GetReturnCode();
                  }));
    // The receiver may leave configuration mode only after the dialog has closed. The next step
    // needs it streaming again.
    EXPECT_TRUE(nGuiTest::pumpUntil([&] { return receiver.mode() == tSimReceiver::tMode::run; }, 10s));
    return block;
  };
  const std::chrono::milliseconds overText = loadFromTheRibbon(nullptr);

  receiver.setValue("PROTOCOL", "1");
  // Taken after the protocol switch, so a report stored from the earlier text stream cannot
  // satisfy the wait.
  int64_t from = receiver.clockMs();
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return nTest::storeHoldsReportSince(receiver, from); }, 10s));
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  auto* list = dynamic_cast<wxListCtrl*>(nGuiTest::frame().FindWindow(ID_ADSB_TABLE));
  // Null if the window is missing or is not a list control; the lines below use it unchecked.
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return list->GetItemCount() == 3; }, 10s));
  EXPECT_FALSE(nGuiTest::saveScreenshot(&nGuiTest::frame(), "mavlink_stream_list").empty());
  nGuiTest::selectRibbonPage(ID_PAGE_CONTROL);

  const std::chrono::milliseconds overMavlink = loadFromTheRibbon("frame_settings_over_mavlink");
  // The limit is relative, so a slow machine raises both sides: with 80 ms over text, anything
  // under 580 ms passes.
  EXPECT_LT(overMavlink, overText + 500ms) << overMavlink.count() << " ms against " << overText.count();
  EXPECT_TRUE(boxes.shown.empty());
  // A fresh mark: reports stored before the dialog closed would otherwise pass for a stream that
  // had stopped.
  from = receiver.clockMs();
  EXPECT_TRUE(nGuiTest::pumpUntil([&] { return nTest::storeHoldsReportSince(receiver, from); }, 10s));
  EXPECT_EQ(source->getState(), tWorker::running);
}

// Firmware from the ribbon: pick a container, load, follow it to the end, close.
TEST_F(FrameDialogs, FirmwareFromTheRibbon) {
  receiver.setStrictBaud(true);
  connect();
  auto fx = nTest::makeKbf(3, "full");
  // The bootloader has to be attached before the dialog starts loading, and it is built from the
  // same container the dialog will pick.
  nTest::attachBootloaderFor(receiver, boot, fx, true);
  nTest::tMessageBoxes boxes;
  wxTEST_DIALOG(nGuiTest::clickRibbonButton(ID_ONLINE_FIRMWARE), tDriveModal<tFirmware>([&](tFirmware* dialog) {
                  EXPECT_EQ(dialog->GetParent(), &nGuiTest::frame());
                  dialog->Show();
                  nTest::pickAndLoad(*dialog, fx.m_path);
                  EXPECT_TRUE(nTest::waitFirmwareIdle(*dialog, 120s));
                  EXPECT_EQ(nTest::findChild<wxGauge>(dialog)->GetValue(), 100);
                  std::printf("screenshot: %s\n", nTest::screenshot(dialog, "frame_firmware_dialog").c_str());
                  // Without force the dialog may refuse to close, so the check that it is hidden
                  // also shows that it regards the update as over.
                  dialog->Close(false);
                  EXPECT_FALSE(dialog->IsShown());
                  EXPECT_TRUE(dialog->logText().EndsWith("Update has been done successfully."));
                  return (int)wxID_CANCEL;
                }));
  // Problems the simulated bootloader noted are reported one by one without ending the test, so
  // the checks below still run.
  for (const auto& e : boot.errors()) ADD_FAILURE() << "bootloader: " << e;
  EXPECT_EQ(boot.requests().size(), fx.m_manifest["transcriptTunnel"].size());
  EXPECT_EQ(receiver.countLine("AT+LOCK=0"), 2u);
  EXPECT_EQ(source->getState(), tWorker::running);
  EXPECT_EQ(receiver.mode(), tSimReceiver::tMode::run);
  // The port must be back at the rate connect() opened it with, or the resumed source could not
  // read it.
  EXPECT_EQ(receiver.portBaud(), 115200u);
  EXPECT_EQ(receiver.bytesLost(), 0u);
  EXPECT_TRUE(boxes.shown.empty());
}

// While a recording plays there is no receiver: both dialogs say so and send nothing.
TEST_F(FrameDialogs, NoReceiverWhilePlayingARecording) {
  // connect() is not called here, so the frame's only source is the recording and the fixture's
  // own source stays null.
  auto playback = std::make_shared<tDataSourceFile>(nTest::sourceDir() + "/samples/sample.vxl", 1.0);
  nGuiTest::frame().setDataSource(playback);
  nTest::tMessageBoxes boxes;
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_SETTINGS), tDriveModal<tSettings>([&](tSettings* dialog) {
                  dialog->Show();
                  nTest::click(nTest::findChild<wxButton>(dialog, "OK"));
                  return dialog->GetReturnCode();
                }));
  // Fatal, because the next line reads the first entry.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Not connected");

  auto fx = nTest::makeKbf(3, "device-uc-only");
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_ONLINE_FIRMWARE), tDriveModal<tFirmware>([&](tFirmware* dialog) {
                  dialog->Show();
                  nTest::pickAndLoad(*dialog, fx.m_path);
                  // A failed update also ends idle, so this wait says nothing about success; the
                  // log line below tells the outcome.
                  EXPECT_TRUE(nTest::waitFirmwareIdle(*dialog, 30s));
                  EXPECT_NE(dialog->logText().Find("ERR: Couldn't access the device"), wxNOT_FOUND);
                  dialog->Close(false);
                  return (int)wxID_CANCEL;
                }));
  // Still the one box from Settings: the firmware dialog reports its failure in its log, not in a
  // message box.
  EXPECT_EQ(boxes.shown.size(), 1u);
}
