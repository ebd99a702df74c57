// The serial-port object of the class-based code: CR LF line I/O, reconnect and
// baud change over the serial library, with every library error turned into a
// return value (and the port closed). Embeds a _tSerialPort for the plain modules.
#pragma once

#include "serial/cxx_serial.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/serial.h"

class tStopSignal;

class tSerial {
 public:
  // Opens name at baud (8N1, no flow control, timeoutMs on each read and write call) and raises DTR.
  // A missing or refused port (also one another tSerial holds) throws the library's error;
  // an empty name leaves a closed, usable object and logs an error.
  tSerial(const std::string& name, int baud, uint16_t timeoutMs);
  ~tSerial();
  tSerial(const tSerial&) = delete;
  tSerial& operator=(const tSerial&) = delete;

  void close();
  bool isOpen();
  // Bytes read, 0 on time-out, -1 when closed or on an error.
  int read(char* buffer, unsigned count);
  // True when a byte was stored.
  bool readByte(uint8_t* byte);
  bool readByte(char* byte);
  // One line without its CR LF (see the trimming rule in the source): its length,
  // 0 on time-out or an empty line, -1 when closed or on an error.
  int readLine(std::string& line, int timeLimitMs);
  // One line whose CR LF comes before the deadline, trimmed as readLine trims, for a reader
  // whose port may send anything: read a byte per call, asking the clock and the stop between
  // calls, so that bytes without line ends hold it no longer than silence would. Its length;
  // 0 when no line with text ended in time or when told to stop (a part line is dropped; empty
  // lines are skipped), -1 when closed or on an error. Of a line longer than readLine takes only
  // its tail is kept: a receiver that streams binary frames ends such a line with its reply.
  int readLineBefore(std::string& line, std::chrono::steady_clock::time_point deadline,
                     const tStopSignal* stop = nullptr);
  // readLine's limit, bounded as readLineBefore is: a line whose CR LF comes within limitMs, or
  // within one read time-out when that is longer (readLine's first call waits that long). An
  // empty line returns 0 at once, as readLine's does.
  int readLineWithin(std::string& line, int limitMs, const tStopSignal* stop = nullptr);
  bool write(const uint8_t* data, size_t count);
  bool write(const char* data, size_t count);
  bool write(const std::vector<uint8_t>& data);
  // Writes line + "\r\n".
  bool writeLine(std::string line);
  void flushInput();
  void flushOutput();
  void flush();
  // Waits for what was written to leave at the old rate, as long as its bytes need plus a
  // margin, drops (and logs) what is still queued then, and reconfigures an open port; a
  // closed one uses the rate when it opens again.
  void changeBaud(unsigned baud);
  // 0 after a library error.
  unsigned getBaud();
  // The longest one read call waits for a byte (writes keep theirs); 0 after a library error.
  void setReadTimeout(uint16_t ms);
  uint16_t readTimeout();
  // True when the port is open afterwards; an open port is left as it is.
  bool reconnect();
  // Read side only is meaningful for owners of a tSerial; all null when the port was not open
  // at the end of construction.
  _tSerialPort* getSerialPort() { return &m_serialPort; }

 private:
  serial::Serial m_port;
  _tSerialPort m_serialPort;
  std::string m_name;
  int m_lockFd = -1;
  // A queued-line write may fail (and close) on one thread while another reopens.
  std::mutex m_lockMutex;

  void openPort();
  void lockPort();
  void unlockPort();
  void raiseDtr();
  void closeAfterError(const char* what, const std::exception& e);
  void drainOutput();
  int readLineUntil(std::string& line, std::chrono::steady_clock::time_point deadline, const tStopSignal* stop,
                    bool emptyLineEnds);
};
