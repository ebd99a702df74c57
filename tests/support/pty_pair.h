#pragma once
// A pseudo-terminal published under a stable symlink, so that a test can unplug the
// "device" (close the master, remove the link) and plug a fresh one in under the same name.
#include <cstdint>
#include <string>

namespace nTest {

class tPtyPair {
 public:
  tPtyPair();  // plugged in
  ~tPtyPair();
  tPtyPair(const tPtyPair&) = delete;
  tPtyPair& operator=(const tPtyPair&) = delete;

  // Name to open from the application side; stays the same across unplug/replug.
  const std::string& path() const { return m_link; }
  // Non-blocking master descriptor, -1 while unplugged.
  int master() const { return m_master; }
  bool plugged() const { return m_master >= 0; }
  // The line speed the application set on its side (tcgetattr on the master), 0 when unknown.
  uint32_t baud() const;

  void unplug();
  void plug();

 private:
  std::string m_dir, m_link;
  int m_master = -1;
  int m_slave = -1;  // kept open so the master never sees a hang-up between the application's opens
};

// Maps termios speed codes to bits per second (0 for an unknown code).
uint32_t ptySpeedToBaud(unsigned speedCode);

}  // namespace nTest
