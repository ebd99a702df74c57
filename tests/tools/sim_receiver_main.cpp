// The simulated receiver as a program, for trying the application by hand:
// prints the port name, then every line and packet it receives; reads commands on stdin.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "sim_receiver.h"

using nTest::tSimReceiver;

static const char* modeName(tSimReceiver::tMode m) {
  return m == tSimReceiver::tMode::run ? "run" : m == tSimReceiver::tMode::config ? "config" : "boot";
}

static void help() {
  std::printf(
      "commands: unplug | replug | mode run|config|boot | set NAME VALUE | stream on|off | strict on|off\n"
      "          set PROTOCOL 0|1|2|3 (text, MAVLink, ASTERIX, noise) | pace N (binary bytes/ms, 0 ~2 KB/s)\n"
      "          behave normal|silent|garbage|flood|error | quit\n");
}

// One command line; false for quit.
static bool command(tSimReceiver& sim, const std::string& line) {
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd >> a;
  std::getline(in >> std::ws, b);
  if (cmd.empty()) return true;
  if (cmd == "quit") return false;
  // clang-format off
  if (cmd == "unplug") sim.unplug();
  else if (cmd == "replug") sim.replug();
  else if (cmd == "mode")
    sim.setMode(a == "config" ? tSimReceiver::tMode::config
                              : a == "boot" ? tSimReceiver::tMode::boot : tSimReceiver::tMode::run);
  else if (cmd == "set") sim.setValue(a, b);
  else if (cmd == "stream") sim.setStreaming(a == "on");
  else if (cmd == "strict") sim.setStrictBaud(a == "on");
  else if (cmd == "pace") sim.setStreamPace((unsigned)std::strtoul(a.c_str(), nullptr, 10));
  // clang-format on
  else if (cmd == "behave")
    sim.setBehaviour(a == "silent"    ? tSimReceiver::tBehaviour::silent
                     : a == "garbage" ? tSimReceiver::tBehaviour::garbage
                     : a == "flood"   ? tSimReceiver::tBehaviour::flood
                     : a == "error"   ? tSimReceiver::tBehaviour::errorAlways
                                      : tSimReceiver::tBehaviour::normal);
  // clang-format off
  else help();
  // clang-format on
  return true;
}

int main() {
  tSimReceiver sim;
  std::printf("port %s\n", sim.path().c_str());
  help();
  std::fflush(stdout);
  size_t shown = 0;
  // Standard input read straight into this buffer: every whole line in it is acted
  // on at once, however many came in one read.
  std::string input;
  for (;;) {
    auto log = sim.entries();
    for (; shown < log.size(); shown++) {
      const auto& e = log[shown];
      if (e.isPacket)
        std::printf("{\"ms\":%lld,\"mode\":\"%s\",\"baud\":%u,\"packet\":{\"cmd\":%u,\"length\":%zu,\"crc_ok\":%s}}\n",
                    (long long)e.ms, modeName(e.mode), e.baud, e.packet.cmd, e.packet.payload.size(),
                    e.packet.checksumOk ? "true" : "false");
      else
        std::printf("{\"ms\":%lld,\"mode\":\"%s\",\"baud\":%u,\"line\":\"%s\"}\n", (long long)e.ms, modeName(e.mode),
                    e.baud, e.line.c_str());
    }
    std::fflush(stdout);
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    const bool end = n <= 0;
    if (n > 0) input.append(buf, (size_t)n);
    if (end && !input.empty() && input.back() != '\n') input += '\n';  // a last line without its end
    for (size_t eol; (eol = input.find('\n')) != std::string::npos;) {
      std::string line = input.substr(0, eol);
      input.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!command(sim, line)) return 0;
    }
    std::fflush(stdout);
    if (end) return 0;
  }
}
