/*
 * Opens a path, checks what was opened, and reads it to its end under a byte limit.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Tangram {

bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<char>& out, const char*& why) {
  out.clear();
  if (path.empty()) {
    why = "cannot open file";
    return false;
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = "cannot open file";
    return false;
  }
  struct stat st;
  bool ok = true;
  // Asks the open descriptor, not the path, so the file that is tested is the one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    ok = false;
  } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    why = "file too large";
    ok = false;
  }
  if (ok) {
    // The size may change while it is read: the bound holds on what comes.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    // The spare byte above lets the end show without growing: a 100-byte file fills 100 of 101
    // bytes and the next read gives 0.
    size_t got = 0;
    for (;;) {
      if (got == out.size()) {
        if (got > maxBytes) break;
        // Stops at one byte past the limit, which is enough to prove the file too large.
        out.resize(std::min(maxBytes + 1, got + (got >> 1) + 4096));
      }
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = "cannot read file";
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (ok && got > maxBytes) {
      why = "file too large";
      ok = false;
    }
    out.resize(ok ? got : 0);
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

}  // namespace Tangram
