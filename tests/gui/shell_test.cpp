// The main window as start-up leaves it: window wiring, size, title, icon, ribbon
// layout and button states, and a screenshot.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/simplebook.h>
#include <wx/splitter.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "core/app_events.h"
#include "core/window_ids.h"
#include "gui_harness.h"
#include "tab_at.h"
#include "utils.h"

namespace {

// Checks the main window against the state that start-up should leave: which windows exist under
// which ids, their first values, the button order and enabled states, and the frame's size and
// place. The tests reach the frame through the GUI harness and look up child windows by id and
// type. One test turns to the harness itself and confirms that a toolkit assertion and an
// unexpected dialog become test failures. The last test resizes the frame and changes the ribbon
// page, then sets both back.
template <class T>
bool isA(int id) {
  return getById<T>(id) != nullptr;
}

}  // namespace

class Shell : public nGuiTest::tGuiTest {};

TEST_F(Shell, StartUpBuildsTheWindowsUnderTheirIds) {
  tMyFrame& frame = nGuiTest::startApp();
  EXPECT_TRUE(isA<tTabAt>(ID_TAB_AT));
  EXPECT_TRUE(isA<wxTextCtrl>(ID_AT_MONITOR));
  EXPECT_TRUE(isA<wxPanel>(ID_TAB_MAP));
  EXPECT_TRUE(isA<tRibbon>(ID_RIBBON));
  EXPECT_TRUE(isA<wxRibbonPage>(ID_PAGE_CONTROL));
  EXPECT_TRUE(isA<wxRibbonPage>(ID_PAGE_3D_VIEW));
  for (int id : {ID_PLAYBACK_SPEED, ID_MAX_MAP_FPS}) EXPECT_TRUE(isA<wxSlider>(id)) << id;
  for (int id : {ID_PLAYBACK_SPEED_LABEL, ID_MAX_MAP_FPS_LABEL}) EXPECT_TRUE(isA<wxStaticText>(id)) << id;
  for (int id : {ID_SHOW_TRAJECTORIES, ID_SHOW_MAP}) {
    // Stops here if the box is missing, since the next line dereferences the lookup's result.
    ASSERT_TRUE(isA<wxCheckBox>(id)) << id;
    EXPECT_TRUE(getById<wxCheckBox>(id)->GetValue()) << id;
  }
  EXPECT_EQ(getById<wxSlider>(ID_PLAYBACK_SPEED)->GetValue(), 1);
  EXPECT_EQ(getById<wxSlider>(ID_PLAYBACK_SPEED)->GetMax(), 10);
  EXPECT_EQ(getById<wxSlider>(ID_MAX_MAP_FPS)->GetValue(), 60);
  EXPECT_EQ(getById<wxStaticText>(ID_PLAYBACK_SPEED_LABEL)->GetLabel(), "Playback speed:   1x");

  EXPECT_EQ(frame.GetTitle(), "Norvik ver. 1.24.1");
  EXPECT_EQ(nApp::getMainWindow(), &frame);
  // The expected size comes from the application's own frameSizeFor(), fed with this display's
  // work area, so the test holds on a screen of any resolution.
  const wxSize expected = MyApp::frameSizeFor(wxDisplay(0u).GetClientArea().GetSize());
  EXPECT_EQ(frame.GetSize(), expected);
  ASSERT_EQ(frame.GetIcons().GetIconCount(), 1u);
  EXPECT_EQ(frame.GetIcons().GetIconByIndex(0).GetSize(), wxSize(48, 48));
  ASSERT_NE(frame.GetStatusBar(), nullptr);
  EXPECT_EQ(frame.GetStatusBar()->GetFieldsCount(), 4);
  // The page order matters beyond this check: code that selects page 1 of the book by number
  // expects the map there.
  EXPECT_EQ(frame.getBook()->GetSelection(), 0);
  EXPECT_EQ(frame.getBook()->GetPage(0)->GetId(), ID_TAB_AT);
  EXPECT_EQ(frame.getBook()->GetPage(1)->GetId(), ID_TAB_MAP);
}

TEST_F(Shell, RibbonStartsWithPlaybackAndDeviceButtonsOff) {
  nGuiTest::startApp();
  EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::offline),
            (std::vector<int>{ID_OFFLINE_OPEN, ID_OFFLINE_START, ID_OFFLINE_STOP}));
  EXPECT_EQ(nGuiTest::buttonIds(tRibbon::tBar::online),
            (std::vector<int>{ID_ONLINE_CONNECT, ID_SETTINGS, ID_ONLINE_FIRMWARE, ID_ONLINE_START_LOG_TO_FILE}));
  // This bar is found through one of its own buttons instead of a tBar value.
  EXPECT_EQ(nGuiTest::buttonIds(nGuiTest::barOf(ID_ADSB_TOGGLE_TABLE)),
            (std::vector<int>{ID_ADSB_TOGGLE_TABLE, ID_ADSB_RESET_VIEW, ID_ADSB_POSITION}));
  // With no file open and no device connected, just Open and Connect can be used; the other
  // buttons listed wait for one of the two.
  const std::pair<int, bool> expected[] = {
      {ID_OFFLINE_OPEN, true},
      {ID_OFFLINE_START, false},
      {ID_OFFLINE_STOP, false},
      {ID_ONLINE_CONNECT, true},
      {ID_SETTINGS, false},
      {ID_ONLINE_FIRMWARE, false},
      {ID_ONLINE_START_LOG_TO_FILE, false},
  };
  for (auto [id, enabled] : expected) {
    auto drawn = nGuiTest::drawnButton(id);
    // drawnButton() gives an optional, which must hold a value before the next line reads it.
    ASSERT_TRUE(drawn.has_value()) << id;
    EXPECT_EQ(drawn->enabled(), enabled) << id << " " << drawn->m_label.utf8_string();
  }
}

