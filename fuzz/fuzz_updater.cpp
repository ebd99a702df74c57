// The update engine against the simulated bootloader, whose every answer the
// input may change: a resend request, a fatal status, silence, a damaged
// copy, a stray reply of another command in front, or a late second answer
// (what a receiver sends when it took a packet that the updater then resent,
// up to a second late).
// The input also picks the moment on the run's clock at which the user
// cancels (none for 0). Each request consumes one input byte; once the input runs out
// the receiver answers plainly. The containers and their expected requests
// come from the container generator (tests/tools/kbf_gen.py), made at build
// time.
// Contract: a run that succeeds delivered every part the generator expects,
// in its order; one that fails by itself says why in an error line; progress
// never passes 100; the engine asks for the cancel soon after the user gave
// it, writes nothing once it saw it and waits after it at most for a
// receiver's reset; the port is open at the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kbf_fixture.h"
#include "sim_bootloader.h"
#include "updater_lib.h"

using nTest::tSimBootloader;
using nTest::tSimNode;
using nTest::tSimReply;

namespace {

struct tContainer {
  std::vector<uint8_t> bytes;
  nlohmann::json manifest;
};

std::vector<tContainer> s_aContainers;

tContainer load(const std::string& name) {
  const std::string base = std::string(NORVIK_FUZZ_DATA_DIR) + "/" + name;
  std::ifstream bin(base + ".kbf", std::ios::binary);
  tContainer c;
  c.bytes.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
  std::ifstream js(base + ".json");
  c.manifest = nlohmann::json::parse(js);
  return c;
}

// The engine's callbacks over the simulator, on a clock that moves 1 ms per
// query and per empty read, so fixed waits pass quickly.
struct tLink {
  tSimBootloader sim{[this] { return ms; }};
  uint64_t ms = 1000;
  uint64_t steps = 0;
  uint64_t cancelAt = 0;  // when the user cancels, on the clock; 0: never
  bool cancelled = false;
  bool userCancelled = false;
  bool open = true;
  size_t written = 0, writtenAtCancel = 0;
  uint64_t msAtCancel = 0;
  std::vector<std::string> log;
  std::vector<uint8_t> progress;
};

constexpr uint64_t s_uMaxSteps = 200000;

_tUpdaterCallbacks callbacksOf(tLink* link) {
  _tUpdaterCallbacks cb{};
  cb.cbReopen = [](void* u) { ((tLink*)u)->open = true; };
  cb.cbClose = [](void* u) { ((tLink*)u)->open = false; };
  cb.cbWrite = [](uint8_t b, void* u) {
    auto* l = (tLink*)u;
    ++l->written;
    l->sim.receive(&b, 1);
  };
  cb.cbRead = [](uint8_t* b, void* u) {
    auto* l = (tLink*)u;
    if (l->sim.popOutput(*b)) return true;
    ++l->ms;
    return false;
  };
  cb.cbGetMs = [](void* u) { return ++((tLink*)u)->ms; };
  cb.cbLog = [](const char* text, void* u) { ((tLink*)u)->log.emplace_back(text); };
  cb.cbProgress = [](uint8_t p, void* u) { ((tLink*)u)->progress.push_back(p); };
  cb.pUserData = link;
  return cb;
}

bool cancel(void* u) {
  auto* l = (tLink*)u;
  ++l->steps;
  if (!l->userCancelled && l->cancelAt != 0 && l->ms >= l->cancelAt) {
    l->userCancelled = true;
    l->writtenAtCancel = l->written;
    l->msAtCancel = l->ms;
  }
  l->cancelled = l->userCancelled || l->steps > s_uMaxSteps;
  return l->cancelled;
}

// The longest a receiver cannot hear after the engine's last line (its reset into
// the bootloader), and some room for the question's own poll.
constexpr uint64_t s_uMaxWaitAfterCancelMs = 2000 + 100;
// The longest the engine goes without asking: a drop of waiting input (250 ms)
// and a step around it. On this clock every query takes a millisecond.
constexpr uint64_t s_uMaxCancelLatencyMs = 400;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (const char* name : {"full", "remainders", "v1"}) s_aContainers.push_back(load(name));
  // Fuzzing a corpus folder, libFuzzer lets inputs grow only to its largest one
  // unless told a maximum, and to that only slowly unless told not to control
  // the length: the last answers of the longest runs would never be steered.
  // Three bytes of setup and cancel time, then one an answer.
  size_t longest = 0;
  for (const auto& c : s_aContainers)
    longest = std::max({longest, c.manifest["transcriptTunnel"].size(), c.manifest["transcriptPlain"].size()});
  const size_t needed = 3 + longest;
  size_t maxLen = 0;
  bool lengthControlled = true, corpus = false;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = (*argv)[i];
    struct stat st {};
    if (strncmp(arg, "-max_len=", 9) == 0)
      maxLen = strtoul(arg + 9, nullptr, 10);
    else if (strcmp(arg, "-len_control=0") == 0)
      lengthControlled = false;
    else if (arg[0] != '-' && stat(arg, &st) == 0 && S_ISDIR(st.st_mode))
      corpus = true;
  }
  if (corpus && (maxLen < needed || lengthControlled)) {
    fprintf(stderr,
            "fuzz_updater: inputs must reach a whole run (%zu bytes) at once: give -max_len=%zu or more and "
            "-len_control=0 (fuzz/run.sh does)\n",
            needed, needed);
    exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint8_t setup = input.ConsumeIntegral<uint8_t>();
  const tContainer& container = s_aContainers[setup % s_aContainers.size()];
  const bool tunnel = setup & 0x10;
  tLink link;
  const uint16_t cancelAfter = input.ConsumeIntegral<uint16_t>();
  link.cancelAt = cancelAfter ? link.ms + cancelAfter : 0;
  tSimBootloader& sim = link.sim;
  for (tSimNode n : {tSimNode::host, tSimNode::device}) {
    sim.info(n).m_productId = container.manifest["productId"];
    sim.info(n).m_hardwareId = container.manifest["hardwareId"];
  }
  sim.info(tSimNode::host).m_deviceBehind = tunnel;
  sim.setInBootloader(setup & 0x20);
  sim.faults().m_echoPart = setup & 0x40;
  sim.faults().m_atErrors = (setup & 0x80) ? 1 : 0;
  sim.faults().m_answerDelayMs = (setup & 0x08) ? 10 : 0;
  sim.setReplyHook([&input](tSimBootloader& s, tSimNode, uint8_t cmd, tSimReply& reply) {
    if (input.remaining_bytes() == 0) return;
    const uint8_t choice = input.ConsumeIntegral<uint8_t>();
    if (getenv("NORVIK_FUZZ_VERBOSE")) fprintf(stderr, "answer to %u: choice %u\n", cmd, choice % 16);
    switch (choice % 16) {
      case 0:
        reply.m_status = 1;
        break;  // resend, please
      case 1:
        s.faults().m_corruptReplies = 1, s.faults().m_corruptCmd = -1;
        break;
      case 2:  // a second answer, late enough to follow the answer to the resend
        s.faults().m_lateNext = true;
        // Within a second, which the engine waits out after a resend. Later
        // still, it could pass for the answer to a later packet of its command,
        // and nothing in it tells the two apart (a part's number holds within
        // its block only).
        s.faults().m_lateMs = 520 + 30 * (choice / 16);
        break;
      case 3:  // a stray reply of another command first
        s.faults().m_strayBeforeCmd = cmd;
        s.faults().m_strayCmd = (uint8_t)(cmd + 1 + choice / 16);
        s.faults().m_strayReplies = 1;
        break;
      case 4:
        if (choice / 16 == 0) reply.m_status = 2 + choice % 2;  // a fatal status, rarely
        break;
      case 5:
        if (choice / 16 == 0) reply.m_silent = true;  // silence, rarely: the cancel ends it
        break;
      default:
        break;
    }
  });
  const _tUpdaterCallbacks cb = callbacksOf(&link);
  const bool ok = updater(UPDATER_OP_FULL_UPDATE, container.bytes.data(), (uint32_t)container.bytes.size(), true, false,
                          &cb, cancel);

  if (getenv("NORVIK_FUZZ_VERBOSE")) {
    // Replaying one input: the run as the engine and the receiver saw it.
    for (const auto& l : link.log) fprintf(stderr, "log: %s\n", l.c_str());
    for (const auto& r : sim.requests())
      fprintf(stderr, "request: %s %u (%zu bytes, first %02X)%s\n", r.m_node == tSimNode::host ? "host" : "device",
              r.m_cmd, r.m_payload.size(), r.m_payload.empty() ? 0 : r.m_payload[0], r.m_accepted ? "" : " refused");
  }
  for (uint8_t p : link.progress) FUZZ_CHECK(p <= 100, "progress %u", p);
  FUZZ_CHECK(link.open, "the port was left closed");
  if (link.userCancelled) {
    FUZZ_CHECK(link.msAtCancel - link.cancelAt <= s_uMaxCancelLatencyMs, "the cancel was heard %llu ms late",
               (unsigned long long)(link.msAtCancel - link.cancelAt));
    // (A cancel asked after the last step leaves a finished run finished.)
    FUZZ_CHECK(link.written == link.writtenAtCancel, "%zu bytes written after the cancel",
               link.written - link.writtenAtCancel);
    FUZZ_CHECK(link.ms - link.msAtCancel <= s_uMaxWaitAfterCancelMs, "the run went on %llu ms after the cancel",
               (unsigned long long)(link.ms - link.msAtCancel));
  }
  if (ok) {
    const auto& expected = container.manifest[tunnel ? "transcriptTunnel" : "transcriptPlain"];
    const auto got = sim.takenOnce();
    FUZZ_CHECK(got.size() == expected.size(), "success with %zu of %zu requests taken", got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      FUZZ_CHECK(got[i].m_cmd == expected[i]["cmd"].get<int>() &&
                     got[i].m_payload == nTest::fromHex(expected[i]["payload"].get<std::string>()),
                 "request %zu: command %u where %d was expected", i, got[i].m_cmd, expected[i]["cmd"].get<int>());
    }
    FUZZ_CHECK(!link.progress.empty() && link.progress.back() == 100, "success without full progress");
  } else if (!link.cancelled) {
    bool said = false;
    for (const auto& l : link.log) said = said || l.find("ERR") != std::string::npos;
    FUZZ_CHECK(said, "failed without an error line (last: %s)", link.log.empty() ? "" : link.log.back().c_str());
  }
  return 0;
}
