// Recording writer: appends everything a data source received to a recording
// file (*.vxl), framed by a start and a stop marker line, and flushes the file
// once a second on a thread of its own.
//
// A write that fails (a full disk) or a file that was removed ends the recording:
// the file is cut back to the end of the last whole piece, gets its stop marker when
// there is room for it, and is closed; wxMYEVT_RECORDING_FAILED then is queued to
// the handler given at construction, with the writer's serial number as its extra
// long and the text for the user as its string. The end of the recording (stop, or
// the destructor) checks for a removed file as well.
#pragma once

#include <wx/event.h>
#include <wx/file.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "safe_thread.h"

wxDECLARE_EVENT(wxMYEVT_RECORDING_FAILED, wxCommandEvent);

class tFileLog final : public tSafeThread {
 public:
  // Opens the file for appending (created when missing); only a regular file is
  // taken, and the open never waits (a FIFO is refused). When it opened, writes the
  // start marker and one CR LF and starts the flush thread. A failure later on is
  // queued to notify (which must outlive the writer), when given.
  explicit tFileLog(const wxString& path, wxEvtHandler* notify = nullptr);
  // Ends the recording as stop does; a file lost at the end is only logged.
  ~tFileLog() override;

  // Ends the flush thread, then, when the file is still there, writes CR LF and the
  // stop marker and closes the file. False when the file was found removed now: the
  // caller is told by the result and userText, notify is not. Call from the owner's
  // thread; later calls and writes do nothing.
  bool stop();

  // Open and recording: false when the file did not open and after a failure.
  bool isOk() const;
  // Appends all bytes under the lock, as one piece: it is in the file whole or not at
  // all. False when the writer is not recording or the write failed.
  bool write(const std::string& bytes);
  // The flush thread's body: flushes about once a second until asked to end, and
  // notices when the file was unlinked.
  void* workerFn();

  // Why the file did not open or the recording ended early (the system's error
  // text, or what was wrong with the file); empty while it records.
  wxString failure() const;
  // What the user is told of a recording that ended early: the failure event's text.
  wxString userText() const;
  // Tells this writer's failure event from an earlier writer's.
  long serial() const { return m_serial; }
  const wxString& path() const { return m_path; }

  // The marker block for a local time: CR LF, the marker text, CR LF.
  static std::string formatMarker(bool start, const struct tm& local);

 private:
  bool writeLocked(const char* data, size_t size);
  // Ends the recording after a failure; called under the lock, once.
  void failLocked(const wxString& reason, bool fileGone);
  // Writes into an unlinked file succeed and vanish with it at the close.
  bool fileRemovedLocked() const;
  wxString userTextLocked() const;
  std::string markerNow(bool start) const;

  wxFile m_file;
  mutable std::mutex m_lock;
  uint8_t m_ticks = 0;
  bool m_threadStarted = false;
  std::atomic<bool> m_recording{false};
  // The file's size when it was opened, and at the end of the last whole piece.
  uint64_t m_opened = 0;
  uint64_t m_committed = 0;
  wxString m_path;
  wxString m_failure;
  bool m_fileGone = false;
  // Null while the constructor itself writes: its failure is isOk's.
  wxEvtHandler* m_pNotify = nullptr;
  long m_serial = 0;
};
