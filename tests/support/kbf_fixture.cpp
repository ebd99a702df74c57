/*
 * Makes KBF containers by running a Python generator, and fits a simulated bootloader to them.
 * makeKbf gives every fixture its own temporary folder and keeps the generated bytes and manifest
 * in a map, so a repeated request only writes a file. The fixture's destructor removes that file
 * and folder, and matchContainer copies the manifest's ids into both simulated nodes.
 */
#include "kbf_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

#include "sim_bootloader.h"
#include "test_env.h"

namespace nTest {

tKbfFixture::tKbfFixture(tKbfFixture&& other) noexcept
    : m_path(std::move(other.m_path)), m_bytes(std::move(other.m_bytes)), m_manifest(std::move(other.m_manifest)) {
  // A moved-from string may still hold its text; the empty path is what keeps the source's
  // destructor from deleting the folder.
  other.m_path.clear();
}

tKbfFixture::~tKbfFixture() {
  if (m_path.empty()) return;
  // rmdir takes only an empty folder, so the container goes first.
  unlink(m_path.c_str());
  rmdir(m_path.substr(0, m_path.rfind('/')).c_str());
}

tKbfFixture makeKbf(int version, const std::string& variant, const std::string& extraArgs) {
  char dir[] = "/tmp/norvik-kbf-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  tKbfFixture fx;
  fx.m_path = std::string(dir) + "/test.kbf";
  // The generator is deterministic: each container is made once per test
  // program and written afresh for every fixture.
  static std::map<std::string, std::pair<std::vector<uint8_t>, nlohmann::json>> s_mMade;
  // Version 3 with variant "full" and no extra arguments gives the key "3 full ".
  const std::string key = std::to_string(version) + " " + variant + " " + extraArgs;
  const auto made = s_mMade.find(key);
  if (made != s_mMade.end()) {
    fx.m_bytes = made->second.first;
    fx.m_manifest = made->second.second;
    std::ofstream(fx.m_path, std::ios::binary)
        .write((const char*)fx.m_bytes.data(), (std::streamsize)fx.m_bytes.size());
    return fx;
  }
  const std::string manifest = std::string(dir) + "/test.json";
  const std::string cmd = "python3 '" + sourceDir() + "/tests/tools/kbf_gen.py' --version " + std::to_string(version) +
                          " --variant " + variant + " --out '" + fx.m_path + "' --manifest '" + manifest + "' " +
                          extraArgs;
  if (system(cmd.c_str()) != 0) throw std::runtime_error("generator failed: " + cmd);
  std::ifstream bin(fx.m_path, std::ios::binary);
  fx.m_bytes.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
  std::ifstream js(manifest);
  fx.m_manifest = nlohmann::json::parse(js);
  // The destructor knows only the container; a manifest left here would make its rmdir fail.
  unlink(manifest.c_str());
  s_mMade[key] = {fx.m_bytes, fx.m_manifest};
  return fx;
}

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Two digits make a byte and an odd last digit is dropped: "0A1" gives the single byte 0x0A.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
  return out;
}

void matchContainer(tSimBootloader& sim, const tKbfFixture& fx, bool deviceBehind) {
  sim.configure([&](tSimBootloader& s) {
    for (tSimNode n : {tSimNode::host, tSimNode::device}) {
      s.info(n).m_productId = fx.m_manifest["productId"];
      s.info(n).m_hardwareId = fx.m_manifest["hardwareId"];
    }
    s.info(tSimNode::host).m_deviceBehind = deviceBehind;
  });
}

}  // namespace nTest
