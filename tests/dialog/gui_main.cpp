// Test program main for the dialogs' windows: the toolkit with its GUI, one event
// loop active for the helpers to pump, then the tests.
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <cstdio>

#include "gui_support.h"
#include "wx_test.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no display.
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!nTest::startGuiToolkit(argc, argv)) {
    std::fprintf(stderr, "the toolkit did not start: no display?\n");
    return 1;
  }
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
