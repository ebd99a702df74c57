// The 3D-mouse layer against the real client library: without a daemon, and with a
// stand-in daemon (fake_spacenavd.h).
#include "mouse3d.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_spacenavd.h"

using namespace nMouse3d;
using nTest::daemonOfTheMachine;
using nTest::tFakeDaemon;

namespace {

// Polls until an event arrives, the connection is lost or a second has passed.
int nextEvent(tSiHandle handle, _tSiEvent& event) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int r;
  while ((r = SiGetEvent(handle, event)) == s_iSiNotEvent && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return r;
}

}  // namespace

TEST(Mouse3d, WithoutADaemonTheDriversAreNotFound) {
  if (daemonOfTheMachine()) GTEST_SKIP() << "this machine runs a 3D-mouse daemon";
  setenv("SPNAV_SOCKET", "/nonexistent/spnav.sock", 1);
  for (int attempt = 0; attempt < 3; ++attempt) {  // the view retries every second
    EXPECT_EQ(SiInitialize(), s_iSiDriverNotFound);
    const tOpenResult r = openDevice("Norvik");
    EXPECT_EQ(r.handle, 0);
    EXPECT_EQ(r.status, "3D mouse: drivers not found");
    EXPECT_EQ(r.error, "");
  }
  EXPECT_EQ(SiOpen("Norvik"), 0);
  _tSiEvent event;
  EXPECT_EQ(SiGetEvent(0, event), s_iSiNotEvent);
  EXPECT_STRNE(SpwErrorString(s_iSiDriverNotFound), "");
  EXPECT_STRNE(SpwErrorString(12345), "");
  SiTerminate();
  unsetenv("SPNAV_SOCKET");
}

TEST(Mouse3d, EventsFromTheDaemon) {
  tFakeDaemon daemon;
  setenv("SPNAV_SOCKET", daemon.path().c_str(), 1);
  const tOpenResult opened = openDevice("Norvik");
  ASSERT_NE(opened.handle, 0) << opened.error;
  EXPECT_EQ(opened.status, "3D mouse: drivers initialized");
  EXPECT_EQ(SiInitialize(), s_iSiOk) << "already connected";

  _tSiEvent event;
  EXPECT_EQ(SiGetEvent(opened.handle, event), s_iSiNotEvent) << "nothing sent yet";
  daemon.send({0, 10, -20, 30, -40, 50, -60, 16});  // motion
  ASSERT_EQ(nextEvent(opened.handle, event), s_iSiIsEvent);
  EXPECT_EQ(event.type, siMotionEvent);
  EXPECT_EQ(event.axes, (std::array<int32_t, 6>{10, -20, 30, -40, 50, -60}));
  EXPECT_EQ(event.periodMs, 16u);

  daemon.send({1, 3});              // button 3 pressed
  daemon.send({2, 3});              // and released
  daemon.send({3, 0, 1, 2, 3, 4});  // a device was added
  ASSERT_EQ(nextEvent(opened.handle, event), s_iSiIsEvent);
  EXPECT_EQ(event.type, siButtonEvent);
  EXPECT_EQ(event.button, 3);
  EXPECT_TRUE(event.pressed);
  ASSERT_EQ(nextEvent(opened.handle, event), s_iSiIsEvent);
  EXPECT_EQ(event.type, siButtonEvent);
  EXPECT_FALSE(event.pressed);
  ASSERT_EQ(nextEvent(opened.handle, event), s_iSiIsEvent);
  EXPECT_EQ(event.type, siOtherEvent);

  // A closed handle gets nothing, even with events waiting.
  daemon.send({0, 1, 1, 1, 1, 1, 1, 8});
  SiClose(opened.handle);
  EXPECT_EQ(SiGetEvent(opened.handle, event), s_iSiNotEvent);
  SiTerminate();
  EXPECT_EQ(SiGetEvent(opened.handle, event), s_iSiNotEvent);
  EXPECT_EQ(SiOpen("Norvik"), 0) << "terminated";
  unsetenv("SPNAV_SOCKET");
}

// A daemon that stops (or restarts) closes its end: the layer notices, drops the
// connection and connects again once a daemon listens; the status says so meanwhile.
TEST(Mouse3d, ADaemonThatRestartsIsConnectedAgain) {
  tFakeDaemon daemon;
  setenv("SPNAV_SOCKET", daemon.path().c_str(), 1);
  const tOpenResult opened = openDevice("Norvik");
  ASSERT_NE(opened.handle, 0) << opened.error;
  _tSiEvent event;
  daemon.send({0, 1, 2, 3, 4, 5, 6, 16});
  daemon.stop();
  ASSERT_EQ(nextEvent(opened.handle, event), s_iSiIsEvent) << "what was sent before the stop is still read";
  EXPECT_EQ(event.axes[5], 6);
  EXPECT_EQ(nextEvent(opened.handle, event), s_iSiConnectionLost);
  EXPECT_EQ(SiGetEvent(opened.handle, event), s_iSiNotEvent) << "the lost handle is closed";

  for (int attempt = 0; attempt < 2; ++attempt) {  // the view's retries while no daemon listens
    const tOpenResult r = openDevice("Norvik");
    EXPECT_EQ(r.handle, 0);
    EXPECT_EQ(r.status, "3D mouse: connection lost");
    EXPECT_EQ(r.error, "");
  }

  daemon.start();
  const tOpenResult again = openDevice("Norvik");
  ASSERT_NE(again.handle, 0) << again.error;
  EXPECT_EQ(again.status, "3D mouse: drivers initialized");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!daemon.hasClient() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  daemon.send({0, 10, -20, 30, -40, 50, -60, 16});
  ASSERT_EQ(nextEvent(again.handle, event), s_iSiIsEvent);
  EXPECT_EQ(event.type, siMotionEvent);
  EXPECT_EQ(event.axes, (std::array<int32_t, 6>{10, -20, 30, -40, 50, -60}));
  SiClose(again.handle);
  SiTerminate();

  // Closed by its user, not lost: without a daemon the drivers are simply not found.
  daemon.stop();
  EXPECT_EQ(openDevice("Norvik").status, "3D mouse: drivers not found");
  unsetenv("SPNAV_SOCKET");
}

// A daemon that dies between connecting and opening: the library's writes to the
// closed socket must not end the program with SIGPIPE.
TEST(Mouse3d, ADaemonGoneBeforeTheOpenIsNoticedNotFatal) {
  tFakeDaemon daemon;
  setenv("SPNAV_SOCKET", daemon.path().c_str(), 1);
  ASSERT_EQ(SiInitialize(), s_iSiOk);
  daemon.stop();
  const tSiHandle handle = SiOpen("Norvik");
  ASSERT_NE(handle, 0);
  _tSiEvent event;
  EXPECT_EQ(nextEvent(handle, event), s_iSiConnectionLost);
  SiTerminate();
  unsetenv("SPNAV_SOCKET");
}
