#include "settings_port.h"

#include <chrono>
#include <string>
#include <thread>

#include "data_sources/data_source_serial.h"
#include "device/vexa.h"
#include "src/serial.h"

namespace nDialog {

tSettingsPort::~tSettingsPort() {
  wait();
  giveBack(0);
}

void tSettingsPort::start(std::shared_ptr<tDataSourceSerial> source) {
  m_source = std::move(source);
  if (!m_source || m_source->isReconnecting()) {
    m_state = tState::offline;
    return;
  }
  m_state = tState::waiting;
  m_lentBaud = (uint32_t)m_source->getBaudRate();
  tDataSourceSerial* s = m_source.get();
  m_borrow = std::async(std::launch::async, [s] { return s->borrow(); });
}

tSettingsPort::tState tSettingsPort::finish() {
  m_port = m_borrow.get();
  if (m_port)
    m_state = tState::borrowed;
  else
    m_state = m_source->isReconnecting() ? tState::offline : tState::busy;
  return m_state;
}

tSettingsPort::tState tSettingsPort::poll() {
  if (m_state == tState::waiting && m_borrow.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    return finish();
  return m_state;
}

tSettingsPort::tState tSettingsPort::wait() {
  if (m_state == tState::waiting) return finish();
  return m_state;
}

uint32_t tSettingsPort::sourceBaud() const { return m_source ? m_lentBaud : 0; }

void tSettingsPort::giveBack(uint32_t newBaud) {
  if (m_state != tState::borrowed) return;
  // A receiver unplugged and plugged back while the port was lent is still in configuration
  // mode: the port reopens at the rate it had, and the receiver hears the line.
  bool told = m_port->writeLine("AT+CONFIG=0");
  if (!told && m_port->reconnect()) told = m_port->writeLine("AT+CONFIG=0");
  // Still unplugged: it hears the line once it is back.
  if (!told) m_source->leaveConfigurationOnReconnect();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Also drops the receiver's answers to the lines a save wrote.
  m_port->flushInput();
  const uint32_t baud = newBaud ? newBaud : sourceBaud();
  m_port->changeBaud(baud);
  m_state = tState::returned;
  // Reconnection and the window title follow the receiver from now on.
  m_source->setBaudRate((long)baud);
  m_source->release();
}

bool tSettingsPort::doWithSlave(const std::function<void(tSerial*)>& action) {
  tSerial* serial = port();
  if (!serial) return false;
  serial->flushInput();
  serial->writeLine("AT+VEXA_TRANSPARENT_CONFIG");
  std::string line;
  if (serial->readLineWithin(line, 0) <= 0 || !tVexa::isReply(line, "AT+OK")) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  serial->flushInput();
  action(serial);
  serial->writeLine("AT+EXIT_TRANSPARENT");
  return true;
}

}  // namespace nDialog
