#pragma once
// Helpers of the list and connection GUI tests: the port names the connection
// dialog sees, and mouse input to a list control's rows as the toolkit delivers
// it, without moving the display's pointer (GUI tests share one display when they
// run in parallel).
#include <wx/listctrl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dialog/port_list.h"

namespace nGuiTest {

// Ports the dialog sees; changeable while it runs.
class tPorts {
 public:
  explicit tPorts(std::vector<std::string> names) : m_names(std::move(names)) {
    nDialog::setPortNameQuery([this] {
      ++m_queries;
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_names;
    });
  }
  ~tPorts() { nDialog::setPortNameQuery(nullptr); }
  void set(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names = std::move(names);
  }
  int queries() const { return m_queries; }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_names;
  std::atomic<int> m_queries{0};
};

// The generic list draws its rows in a child window, which gets the mouse.
inline wxWindow* rowWindow(wxListCtrl& list) {
#if defined(__WXMSW__)
  return &list;
#else
  return list.GetTargetWindow();
#endif
}

inline void sendMouse(wxListCtrl& list, long row, wxEventType type) {
  wxRect rect;
  list.GetItemRect(row, rect);
  wxWindow* target = rowWindow(list);
  wxMouseEvent event(type);
  event.SetPosition(target->ScreenToClient(list.ClientToScreen(rect.GetPosition() + wxPoint(20, rect.height / 2))));
  event.SetEventObject(target);
  event.m_leftDown = type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK;
  target->GetEventHandler()->ProcessEvent(event);
}

inline void hoverRow(wxListCtrl& list, long row) { sendMouse(list, row, wxEVT_MOTION); }
inline void clickRow(wxListCtrl& list, long row) {
  sendMouse(list, row, wxEVT_LEFT_DOWN);
  sendMouse(list, row, wxEVT_LEFT_UP);
}
inline void doubleClickRow(wxListCtrl& list, long row) {
  clickRow(list, row);
  sendMouse(list, row, wxEVT_LEFT_DCLICK);
  sendMouse(list, row, wxEVT_LEFT_UP);
}

}  // namespace nGuiTest
