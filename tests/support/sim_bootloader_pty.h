#pragma once
// A tSimBootloader on the far side of a pseudo-terminal, served by its own
// thread; the application opens path() like a serial port.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pty_pair.h"
#include "sim_bootloader.h"

namespace nTest {

class tSimBootloaderPty {
 public:
  tSimBootloaderPty();
  ~tSimBootloaderPty();
  tSimBootloaderPty(const tSimBootloaderPty&) = delete;
  tSimBootloaderPty& operator=(const tSimBootloaderPty&) = delete;

  tSimBootloader& sim() { return m_sim; }
  const std::string& path() const { return m_pty.path(); }
  uint32_t baud() const { return m_pty.baud(); }

 private:
  void loop();

  const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  tPtyPair m_pty;
  tSimBootloader m_sim;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace nTest
