// A one-way "stop now" flag that waiting threads can sleep on: a wait ends at once
// when the flag is raised, so a thread told to quit never sits out a long pause.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class tStopSignal {
 public:
  void raise() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_raised = true;
    }
    m_cv.notify_all();
  }
  bool raised() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raised;
  }
  // Sleeps up to duration; true when the time ran out, false when the flag was (or got) raised.
  bool sleepFor(std::chrono::milliseconds duration) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_cv.wait_for(lock, duration, [this] { return m_raised; });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  bool m_raised = false;
};
