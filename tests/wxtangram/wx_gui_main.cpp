// Runs the tests inside an initialised toolkit with a display; listing the
// tests (at build time, without a display) needs no toolkit.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>

namespace {
class tTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};
}  // namespace

wxIMPLEMENT_APP_NO_MAIN(tTestApp);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has taken the flag out of argv already.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // As the GUI harness does: no accessibility bridge (its bus connection outlives
  // the toolkit), and the X11 backend that Xvfb serves.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
    fprintf(stderr, "no display: the toolkit did not start\n");
    return 1;
  }
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const int rc = RUN_ALL_TESTS();
  wxEntryCleanup();
  return rc;
}
