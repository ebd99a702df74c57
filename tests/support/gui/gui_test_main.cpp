// main() of the GUI test programs: GoogleTest, and the application stopped after the
// last test so that its shut-down runs (and is checked by the sanitizers) every time.
#include <gtest/gtest.h>

#include "gui_harness.h"

namespace {

class tStopAppEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { nGuiTest::stopApp(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tStopAppEnvironment);
  return RUN_ALL_TESTS();
}
