// Screenshots of the main window (build/screenshots/*.png), to be looked at. These
// run alone: GUI tests running beside them would put their windows on top.
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/slider.h>
#include <wx/testing.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/app_events.h"
#include "core/window_ids.h"
#include "gui_harness.h"
#include "test_env.h"
#include "utils.h"
#include "wx_test.h"

namespace {

class Screens : public nGuiTest::tGuiTest {};

// The picture of a window, checked for its size and for the ribbon's panel colour
// at the top, where the ribbon is.
void shoot(tMyFrame& frame, const std::string& name) {
  const std::string path = nGuiTest::saveScreenshot(&frame, name);
  ASSERT_FALSE(path.empty());
  wxImage shot(path.c_str(), wxBITMAP_TYPE_PNG);
  ASSERT_TRUE(shot.IsOk());
  EXPECT_EQ(shot.GetSize(), frame.GetScreenRect().GetSize());
  const wxPoint ribbon = frame.getRibbon()->GetScreenPosition() - frame.GetScreenPosition();
  const int x = shot.GetWidth() - 20, y = ribbon.y + frame.getRibbon()->GetSize().y / 2;
  EXPECT_EQ(wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)), wxColour(245, 246, 247)) << name;
}

// The toolkit's own message box, shown without a modal loop.
class tShownMessage : public wxGenericMessageDialog {
 public:
  using wxGenericMessageDialog::wxGenericMessageDialog;
  void showNow() {
    DoCreateMsgdialog();
    Centre();
    Show();
  }
};

// Stands in for the message box: the test hook keeps the real one from showing, so
// the same text is shown in a box of the toolkit's own while the picture is taken.
class tShootMessage : public wxExpectModalBase<wxMessageDialog> {
 public:
  tShootMessage(std::string* text, std::string* shot) : m_text(text), m_shot(shot) {}

 protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    *m_text = dialog->GetMessage().utf8_string();
    auto* shown = new tShownMessage(dialog->GetParent(), dialog->GetMessage(), dialog->GetCaption(),
                                    wxOK | wxICON_ERROR | wxCENTRE);
    shown->showNow();
    nGuiTest::pumpFor(std::chrono::milliseconds(600));  // drawn, and the ribbon's requests delivered
    tMyFrame& frame = nGuiTest::frame();
    const wxImage image = nGuiTest::screenImage(frame.GetScreenRect());
    const std::string folder = nTest::binaryDir() + "/screenshots";
    std::filesystem::create_directories(folder);
    *m_shot = folder + "/recording_disk_full.png";
    if (!image.IsOk() || !image.SaveFile(*m_shot, wxBITMAP_TYPE_PNG)) m_shot->clear();
    shown->Destroy();
    return wxID_OK;
  }

 private:
  std::string* m_text;
  std::string* m_shot;
};

}  // namespace

// The message after a recording ran out of disk, with "Log to file" back behind it.
TEST_F(Screens, RecordingStoppedOnAFullDisk) {
  nTest::tTempDir disk;
  if (mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a 64 KiB tmpfs: " << strerror(errno);
  struct tUnmount {
    std::string m_path;
    ~tUnmount() { umount2(m_path.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  nTest::tTempDir dir;
  std::string traffic;
  for (int n = 0; n < 20000; ++n) {
    if (n % 50 == 0) traffic += "#T:" + std::to_string(1000 + n / 50) + ",AB\n";
    char line[128];
    std::snprintf(line, sizeof line, "#A:%06X,0,T%d,1000,54.%05d,18.40000,1000,90,0,0,-60.0,90,10,9A,5150,3,AB\n",
                  0x400000 + n, n, n % 100000);
    traffic += line;
  }
  nTest::writeFile(dir.file("traffic.vxl"), traffic);
  getById<wxSlider>(ID_PLAYBACK_SPEED)->SetValue(10);
  wxTEST_DIALOG(nGuiTest::sendRibbonClick(ID_ONLINE_START_LOG_TO_FILE), wxExpectModal<wxMessageDialog>(wxYES),
                nGuiTest::tExpectFileDialog(disk.path() + "/rec.vxl"));
  std::string told, shot;
  const auto playAndWait = [&] {
    nGuiTest::clickRibbonButton(ID_OFFLINE_OPEN);
    EXPECT_TRUE(nGuiTest::pumpUntil([&] { return !told.empty(); }, std::chrono::seconds(30)));
  };
  wxTEST_DIALOG(playAndWait(), nGuiTest::tExpectFileDialog(dir.file("traffic.vxl")), tShootMessage(&told, &shot));
  nGuiTest::clickRibbonButton(ID_OFFLINE_STOP);
  EXPECT_NE(told.find("No space left on device"), std::string::npos) << told;
  EXPECT_FALSE(shot.empty());
  EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::online).at(3), ID_ONLINE_START_LOG_TO_FILE);
  nGuiTest::resetFrame();
}

TEST_F(Screens, ControlPageWithTerminalText) {
  tMyFrame& frame = nGuiTest::frame();
  wxCommandEvent text(evtRX_DISPLAY, ID_AT_MONITOR);
  text.SetString("#A:4CA1FA,RYR2PA,...\nAT+INFO\n");
  getById<wxWindow>(ID_AT_MONITOR)->GetEventHandler()->ProcessEvent(text);
  shoot(frame, "main_frame");
}

TEST_F(Screens, ViewPage) {
  tMyFrame& frame = nGuiTest::frame();
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  shoot(frame, "view_page");
}
