// Wireshark's ASTERIX dissector as an independent reader of test blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nTest {

// tshark and text2pcap are on the PATH.
bool tsharkAvailable();

// Dissects each block as one UDP datagram on the ASTERIX port and returns, per
// block, the value of each field (empty when absent; repeated values are
// comma-joined). prefs are tshark "-o" settings, e.g.
// "asterix.i021_version:Version 2.4".
std::vector<std::vector<std::string>> tsharkFields(const std::vector<std::vector<uint8_t>>& blocks,
                                                   const std::vector<std::string>& fields,
                                                   const std::vector<std::string>& prefs);

}  // namespace nTest
