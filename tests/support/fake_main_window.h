#pragma once
// A main window without windows: registers itself for the core, hands out two event
// sinks as the terminal monitor (7000) and the terminal tab (6999), and holds the
// recording writer like the real one.
#include "core/main_window.h"
#include "core/window_ids.h"
#include "wx_test.h"

namespace nTest {

class tFakeMainWindow : public tMainWindowAccess {
 public:
  tFakeMainWindow() {
    ensureWx();
    nApp::setMainWindow(this);
  }
  ~tFakeMainWindow() override {
    nApp::setMainWindow(nullptr);
    setFileLog(nullptr);
  }
  void resetTitle() override { ++m_titleResets; }
  wxEvtHandler* findEventTarget(int id) override {
    if (id == ID_AT_MONITOR) return &m_monitor;
    if (id == ID_TAB_AT) return &m_tab;
    return nullptr;
  }
  void setDataSource(std::shared_ptr<tDataSourceBase> source) { m_dataSource = std::move(source); }

  tEventSink m_monitor;
  tEventSink m_tab;
  int m_titleResets = 0;
};

}  // namespace nTest
