/*
 * Tables of inputs and expected results pin down the calculations behind a map tab's sliders and
 * movable sash. The functions take plain numbers and return values, so no window or toolkit is
 * started.
 */
#include "tab_map_logic.h"

#include <gtest/gtest.h>

TEST(TabMapLogic, MaxFpsSnapsToAMultipleOfFiveInTheDirectionMoved) {
  struct tCase {
    int value, previous, snapped;
  };
  const tCase cases[] = {
      {61, 60, 65},     // one keyboard step up
      {59, 60, 55},     // one step down
      {57, 60, 55},     // dragged down
      {57, 50, 60},     // dragged up to the same place
      {55, 60, 55},     // a multiple stays
      {55, 50, 55},     //
      {10, 60, 10},     // the ends
      {200, 10, 200},   //
      {14, 10, 15},     // near the ends
      {11, 10, 15},     //
      {199, 200, 195},  //
      {196, 195, 200},  //
      {63, 63, 65},     // unmoved: the nearest
      {62, 62, 60},     //
  };
  for (const tCase& c : cases)
    EXPECT_EQ(nTabMap::snapMaxFps(c.value, c.previous), c.snapped) << c.value << " from " << c.previous;
}

// The number is right-aligned in three columns after a space, so 1, 10 and 200 give labels of
// equal length.
TEST(TabMapLogic, SliderLabels) {
  EXPECT_EQ(nTabMap::playbackSpeedLabel(1), "Playback speed:   1x");
  EXPECT_EQ(nTabMap::playbackSpeedLabel(10), "Playback speed:  10x");
  EXPECT_EQ(nTabMap::maxFpsLabel(55), "Max map FPS:  55x");
  EXPECT_EQ(nTabMap::maxFpsLabel(200), "Max map FPS: 200x");
}

TEST(TabMapLogic, ListPaneWidensOnlyAsFarAsItNeeds) {
  // Tab 1000 px wide; the list needs 300 px with its scroll bar.
  struct tCase {
    const char* name;
    // Sash positions count from the left and the list lies to the right: a sash at 700 leaves it
    // 1000 - 700 = 300 px.
    int listWidth, proposed, last;
    bool allow;
    // Where a widening move is refused, this holds the limit instead: 700 for the needed 300 px,
    // or 1000 - 450 = 550 for a list already 450 px wide.
    std::optional<int> setSash;
    int newLast;
  } cases[] = {
      {"narrower than it needs: free", 250, 800, 750, true, std::nullopt, 800},
      {"exactly as wide as it needs: free", 250, 700, 750, true, std::nullopt, 700},
      {"wider than needed but narrowing", 450, 650, 600, true, 650, 650},
      {"widening past the need stops there", 250, 600, 650, false, 700, 700},
      {"an already wider list keeps its width", 450, 500, 560, false, 550, 550},
      {"no move at the same place", 250, 600, 600, false, std::nullopt, 700},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, as the checks below carry no message.
    SCOPED_TRACE(c.name);
    const auto m = nTabMap::sashMove(1000, 300, c.listWidth, c.proposed, c.last);
    EXPECT_EQ(m.allow, c.allow);
    EXPECT_EQ(m.setSash, c.setSash);
    EXPECT_EQ(m.lastSash, c.newLast);
  }
}
