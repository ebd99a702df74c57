#pragma once
// The updater's callbacks wired straight to a tSimBootloader, on a virtual
// clock: a read that finds nothing moves the clock 1 ms, every clock query a
// few microseconds, so the engine's time-outs and fixed waits pass at once.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim_bootloader.h"
#include "updater_lib.h"

namespace nTest {

class tSimLink {
 public:
  tSimLink();
  tSimLink(const tSimLink&) = delete;
  tSimLink& operator=(const tSimLink&) = delete;

  // Callbacks with pUserData = this; cbReadFile left null (give the image to updater).
  const _tUpdaterCallbacks* callbacks() const { return &m_callbacks; }
  _tUpdaterCallbacks& editCallbacks() { return m_callbacks; }

  // Runs updater(op, ...) with cancelWhen (may be empty) asked after every step.
  bool run(uint32_t op, const std::vector<uint8_t>& image, bool verbose = true,
           std::function<bool(tSimLink&)> cancelWhen = {});

  bool hasLog(const std::string& text) const;  // a log line equal to text
  bool hasLogStartingWith(const std::string& prefix) const;

  tSimBootloader m_sim;
  uint64_t m_us = 1000000;  // virtual clock
  bool m_open = true;
  std::vector<std::string> m_log;
  std::vector<uint8_t> m_progress;
  std::vector<uint32_t> m_bauds;
  std::vector<uint8_t> m_written;
  int m_closes = 0;
  int m_reopens = 0;
  uint64_t m_steps = 0;  // cancel queries, one per engine step

 private:
  static void cbReopen(void* u);
  static void cbClose(void* u);
  static void cbWrite(uint8_t b, void* u);
  static bool cbRead(uint8_t* b, void* u);
  static void cbSetBaud(uint32_t baud, void* u);
  static uint64_t cbGetMs(void* u);
  static void cbLog(const char* text, void* u);
  static void cbProgress(uint8_t p, void* u);
  static bool cbCancel(void* u);

  _tUpdaterCallbacks m_callbacks;
  std::function<bool(tSimLink&)> m_cancelWhen;
};

}  // namespace nTest
