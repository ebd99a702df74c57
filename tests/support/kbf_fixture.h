#pragma once
// Test KBF containers written by tests/tools/kbf_gen.py into a fresh temporary
// folder, with the generator's manifest (header fields, block offsets and the
// expected bootloader requests of a full update).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nTest {

// Move-only: the destructor removes the container and its folder.
struct tKbfFixture {
  tKbfFixture() = default;
  tKbfFixture(tKbfFixture&& other) noexcept;
  tKbfFixture& operator=(tKbfFixture&&) = delete;
  ~tKbfFixture();

  std::string m_path;            // the container on disk
  std::vector<uint8_t> m_bytes;  // its content
  nlohmann::json m_manifest;
};

// Runs the generator; throws std::runtime_error when it fails. extraArgs go to
// the generator as they are (e.g. "--product 9").
tKbfFixture makeKbf(int version, const std::string& variant = "full", const std::string& extraArgs = "");

std::vector<uint8_t> fromHex(const std::string& hex);

class tSimBootloader;
// Gives both nodes of the simulated bootloader the container's product and
// hardware ids; the host has a DEVICE behind it when deviceBehind.
void matchContainer(tSimBootloader& sim, const tKbfFixture& fx, bool deviceBehind);

}  // namespace nTest
