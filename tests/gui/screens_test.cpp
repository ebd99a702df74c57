// Screenshots of the main window (build/screenshots/*.png), to be looked at. These
// run alone: GUI tests running beside them would put their windows on top.
#include <gtest/gtest.h>
#include <wx/image.h>

#include "core/app_events.h"
#include "core/window_ids.h"
#include "gui_harness.h"
#include "utils.h"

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

}  // namespace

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
