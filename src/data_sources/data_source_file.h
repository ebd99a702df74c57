// Plays a recording (*.vxl) back through the same path as live data, on a playback
// clock: one second of recording lasts 1000 / speed milliseconds, and every frame is
// stamped with the clock's epoch-based time.
#pragma once

#include <wx/file.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

#include "data_sources/data_source_base.h"

class tDataSourceFile : public tDataSourceBase {
 public:
  // Opens the file for reading and stays stopped until set running. A speed that is
  // not a finite positive number plays in real time.
  tDataSourceFile(wxString path, double speed);
  ~tDataSourceFile() override;

  // Takes effect at the next frame; a speed that is not a finite positive number is ignored.
  void setPlaybackSpeed(double speed);
  double getPlaybackSpeed() const { return m_speed.load(); }

  // Bytes read from the file per chunk.
  static constexpr size_t s_uChunkSize = 400;
  static constexpr size_t s_uReadBlock = 64 * 1024;
  static constexpr const char* s_szChannel = "File";

 protected:
  void onNeedMoreData() override;
  void onStop() override;
  tPlaneTime onValidFrame(const tProtoFrame& frame) override;

 private:
  static bool isUsableSpeed(double speed);
  void endOfFile();

  int32_t m_lastTime = INT_MIN;
  wxFile m_file;
  std::atomic<double> m_speed{1.0};
  bool m_endReached = false;
  // clang-format off
  std::chrono::duration<int64_t> m_clock{0};  // whole seconds since the start of playback
  std::string m_readBuf;  // a block read from the file, handed out chunk by chunk
  // clang-format on
  size_t m_readAt = 0;
};
