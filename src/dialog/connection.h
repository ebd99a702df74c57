// The connection dialog: one page listing the machine's serial ports, each probed in
// the background for a Vexa receiver (its baud rate, serial number and device).
// Selecting a row fills the caller's result; OK or a double click ends the dialog.
// The schedule, the rows and the names live in port_list; these are the windows.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/serial_detector.h"
#include "dialog/port_list.h"
#include "safe_thread.h"

namespace nDialog {

class tPanelSerial;

class tConnection : public wxDialog {
 public:
  // What the caller connects to. This dialog fills the serial fields only.
  struct tResult {
    int type = 0;  // 0 serial port, 1 broker
    std::string portName;
    int baud = 0;
    std::string brokerAddress;
    uint32_t brokerPort = 0;
    uint32_t brokerKeepAlive = 0;
    std::string brokerUser;
    std::string brokerPassword;
    std::vector<std::string> brokerTopics;
    bool brokerWebSocket = false;
    bool brokerTls = false;
  };

  // The caller shows it modally; result is kept by reference for the dialog's life.
  tConnection(wxWindow* parent, tResult& result);
  ~tConnection() override;

  // A serial port was chosen: type 0, the port (UTF-8) and its rate; remembers the
  // serial page as the last one used.
  void setResultSerial(const wxString& portName, int baud);
  void onPortSelectionCancel(wxCommandEvent& event);

  tPanelSerial* getPanelSerial() const { return panelSerial; }
  // The caller's record (tests fill fields the page never sets).
  tResult& getResult() { return *result; }

  // The configuration key of the last page used.
  static constexpr const char* s_szLastTabKey = "norvikApp/connection/lastTab";

 private:
  tResult* result;
  tPanelSerial* panelSerial;
};

class tPanelSerial : public wxPanel {
 public:
  tPanelSerial(wxWindow* parent, wxCheckBox* showAll);
  // Stops the tick, tells a probe that is still running to stop and waits for it to end
  // (its port closed), which takes one short read.
  ~tPanelSerial() override;

  void onPortSelectionConfirm(wxListEvent& event);
  void onPortSelectionChange(wxListEvent& event);
  void onProgressTimer(wxTimerEvent& event);
  void updatePortList();
  void addColumn(int column, const wxString& title, int width);

  wxListCtrl* getList() const { return list; }
  // The line under the list that says when a whole probe round found no receiver.
  wxStaticText* getStatus() const { return status; }
  const tPortSchedule& getSchedule() const { return schedule; }

 private:
  // Probe results and list refreshes both arrive as thread events, told apart by id.
  enum : int { kRefreshEvent = 1, kProbeResultEvent = 2 };
  void onThreadEvent(wxThreadEvent& event);
  void startProbe(size_t index, const tSerialDef& record);
  wxWindow* okButton() const;
  // OK and the caller's result follow the selected row.
  void showSelection();

  wxGauge* gauge = nullptr;
  wxListCtrl* list = nullptr;
  wxStaticText* status = nullptr;
  wxCheckBox* showAll;
  wxTimer timer;
  tPortSchedule schedule;
  std::unique_ptr<tSafeThread> probeThread;
  tSerialDetector detector;
  // Raised once, when the page goes.
  tStopSignal probeStop;
};

}  // namespace nDialog
