// The AT terminal: page 0 of the main window's book (window 6999). The user types a
// command that goes to the receiver through the live serial source; the monitor
// (window 7000) shows whatever the data sources queue to it, trimmed to about the
// newest 4500 lines once it passes 5000, and to the newest characters once it passes
// a million, whichever comes first. Also answers the end of a playback.
#pragma once

#include <wx/panel.h>

#include <string>

class wxComboBox;
class wxCommandEvent;
class wxTextCtrl;

class tTabAt : public wxPanel {
 public:
  explicit tTabAt(wxWindow* parent);

  // Sends prefix + command to the serial source (if any) and files it in the history.
  void onSend();
  void onRxDisplay(wxCommandEvent& event);
  void onRxClear(wxCommandEvent& event);
  void onMaxLength(wxCommandEvent& event);

  // Lines counted before trimming starts, and how many stay after a trim.
  static constexpr long s_lMaxLines = 5000;
  static constexpr long s_lKeepLines = 4500;
  // Characters dropped from the front when the control's own limit is reached.
  static constexpr long s_lMaxLengthCut = 1000;
  // Characters the monitor may hold (lines without line feeds are never counted as
  // many lines), and about how many stay after a cut.
  static constexpr long s_lMaxChars = 1000000;
  static constexpr long s_lKeepChars = 900000;

  // The first line that stays when the monitor counts lineCount lines (the last,
  // unfinished one included); 0 when nothing is trimmed.
  static long firstKeptLine(long lineCount);
  // Where the kept text starts when length characters are shown and incoming arrive
  // (incoming at most s_lKeepChars); 0 when nothing is cut.
  static long firstKeptChar(long length, long incoming);
  // The bytes sent for a typed line: UTF-8; empty when the text cannot be converted.
  static std::string toWire(const wxString& text);

  wxTextCtrl* getPrefix() const { return m_prefix; }
  wxComboBox* getCommand() const { return m_command; }
  wxTextCtrl* getMonitor() const { return m_monitor; }

 private:
  void onPlaybackEnd(wxCommandEvent& event);
  // The prefix field as wide as its text.
  void fitPrefix();

  wxTextCtrl* m_prefix = nullptr;
  wxComboBox* m_command = nullptr;
  wxTextCtrl* m_monitor = nullptr;
};
