#pragma once
// A data source for tests: its input is whatever the test queued, and it records
// which hooks ran, in order, with what the terminal had received by then.
#include <deque>
#include <stdexcept>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_events.h"
#include "data_sources/data_source_base.h"
#include "wx_test.h"

class tScriptedSource : public tDataSourceBase {
 public:
  explicit tScriptedSource(nTest::tEventSink* monitor = nullptr, std::string channel = "Serial")
      : m_monitor(monitor), m_channel(std::move(channel)) {}
  ~tScriptedSource() override { quit(); }

  void feed(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.push_back(bytes);
  }
  // Every fed byte handed on and cut by the framer: the worker has asked for more since.
  bool inputUsed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_input.empty() && m_drained;
  }
  std::vector<std::string> hooks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hooks;
  }
  size_t countHook(const std::string& name) {
    size_t n = 0;
    for (auto& h : hooks()) n += h.rfind(name, 0) == 0;
    return n;
  }
  std::vector<tProtoFrame> validFrames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
  }
  // Stamp handed out for every valid frame; zero: the base's current time.
  void setStamp(tPlaneTime t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stamp = t;
  }
  void throwOnNeedMoreData() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_throw = true;
  }

  using tDataSourceBase::addPendingToRx;
  using tDataSourceBase::sendPendingToRx;

 protected:
  void onNeedMoreData() override {
    std::string bytes;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_throw) throw std::runtime_error("input gone");
      if (m_input.empty()) {
        m_drained = true;
        if (m_hooks.empty() || m_hooks.back() != "need") m_hooks.push_back("need");
      } else {
        bytes = std::move(m_input.front());
        m_input.pop_front();
        m_drained = false;
      }
    }
    if (bytes.empty())
      wxMilliSleep(1);
    else
      postForProcessing(m_channel, bytes);
  }
  void onStart() override { record("start"); }
  // clang-format off
  void onStop() override {
    record("stop:" + (m_monitor ? m_monitor->joinedText(evtRX_DISPLAY) : std::string()));
  }
  // clang-format on
  tPlaneTime onValidFrame(const tProtoFrame& frame) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(frame);
    return m_stamp == tPlaneTime() ? tDataSourceBase::onValidFrame(frame) : m_stamp;
  }

 private:
  void record(const std::string& hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hooks.push_back(hook);
  }

  nTest::tEventSink* m_monitor;
  std::string m_channel;
  std::mutex m_mutex;
  std::deque<std::string> m_input;
  std::vector<std::string> m_hooks;
  std::vector<tProtoFrame> m_frames;
  tPlaneTime m_stamp{};
  bool m_throw = false;
  bool m_drained = true;
};
