/*
 * Runs the updater against the bootloader model in one thread through callbacks, recording what it
 * writes, logs and reports. Time is simulated: m_us moves only when the updater reads or asks for
 * the time, so timeouts pass without real waiting.
 */
#include "sim_link.h"

namespace nTest {

tSimLink::tSimLink() : m_sim([this] { return m_us / 1000; }) {
  m_callbacks =
      _tUpdaterCallbacks{cbReopen, cbClose, cbWrite, cbRead, cbSetBaud, cbGetMs, cbLog, cbProgress, nullptr, this};
}

bool tSimLink::run(uint32_t op, const std::vector<uint8_t>& image, bool verbose,
                   std::function<bool(tSimLink&)> cancelWhen) {
  m_cancelWhen = std::move(cancelWhen);
  // An empty image goes in as a null pointer with size 0.
  return updater(op, image.empty() ? nullptr : image.data(), (uint32_t)image.size(), verbose, true, &m_callbacks,
                 cbCancel);
}

bool tSimLink::hasLog(const std::string& text) const {
  for (const auto& l : m_log)
    if (l == text) return true;
  return false;
}

bool tSimLink::hasLogStartingWith(const std::string& prefix) const {
  for (const auto& l : m_log)
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

void tSimLink::cbReopen(void* u) {
  auto* l = (tSimLink*)u;
  l->m_open = true;
  ++l->m_reopens;
}

void tSimLink::cbClose(void* u) {
  auto* l = (tSimLink*)u;
  l->m_open = false;
  ++l->m_closes;
}

void tSimLink::cbWrite(uint8_t b, void* u) {
  auto* l = (tSimLink*)u;
  l->m_written.push_back(b);
  // Bytes written while the port is closed are recorded but do not reach the model.
  if (l->m_open) l->m_sim.receive(&b, 1);
}

bool tSimLink::cbRead(uint8_t* b, void* u) {
  auto* l = (tSimLink*)u;
  if (l->m_open && l->m_sim.popOutput(*b)) {
    l->m_us += 10;  // about one byte time at 921600 baud
    return true;
  }
  // An empty read costs 1 ms, so a 500 ms wait ends after about 500 of them.
  l->m_us += 1000;
  return false;
}

void tSimLink::cbSetBaud(uint32_t baud, void* u) { ((tSimLink*)u)->m_bauds.push_back(baud); }

uint64_t tSimLink::cbGetMs(void* u) {
  auto* l = (tSimLink*)u;
  // Lets a loop that only watches the clock end too: 200 calls make 1 ms.
  l->m_us += 5;
  return l->m_us / 1000;
}

void tSimLink::cbLog(const char* text, void* u) { ((tSimLink*)u)->m_log.emplace_back(text); }

void tSimLink::cbProgress(uint8_t p, void* u) { ((tSimLink*)u)->m_progress.push_back(p); }

bool tSimLink::cbCancel(void* u) {
  auto* l = (tSimLink*)u;
  // Counts each cancel check, so m_cancelWhen can stop the run at a chosen step; without one the
  // run is not cancelled.
  ++l->m_steps;
  return l->m_cancelWhen && l->m_cancelWhen(*l);
}

}  // namespace nTest
