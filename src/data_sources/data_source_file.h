// Plays a recording (*.vxl) back through the same path as live data, on a playback
// clock: one second of recording lasts 1000 / speed milliseconds, and every frame is
// stamped with the clock's epoch-based time.
#pragma once

#include <wx/event.h>
#include <wx/file.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

#include "data_sources/data_source_base.h"

// Playback stopped because the recording could not be opened or read (target the
// terminal tab, from where it travels up to the main frame; the string is the
// reason, the client data the source).
wxDECLARE_EVENT(wxMYEVT_PLAYBACK_FAILED, wxCommandEvent);

class tDataSourceFile : public tDataSourceBase {
 public:
  // Opens the file for reading and stays stopped until set running. Only a regular
  // file is opened, without waiting (a FIFO is refused). A speed that is not a finite
  // positive number plays in real time.
  tDataSourceFile(wxString path, double speed);
  ~tDataSourceFile() override;

  // The file is open; when not, openError() says why. Set running anyway, the source
  // stops at once with wxMYEVT_PLAYBACK_FAILED, never with the end-of-playback event.
  bool isOk() const { return m_file.IsOpened(); }
  const wxString& openError() const { return m_openError; }
  const wxString& path() const { return m_path; }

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
  void readFailed(const wxString& reason);

  int32_t m_lastTime = INT_MIN;
  wxFile m_file;
  std::atomic<double> m_speed{1.0};
  bool m_endReached = false;
  wxString m_path;
  wxString m_openError;
  wxString m_readError;  // set by the worker when reading failed, reported at the stop
  // clang-format off
  std::chrono::duration<int64_t> m_clock{0};  // whole seconds since the start of playback
  std::string m_readBuf;  // a block read from the file, handed out chunk by chunk
  // clang-format on
  size_t m_readAt = 0;
};
