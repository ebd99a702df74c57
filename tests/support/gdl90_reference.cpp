/*
 * Gives two independent sources for the GDL90 FCS. One is plain long division, which gdl90Wire()
 * also uses to frame a message. The other writes the messages as hex lines to a temporary file,
 * runs a Python script on it through the shell and reads back one decimal number per message.
 */
#include "gdl90_reference.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_env.h"

namespace nTest {

uint16_t gdl90DivisionFcs(const std::vector<uint8_t>& message) {
  uint32_t rem = 0;
  for (uint8_t octet : message) {
    for (int bit = 7; bit >= 0; --bit) {
      rem = (rem << 1) | ((octet >> bit) & 1u);
      // Bit 16 set means the divisor goes in once; XOR subtracts it and clears that bit, so rem
      // stays within 16 bits.
      if (rem & 0x10000u) rem ^= 0x11021u;
    }
  }
  return uint16_t(rem);
}

std::vector<uint8_t> gdl90Wire(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> body = message;
  const uint16_t fcs = gdl90DivisionFcs(message);
  body.push_back(uint8_t(fcs & 0xFF));
  body.push_back(uint8_t(fcs >> 8));
  std::vector<uint8_t> wire{0x7E};
  for (uint8_t b : body) {
    // The FCS octets are already in body and get stuffed too: 0x7E becomes 7D 5E, 0x7D becomes 7D
    // 5D.
    if (b == 0x7D || b == 0x7E) {
      wire.push_back(0x7D);
      wire.push_back(uint8_t(b ^ 0x20));
    } else {
      wire.push_back(b);
    }
  }
  wire.push_back(0x7E);
  return wire;
}

std::optional<std::vector<uint16_t>> gdl90CrcmodFcs(const std::vector<std::vector<uint8_t>>& messages) {
  char path[] = "/tmp/norvik_gdl90_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  FILE* f = fdopen(fd, "w");
  for (const auto& m : messages) {
    for (uint8_t b : m) std::fprintf(f, "%02X ", b);
    std::fprintf(f, "\n");
  }
  // Closing flushes the lines, which the script needs before it reads the file.
  std::fclose(f);

  const std::string script = sourceDir() + "/tests/tools/gdl90_fcs.py";
  std::optional<std::vector<uint16_t>> result;
  // Debian's interpreter carries python3-crcmod; a python3 earlier on PATH may not.
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string cmd = std::string(python) + " '" + script + "' < " + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) continue;
    std::vector<uint16_t> values;
    unsigned v = 0;
    while (std::fscanf(p, "%u", &v) == 1) values.push_back(uint16_t(v));
    const int status = pclose(p);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 3 || code == 127) continue;  // no crcmod, or no interpreter
    // Any other ending is an answer; a failed check shows as a short list.
    result = code == 0 ? values : std::vector<uint16_t>{};
    break;
  }
  unlink(path);
  return result;
}

}  // namespace nTest
