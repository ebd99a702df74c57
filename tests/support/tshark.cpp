/*
 * Writes the blocks as a hex dump into a temporary file, has text2pcap wrap each in a UDP datagram
 * and pipes the capture into tshark. Its output, one line per packet with tabs between fields, is
 * split into rows in block order. The temporary file has to outlive the pipe, so it is removed
 * after pclose, or before a later throw.
 */
#include "tshark.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace nTest {

bool tsharkAvailable() {
  return std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") == 0;
}

std::vector<std::vector<std::string>> tsharkFields(const std::vector<std::vector<uint8_t>>& blocks,
                                                   const std::vector<std::string>& fields,
                                                   const std::vector<std::string>& prefs) {
  char path[] = "/tmp/norvik_tshark_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  std::string dump;
  char hex[4];
  for (const auto& block : blocks) {
    dump += "000000";  // offset 0 starts a new packet
    // Bytes 0x15 0x00 give the line "000000 15 00".
    for (uint8_t b : block) {
      snprintf(hex, sizeof hex, " %02x", b);
      dump += hex;
    }
    dump += "\n";
  }
  bool written = write(fd, dump.data(), dump.size()) == (ssize_t)dump.size();
  close(fd);
  if (!written) {
    unlink(path);
    throw std::runtime_error("writing the packet dump failed");
  }

  std::string cmd = std::string("text2pcap -q -u 8600,8600 ") + path + " - 2>/dev/null | tshark -r - -n";
  for (const auto& p : prefs) cmd += " -o '" + p + "'";
  cmd += " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
  for (const auto& f : fields) cmd += " -e " + f;
  cmd += " 2>/dev/null";

  std::vector<std::vector<std::string>> rows;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) {
    unlink(path);
    throw std::runtime_error("cannot run tshark");
  }
  std::string line;
  int c;
  while ((c = fgetc(pipe)) != EOF) {
    if (c != '\n') {
      line += (char)c;
      continue;
    }
    std::vector<std::string> row;
    size_t start = 0;
    for (;;) {
      // "a", tab, tab, "b" gives three values with an empty one in the middle, so an absent field
      // keeps its column and row[i] belongs to fields[i].
      size_t tab = line.find('\t', start);
      row.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(row);
    line.clear();
  }
  pclose(pipe);
  unlink(path);
  return rows;
}

}  // namespace nTest
