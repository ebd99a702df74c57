// The live data source of a receiver on a serial port: a start-up exchange with the
// receiver on every start, reading in chunks for the "Serial" framer, reconnecting an
// unplugged receiver, a queue of lines to send, and lending the port to the dialogs.
#pragma once

#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <queue>
#include <string>

#include "data_source_base.h"
#include "safe_thread.h"
#include "src/serial.h"

class tDataSourceSerial : public tDataSourceBase {
 public:
  // Opens the port (200 ms read time-out); a missing port throws the serial library's error.
  // Runs at once when the port opened, else logs and stays stopped.
  tDataSourceSerial(const std::string& portName, long baudRate);
  ~tDataSourceSerial() override;

  const std::string& getPortName() const { return m_portName; }
  // The rate the port runs at: the one it was connected at, or the last one a dialog
  // moved it to with setBaudRate. Reconnecting and the window title use it.
  long getBaudRate() const { return m_baudRate; }
  // The receiver now runs at baudRate (a saved setting changed it); any thread.
  void setBaudRate(long baudRate) { m_baudRate = baudRate; }

  // Queues a line (without its line end) for the receiver; any thread.
  void sendMessage(std::string line);
  // The oldest queued line, removed; empty when nothing is queued.
  std::string getMessage();

  // The port closed while lent to a dialog that had the receiver in configuration mode, and the
  // dialog could not tell it to leave: once the port opens again the source tells it ("AT+CONFIG=0"
  // three times at the configuration rate) before it reads on at its rate. Any thread.
  void leaveConfigurationOnReconnect() { m_leaveConfigOnReconnect = true; }

  // Lends the port to a dialog: pauses the worker and returns once it no longer touches
  // the port. Null while reconnecting, or when a running start-up exchange does not end in time.
  tSerial* borrow();
  // Gives the port back: the worker runs again (no start-up exchange).
  void release();

  // For tests and the status display: the start-up exchange of the current run has finished.
  bool isReady() const { return m_ready; }
  bool isReconnecting() const { return m_reconnecting; }

  static constexpr int kReadTimeoutMs = 200;
  static constexpr unsigned kChunk = 400;
  // How long borrow waits for a running start-up exchange, and for the worker to let go.
  static constexpr std::chrono::milliseconds kBorrowWaitForStartup{8000};
  static constexpr std::chrono::milliseconds kBorrowWaitForWorker{1000};

 protected:
  void onStart() override;
  void onNeedMoreData() override;
  void onLoop() override;

 private:
  std::string m_portName;
  std::atomic<long> m_baudRate;
  std::queue<std::string> m_outgoing;
  std::mutex m_outgoingMutex;
  tSerial m_serial;
  std::atomic<bool> m_reconnecting{false};
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_leaveConfigOnReconnect{false};
  // Start-up exchanges begun or due: counted from the start of onStart, so a restart that
  // still waits for the previous exchange never shows as none.
  std::atomic<int> m_exchangesDue{0};
  std::atomic<uint64_t> m_passes{0};  // running passes of the worker, counted in onLoop
  std::chrono::system_clock::time_point m_lastDot{};
  std::unique_ptr<::tSafeThread> m_startupThread;  // qualified: the base hides its own thread base
  // Held by the worker whenever it touches the port; borrow takes it to know the worker let go.
  std::mutex m_portMutex;

  void startupExchange();
  // On the worker, with the port just reopened.
  void leaveConfiguration();
  void joinStartupThread();
};
