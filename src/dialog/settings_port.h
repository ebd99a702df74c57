// The settings dialog's hold on the serial source's port: a borrow that runs in the
// background (it may wait seconds for the source's start-up exchange, and the window
// must not freeze meanwhile), and the give-back that takes the receiver out of
// configuration mode and moves the port to the receiver's new rate.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

class tDataSourceSerial;
class tSerial;

namespace nDialog {

class tSettingsPort {
 public:
  enum class tState {
    none,      // nothing asked yet
    waiting,   // the borrow is under way
    borrowed,  // port() is ours until giveBack
    offline,   // no serial source, or it is reconnecting
    busy,      // the source did not let go of its port in time
    returned,  // given back
  };

  tSettingsPort() = default;
  // Waits for a borrow still under way; a port nobody gave back goes back as by giveBack(0).
  ~tSettingsPort();
  tSettingsPort(const tSettingsPort&) = delete;
  tSettingsPort& operator=(const tSettingsPort&) = delete;

  // Starts the borrow; a null source is offline at once.
  void start(std::shared_ptr<tDataSourceSerial> source);
  // The state now; once the borrow has ended, its result. Does not block.
  tState poll();
  // Blocks until the borrow has ended; its result.
  tState wait();

  tSerial* port() const { return m_state == tState::borrowed ? m_port : nullptr; }
  // The rate the source's port ran at when it was lent; 0 without a source.
  uint32_t sourceBaud() const;

  // Writes "AT+CONFIG=0" (again after reopening a port found closed; a port that stays closed
  // leaves it to the source's reconnect), waits 100 ms, drops
  // unread input, moves the port to the rate the receiver runs at from now on, newBaud (0:
  // the rate the port had when it was lent), tells the source that rate and gives the port
  // back. Only while borrowed.
  void giveBack(uint32_t newBaud);

  // Runs action on the port while the receiver is in its transparent configuration
  // mode: false when the receiver does not answer "AT+OK" to the request.
  bool doWithSlave(const std::function<void(tSerial*)>& action);

 private:
  std::shared_ptr<tDataSourceSerial> m_source;
  std::future<tSerial*> m_borrow;
  tSerial* m_port = nullptr;
  tState m_state = tState::none;
  uint32_t m_lentBaud = 0;

  tState finish();
};

}  // namespace nDialog
