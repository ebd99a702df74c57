/*
 * Plays a serial device with a pseudo-terminal whose name survives unplugging. plug opens a new
 * pair and points the link at its slave, and unplug takes both away. A master of -1 marks the
 * unplugged state, which lets either call be repeated without effect.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace nTest {

// termios does not promise that a speed code equals its rate, hence the table.
uint32_t ptySpeedToBaud(unsigned code) {
  static const struct {
    speed_t code;
    uint32_t baud;
    // clang-format off
  } table[] = {{B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
               {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
               {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
               {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
               {B3500000, 3500000}, {B4000000, 4000000}};
  // clang-format on
  for (auto& e : table)
    if (e.code == code) return e.baud;
  return 0;
}

tPtyPair::tPtyPair() {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/norvik-pty-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs the string's own buffer.
  if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
  m_dir = tmpl;
  m_link = m_dir + "/vexa";
  plug();
}

tPtyPair::~tPtyPair() {
  unplug();
  rmdir(m_dir.c_str());
}

uint32_t tPtyPair::baud() const {
  if (m_master < 0) return 0;
  struct termios t;
  if (tcgetattr(m_master, &t) != 0) return 0;
  return ptySpeedToBaud(cfgetospeed(&t));
}

void tPtyPair::plug() {
  if (m_master >= 0) return;
  char name[128];
  if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  struct termios t;
  tcgetattr(m_slave, &t);
  // Without raw mode the terminal layer would echo input and translate line ends, which changes
  // binary data.
  cfmakeraw(&t);
  cfsetspeed(&t, B115200);
  tcsetattr(m_slave, TCSANOW, &t);
  fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
  // A child process that inherited a descriptor would keep the terminal open after unplug.
  fcntl(m_master, F_SETFD, FD_CLOEXEC);
  fcntl(m_slave, F_SETFD, FD_CLOEXEC);
  // Re-point the link atomically: a reopening application never sees a half-made name.
  std::string tmpLink = m_dir + "/.vexa.new";
  unlink(tmpLink.c_str());
  if (symlink(name, tmpLink.c_str()) != 0 || rename(tmpLink.c_str(), m_link.c_str()) != 0)
    throw std::runtime_error("cannot publish pty link");
}

void tPtyPair::unplug() {
  if (m_master < 0) return;
  // The link goes first, so an application that reopens after the hang-up cannot find the old
  // terminal.
  unlink(m_link.c_str());
  close(m_slave);
  close(m_master);
  m_slave = m_master = -1;
}

}  // namespace nTest
