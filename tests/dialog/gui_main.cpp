// Test program main for the dialogs' windows: the toolkit with its GUI, one event
// loop active for the helpers to pump, then the tests.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

#include "wx_test.h"

namespace {

class tGuiTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no display.
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  wxApp::SetInstance(new tGuiTestApp);
  if (!wxInitialize(argc, argv)) {
    std::fprintf(stderr, "the toolkit did not start: no display?\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  // Log lines go to the terminal, never into message boxes.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  nTest::ensureWx();
  int result;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  wxUninitialize();  // the last reference goes with the test helpers' at exit
  return result;
}
