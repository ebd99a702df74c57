/*
 * Serves the bootloader model on a pseudo-terminal from one thread, which moves bytes both ways
 * and runs the model on real elapsed milliseconds.
 */
#include "sim_bootloader_pty.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace nTest {

// The thread is the last member, so the clock start, terminal, model and stop flag exist before
// loop uses them.
tSimBootloaderPty::tSimBootloaderPty()
    : m_sim([this] {
        return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               m_start)
            .count();
      }),
      m_thread([this] { loop(); }) {}

tSimBootloaderPty::~tSimBootloaderPty() {
  // Must come before join, or the loop would not end.
  m_stop = true;
  m_thread.join();
}

void tSimBootloaderPty::loop() {
  std::vector<uint8_t> out;
  uint8_t in[4096];
  while (!m_stop) {
    const int fd = m_pty.master();
    // POLLOUT is asked for only with bytes waiting; otherwise a writable terminal would end each
    // poll at once.
    struct pollfd p = {fd, (short)(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    // A short poll keeps the stop flag and fresh replies responsive.
    if (poll(&p, 1, 2) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(fd, in, sizeof(in));
      if (n > 0) m_sim.receive(in, (size_t)n);
    }
    uint8_t b;
    while (out.size() < 65536 && m_sim.popOutput(b)) out.push_back(b);
    if (!out.empty()) {
      const ssize_t n = write(fd, out.data(), out.size());
      // A partial write keeps the rest for the next round.
      if (n > 0) out.erase(out.begin(), out.begin() + n);
    }
  }
}

}  // namespace nTest
