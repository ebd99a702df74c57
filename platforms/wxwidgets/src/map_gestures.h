// What the canvas's mouse handling asks of the map, so tests can record it.
#pragma once

namespace Tangram {
class Map;
}

class aMapGestures {
 public:
  // The canvas owns its target through a pointer to this base, so deleting it must reach the
  // derived class.
  virtual ~aMapGestures() = default;
  virtual void pan(float startX, float startY, float endX, float endY) = 0;
  virtual void fling(float x, float y, float velocityX, float velocityY) = 0;
  // The scale is a factor: two wheel notches arrive as 0.1 * 2 + 1.0 = 1.2, and 1.0 changes
  // nothing.
  virtual void pinch(float x, float y, float scale, float velocity) = 0;
  virtual void rotate(float x, float y, float radians) = 0;
  virtual float getTilt() = 0;
  virtual void setTilt(float radians) = 0;
  virtual int getViewportWidth() = 0;
  virtual int getViewportHeight() = 0;
};

// The gestures handed to a map.
class tMapGesturesOnMap : public aMapGestures {
 public:
  explicit tMapGesturesOnMap(Tangram::Map& map) : m_map(map) {}
  void pan(float startX, float startY, float endX, float endY) override;
  void fling(float x, float y, float velocityX, float velocityY) override;
  void pinch(float x, float y, float scale, float velocity) override;
  void rotate(float x, float y, float radians) override;
  float getTilt() override;
  void setTilt(float radians) override;
  int getViewportWidth() override;
  int getViewportHeight() override;

 private:
  // Borrowed, so the map must outlive this object: the canvas's destructor resets its gesture
  // target before its map.
  Tangram::Map& m_map;
};
