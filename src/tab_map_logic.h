// The rules of the map tab that need no window: the two ribbon sliders of the
// "3D View" page and how far the aircraft list's pane may be widened.
#pragma once

#include <optional>
#include <string>

namespace nTabMap {

// The max-map-FPS slider moves in steps of 5: a value moved to from previous
// goes on to the next multiple of 5 in the direction it moved (from 60: 61 gives
// 65, 59 and 57 give 55), so a keyboard's one step reaches the next multiple; an
// unmoved value goes to the nearest. The result is written back to the slider.
int snapMaxFps(int value, int previous);

// Texts of the two slider labels.
std::string playbackSpeedLabel(int speed);  // "Playback speed: %3dx"
std::string maxFpsLabel(int fps);           // "Max map FPS: %3dx"

// What to do with a sash move the user is making. The list's pane (tab width
// minus the sash position) may narrow freely but widen only until it is as wide
// as its contents need with a vertical scroll bar (need), or as wide as it
// already is (listWidth), whichever is more.
struct tSashMove {
  bool allow;                  // let the splitter take the proposed position
  std::optional<int> setSash;  // a position to set on the splitter now
  int lastSash;                // the position to remember for the next move
};
tSashMove sashMove(int tabWidth, int need, int listWidth, int proposed, int lastSash);

}  // namespace nTabMap
