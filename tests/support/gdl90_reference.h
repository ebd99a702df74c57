// GDL90 fixtures written from the link-layer rules, independent of the code
// under test, and the crcmod-based reference FCS (tests/tools/gdl90_fcs.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace nTest {

// FCS by bitwise long division modulo 0x11021 (no appended zero bits).
uint16_t gdl90DivisionFcs(const std::vector<uint8_t>& message);

// Complete wire form: flag, stuffed message + FCS (least significant first), flag.
std::vector<uint8_t> gdl90Wire(const std::vector<uint8_t>& message);

// FCS of each message from Python's crcmod; nullopt when no interpreter with
// crcmod is found (the caller skips).
std::optional<std::vector<uint16_t>> gdl90CrcmodFcs(const std::vector<std::vector<uint8_t>>& messages);

}  // namespace nTest