// What the harness promises the other GUI tests: a toolkit assertion and a modal
// dialog that nobody expected fail the test instead of stopping the run.
namespace {
// Carries the dialog's answer out to the test. It starts at 0, which is not wxID_CANCEL, so the
// final check also shows that ShowModal() returned.
int s_iDialogResult = 0;
void showUnexpectedDialog() {
  // The box offers Yes and No but no Cancel button, so a wxID_CANCEL result comes from the harness
  // and not from a choice in the dialog.
  wxMessageDialog box(&nGuiTest::frame(), "Nobody expects this", "Surprise", wxYES_NO);
  s_iDialogResult = box.ShowModal();
}
}  // namespace

TEST_F(Shell, HarnessTurnsAssertionsAndUnexpectedDialogsIntoFailures) {
  // The macro passes only if its statement produces exactly one non-fatal failure containing the
  // given text, so the deliberate failures do not fail this test.
  EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("deliberate"), "deliberate");
  EXPECT_NONFATAL_FAILURE(showUnexpectedDialog(), "unexpected modal dialog \"Surprise: Nobody expects this\"");
  EXPECT_EQ(s_iDialogResult, wxID_CANCEL);
}

// The main window opens centred on the display's work area (also as the X server
// sees it), and has a minimum size at which the ribbon and the map beside the list
// stay usable.
TEST_F(Shell, WindowOpensCentredAndHasAUsableMinimumSize) {
  tMyFrame& frame = nGuiTest::startApp();
  ASSERT_TRUE(nGuiTest::pumpUntil([&] { return frame.IsShownOnScreen(); }));
  // Showing and placing a window is asynchronous under X, so the position is read after a further
  // pause.
  nGuiTest::pumpFor(std::chrono::milliseconds(200));
  const wxRect area = wxDisplay(0u).GetClientArea();
  const wxRect placed = frame.GetScreenRect();
  // Compares centres and allows 2 pixels, as halving odd sizes already rounds.
  EXPECT_NEAR(placed.x + placed.width / 2, area.x + area.width / 2, 2) << placed.x;
  EXPECT_NEAR(placed.y + placed.height / 2, area.y + area.height / 2, 2) << placed.y;

  const wxSize least = frame.GetMinSize();
  const wxSize ribbon = frame.getRibbon()->GetBestSize();
  // The minimum width must cover both 800 pixels and the ribbon's best width; the minimum height
  // leaves at least 440 below the ribbon's best height.
  EXPECT_GE(least.x, std::max(800, ribbon.x));
  EXPECT_GE(least.y, ribbon.y + 440);
  // Asks for less than the 800 pixels just required, so the frame has to refuse and stay at its
  // minimum or above.
  frame.SetSize(wxSize(320, 240));
  nGuiTest::pump();
  EXPECT_GE(frame.GetSize().x, least.x);
  EXPECT_GE(frame.GetSize().y, least.y);

  // At the minimum the map keeps most of the tab beside the aircraft list.
  nGuiTest::selectRibbonPage(ID_PAGE_3D_VIEW);
  frame.SetSize(least);
  frame.CentreOnScreen();
  nGuiTest::pumpFor(std::chrono::milliseconds(500));
  auto* splitter = dynamic_cast<wxSplitterWindow*>(wxWindow::FindWindowByName("splitter", &frame));
  ASSERT_NE(splitter, nullptr);
  ASSERT_TRUE(splitter->IsSplit());
  const int map = splitter->GetWindow1()->GetSize().x;
  // The bound is a third of the frame's minimum width: 266 pixels if that is 800.
  EXPECT_GE(map, least.x / 3);
  EXPECT_GE(splitter->GetWindow1()->GetSize().y, 400);
  // The whole screen too, where the window's place shows.
  const std::string shot = nGuiTest::saveScreenshot(&frame, "frame_minimum_size");
  const wxImage screen = nGuiTest::screenImage(area);
  // Cutting the last four characters removes ".png", so the second picture ends in "_screen.png".
  // An empty path, meaning no screenshot, must be ruled out first because size() - 4 would wrap
  // around.
  if (!shot.empty() && screen.IsOk())
    screen.SaveFile(shot.substr(0, shot.size() - 4) + "_screen.png", wxBITMAP_TYPE_PNG);
  // Returns to the control page and the start-up size, then centres again, since the resizing
  // changed the frame's extent.
  nGuiTest::selectRibbonPage(ID_PAGE_CONTROL);
  frame.SetSize(MyApp::frameSizeFor(area.GetSize()));
  frame.CentreOnScreen();
}
