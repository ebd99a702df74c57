#pragma once
// Helpers for the dialogs' window tests under a (virtual) display: the event loop
// pumped until something holds, controls found by label, message boxes answered
// and recorded, and screenshots.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_main_window.h"

namespace nDialog {
class tFirmware;
}

namespace nTest {

// Runs the toolkit's events (timers, queued events, repaints) until pred holds or the
// time is up; returns pred().
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);
void pumpFor(std::chrono::milliseconds time);

// The first child (at any depth) of parent that is a T, optionally with a label.
template <class T>
T* findChild(wxWindow* parent, const wxString& label = wxString()) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* t = dynamic_cast<T*>(child))
      if (label.empty() || child->GetLabel() == label) return t;
    if (T* deeper = findChild<T>(child, label)) return deeper;
  }
  return nullptr;
}

// Sends a click to a button as the toolkit would.
void click(wxButton* button);

// Destroys a top-level window the toolkit's way and lets the deletion happen.
struct tDestroyWindow {
  void operator()(wxWindow* window) const;
};
template <class T>
using tWindowPtr = std::unique_ptr<T, tDestroyWindow>;

// A shown parent frame, and a main window without windows that hands out the
// data source a test installs.
class tDialogFixture : public ::testing::Test {
 protected:
  tFakeMainWindow window;
  wxFrame* frame = nullptr;
  void SetUp() override;
  void TearDown() override;
};

// In the firmware dialog: picks path as its picker reports a choice, then presses Load.
void pickAndLoad(nDialog::tFirmware& dialog, const std::string& path);
// Pumps until the firmware dialog is idle again (no worker, Cancel off); each runs on
// every round. False when the time ran out.
bool waitFirmwareIdle(nDialog::tFirmware& dialog, std::chrono::milliseconds limit,
                      const std::function<void()>& each = nullptr);

// Starts the toolkit with its GUI for a program without the application's own
// object, logging to the terminal; false without a display.
bool startGuiToolkit(int& argc, char** argv);

// Answers every message box in its lifetime and records what each said.
class tMessageBoxes {
 public:
  struct tShown {
    std::string message, caption;
    long style;
  };
  // answer: what each box returns, given its text.
  explicit tMessageBoxes(std::function<int(const tShown&)> answer = nullptr);
  ~tMessageBoxes();
  std::vector<tShown> shown;

 private:
  std::function<int(const tShown&)> m_answer;
};

// Answers every file dialog in its lifetime with the next path (empty: cancelled)
// and records each dialog's message, folder, file name, wildcard, style and name.
class tFileDialogs {
 public:
  struct tShown {
    std::string message, directory, filename, wildcard, name;
    long style;
  };
  tFileDialogs();
  ~tFileDialogs();
  std::vector<std::string> paths;  // answered front first
  std::vector<tShown> shown;
};

// How long the GUI thread was kept from its events while it lives: a thread of its own
// queues one call at a time, a few ms after the last ran, and notes how late each ran.
// The events must be pumped (pumpUntil, pumpFor) for the calls to run.
class tBlockMeter {
 public:
  tBlockMeter();
  ~tBlockMeter();
  tBlockMeter(const tBlockMeter&) = delete;
  tBlockMeter& operator=(const tBlockMeter&) = delete;
  // The longest wait of a call so far, one still waiting included.
  std::chrono::milliseconds longest() const;

 private:
  struct tState;
  std::shared_ptr<tState> m_state;
  std::thread m_thread;
};

// Saves what the screen shows of window as a PNG in the build folder; returns the path.
std::string screenshot(wxWindow* window, const std::string& name);

}  // namespace nTest
