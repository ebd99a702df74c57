// The simulated receiver as a program, for trying the application by hand:
// prints the port name, then every line and packet it receives; reads commands on stdin.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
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
      "          behave normal|silent|garbage|flood|error | quit\n");
}

int main() {
  tSimReceiver sim;
  std::printf("port %s\n", sim.path().c_str());
  help();
  std::fflush(stdout);
  size_t shown = 0;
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
    std::string line;
    if (!std::getline(std::cin, line)) return 0;
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a;
    std::getline(in >> std::ws, b);
    if (cmd == "quit") return 0;
    // clang-format off
    if (cmd == "unplug") sim.unplug();
    else if (cmd == "replug") sim.replug();
    else if (cmd == "mode")
      sim.setMode(a == "config" ? tSimReceiver::tMode::config
                                : a == "boot" ? tSimReceiver::tMode::boot : tSimReceiver::tMode::run);
    else if (cmd == "set") sim.setValue(a, b);
    else if (cmd == "stream") sim.setStreaming(a == "on");
    else if (cmd == "strict") sim.setStrictBaud(a == "on");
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
    std::fflush(stdout);
  }
}
