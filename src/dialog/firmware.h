// The modal "Firmware updater" dialog: the user picks a KBF container and loads
// it; an update worker thread reads and checks it, borrows the serial source's
// port and runs the update engine (firmware_job), while the dialog shows its log
// lines and progress. It cannot be closed while an update runs.
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <memory>
#include <string>

class tDataSourceSerial;
class wxButton;
class wxFilePickerCtrl;
class wxGauge;
class wxTextCtrl;
class wxFileDirPickerEvent;
class wxGenericMessageDialog;

// One log text for the log control (string payload; id: the control's id).
wxDECLARE_EVENT(evtLOG, wxCommandEvent);

namespace nDialog {

class tFirmware : public wxDialog {
 public:
  enum tUpdateButtonState : uint8_t { idle = 0, updating = 1 };

  explicit tFirmware(wxWindow* parent);
  // Waits (bounded) for an update still running, after asking it to stop.
  ~tFirmware() override;

  // Formats like printf and queues the text, after a line break, to the log control.
  // Any thread.
  void logMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // GUI thread only.
  void setUpdateButtonState(tUpdateButtonState state);

  // For tests: the log text so far and whether an update runs.
  wxString logText() const;
  bool isUpdating() const;

 private:
  struct tJob;

  wxGauge* m_gauge;
  wxTextCtrl* m_log;
  wxFilePickerCtrl* m_picker;
  wxButton* m_load;
  wxButton* m_cancel;
  // What the worker thread shares with the dialog; outlives the dialog when it must.
  std::shared_ptr<tJob> m_job;
  uint32_t m_op = 7;
  // The last progress the run reported; the gauge shows it after a failure.
  int m_lastProgress = 0;
  // "Are you sure you want to cancel?" while it is up: the end of the run closes it.
  wxGenericMessageDialog* m_question = nullptr;

  void onFileChanged(wxFileDirPickerEvent& event);
  void onLoadKbf(wxCommandEvent& event);
  void onCancelKbf(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  void onLogEvent(wxCommandEvent& event);
  void onProgressEvent(wxThreadEvent& event);
  void onDoneEvent(wxThreadEvent& event);
  void closeQuestion();
  // Asks a running update to stop and waits for its worker to end; false when it did
  // not end in time.
  bool stopAndWait();
};

}  // namespace nDialog
