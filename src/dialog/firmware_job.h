// The firmware update apart from its window: the loan of the serial source's port,
// the checks of the picked file, and the update engine bound to the borrowed port.
// Runs on the update's worker thread and reports through aFirmwareReport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class tDataSourceSerial;
class tSerial;

namespace nDialog {

// A loan of the serial source's port for the lifetime of the object. Move-only: the
// port is unlocked and given back exactly once.
class tBorrowedSerial {
 public:
  static constexpr uint16_t kLoanReadTimeoutMs = 10;

  // Pauses the source's worker and takes its port, with reads of kLoanReadTimeoutMs so
  // that the engine hears a cancel between them; throws std::runtime_error
  // "Device is offline" when there is no source or it lends no port (reconnecting).
  explicit tBorrowedSerial(std::shared_ptr<tDataSourceSerial> source);
  // Writes "AT+LOCK=0" and "AT+CONFIG=0" at 115200 (the rate of the bootloader and of
  // configuration mode, whatever the run left the port at), waits 100 ms, sets the
  // port's rate of the borrow again, drops unread input and lets the source's worker
  // run again with its own read time-out.
  ~tBorrowedSerial();
  tBorrowedSerial(tBorrowedSerial&& other) noexcept;
  tBorrowedSerial& operator=(tBorrowedSerial&&) = delete;
  tBorrowedSerial(const tBorrowedSerial&) = delete;
  tBorrowedSerial& operator=(const tBorrowedSerial&) = delete;

  tSerial* get() const { return m_serial; }

  // The loan, or nothing when it could not be had.
  static std::optional<tBorrowedSerial> obtain(std::shared_ptr<tDataSourceSerial> source);

 private:
  std::shared_ptr<tDataSourceSerial> m_source;
  tSerial* m_serial = nullptr;
  uint32_t m_baud = 0;
  uint16_t m_readTimeoutMs = 0;  // the source's, given back with the port
};

// What the update tells its window; called on the worker thread.
class aFirmwareReport {
 public:
  virtual ~aFirmwareReport() = default;
  // One log entry (the window puts it on a line of its own).
  virtual void log(const std::string& text) = 0;
  // The file is being read: the gauge shows activity.
  virtual void pulse() = 0;
  virtual void progress(uint8_t percent) = 0;
  // The user asked to stop; read after every step of the engine.
  virtual bool cancelRequested() = 0;
};

// Checks a container in memory before anything is sent (updaterCheckImage): its
// header, blocks, parts and what the run would leave out. False with the "ERR: " line
// to show in why; notes (blocks no component takes) go to notes when given.
bool checkFirmwareImage(const std::vector<uint8_t>& image, std::string& why, std::vector<std::string>* notes = nullptr);

// Largest firmware file read: containers are a few MB.
constexpr uint64_t kMaxFirmwareFileBytes = 64ull << 20;

class tFirmwareWorker {
 public:
  explicit tFirmwareWorker(aFirmwareReport& report) : m_report(report) {}

  // 6 quick update (changed components only), 7 full update.
  void setOp(uint32_t op) { m_op = op; }
  uint32_t op() const { return m_op; }

  // The whole run: reads and checks the file, borrows the port from source, runs the
  // engine and gives the port back; logs each step and the result. True on success.
  // The source is held only while its port is lent.
  bool workerKbf(const std::string& path, std::weak_ptr<tDataSourceSerial> source);
  // Reads a regular file of at most kMaxFirmwareFileBytes in pieces, stopping at a
  // cancel; false with the lines logged.
  bool readFirmwareFile(const std::string& path, std::vector<uint8_t>& image);
  // Runs the engine over the loan; true when it finished.
  bool update(const std::vector<uint8_t>& image, tBorrowedSerial& loan);

 private:
  aFirmwareReport& m_report;
  uint32_t m_op = 7;
  // Clock reads since the port was last used: the engine's fixed waits spin on the clock.
  uint32_t m_idleClockReads = 0;
  int m_lastProgress = -1;
  // Bytes the engine wrote and the port has not had yet. The engine hands them over one
  // by one; they go out together before its next read, clock read or close, so that a
  // part costs one write instead of one per byte.
  std::vector<uint8_t> m_unsent;
  tSerial* m_port = nullptr;
  // A write to the port failed: nothing more is written and the run ends.
  bool m_writeFailed = false;
  // Since when every reopen of the closed port failed (zero: the port is open), and
  // whether that lasted longer than a receiver takes to come back after its reset:
  // the receiver is lost and the run ends.
  std::chrono::steady_clock::time_point m_closedSince{};
  bool m_portLost = false;

  void flushWrites();

  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The engine's callbacks; user is the worker and loan pair.
  static void onUpdaterReopen(void* user);
  static void onUpdaterClose(void* user);
  static void onUpdaterWrite(uint8_t byte, void* user);
  static void onUpdaterSetBaud(uint32_t baud, void* user);
  static bool onUpdaterRead(uint8_t* byte, void* user);
  static uint64_t onUpdaterGetTime(void* user);
  static void onUpdaterLog(const char* text, void* user);
  static void onUpdaterProgress(uint8_t percent, void* user);
  static bool onUpdaterCancel(void* user);
};

}  // namespace nDialog
