#pragma once
// Boot-mode SLIP answers for a tSimReceiver, through its packet handler: the hello
// (command 0), the hardware-parameter block (command 6) in every layout a reader
// meets, and setting a parameter (command 7). Framing and CRC are the simulator's own.
// Replies are {status u32 LE, data}; a request with a bad length or CRC gets no answer.
//
// Parameter ids of command 7 (the simulator's numbering, 4 being the receiver's):
// 0 serial number, 4 major/minor/size (three words), 5 alvl, 6 pressure word.
// Any other id is stored only. A count that disagrees with the bytes gets status 1.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim_receiver.h"

namespace nTest {

class tSimBootHwParams {
 public:
  enum class tFault {
    none,
    status,          // status 5, no data
    wrongDirection,  // direction 0
    badCrc,          // checksum off by one bit
    shortPayload,    // two bytes: not even a status word
    noReply,
    floodBeforeFrame,  // traffic lines without end instead of a reply (no frame byte ever)
    floodInsideFrame,  // a frame byte, then traffic lines without end
  };

  // What the block reports; its layout follows minor (0, 1, 2 or more optional words).
  struct tBlock {
    uint32_t sn = 1234567;
    uint32_t major = 1;
    uint32_t minor = 2;
    uint32_t size = 8;
    uint32_t alvl = 350;
    uint32_t pressureWord = 101325;
    size_t cutTo = SIZE_MAX;  // bytes sent, for a short block
  };

  // Installs itself as the simulator's packet handler; the simulator must outlive it.
  explicit tSimBootHwParams(tSimReceiver& sim);
  ~tSimBootHwParams();
  tSimBootHwParams(const tSimBootHwParams&) = delete;
  tSimBootHwParams& operator=(const tSimBootHwParams&) = delete;

  void setFault(tFault fault);
  // The hello record: 76 bytes (the detector's checked length with the status) or up to 100.
  void setHello(uint32_t productId, uint32_t hardwareId, size_t helloBytes = 76);
  void setBlock(const tBlock& block);
  tBlock block() const;

  // Bytes the simulator sends for the hello and the block (after the status word).
  std::vector<uint8_t> helloBytes() const;
  std::vector<uint8_t> blockBytes() const;
  // The check word the simulator puts after the optional words: CRC-16 of the bytes before it.
  static uint32_t checkWord(const std::vector<uint8_t>& before);
  // Stored bytes of each parameter id set through command 7.
  std::map<uint32_t, std::vector<uint8_t>> stored() const;

 private:
  tSimReceiver& m_sim;
  mutable std::mutex m_mutex;
  tFault m_fault = tFault::none;
  uint32_t m_productId = 5, m_hardwareId = 3;
  size_t m_helloBytes = 76;
  tBlock m_block;
  std::map<uint32_t, std::vector<uint8_t>> m_stored;

  void onPacket(tSimReceiver& sim, const tSimReceiver::tPacket& packet);
  std::vector<uint8_t> answer(const tSimReceiver::tPacket& packet, uint32_t& status);
  std::vector<uint8_t> helloLocked() const;
  std::vector<uint8_t> blockLocked() const;
};

}  // namespace nTest
