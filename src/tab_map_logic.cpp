#include "tab_map_logic.h"

#include <algorithm>
#include <cstdio>

namespace nTabMap {

int snapMaxFps(int value, int previous) {
  const int below = value / 5 * 5;  // the slider's values are positive
  if (below == value) return value;
  if (value > previous) return below + 5;
  if (value < previous) return below;
  return value - below < 3 ? below : below + 5;
}

std::string playbackSpeedLabel(int speed) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "Playback speed: %3dx", speed);
  return buf;
}

std::string maxFpsLabel(int fps) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "Max map FPS: %3dx", fps);
  return buf;
}

tSashMove sashMove(int tabWidth, int need, int listWidth, int proposed, int lastSash) {
  int p = proposed;
  if (tabWidth - p <= need) return {true, std::nullopt, p};  // as wide as needed or narrower
  if (p > lastSash) return {true, p, p};                     // the list gets narrower
  // It would get wider than it needs: stay at the wider of what it needs and what it has.
  const int w = std::max(need, listWidth);
  tSashMove move{false, std::nullopt, tabWidth - w};
  if (p < lastSash) move.setSash = tabWidth - w;
  return move;
}

}  // namespace nTabMap
