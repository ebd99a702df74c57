/*
 * Links the two simulators through the receiver's handlers: each packet is framed again, run
 * through the bootloader model, and its output sent back within the same call.
 */
#include "sim_bootloader_bridge.h"

#include "kbf_fixture.h"

namespace nTest {

void attachBootloader(tSimReceiver& receiver, tSimBootloader& bootloader) {
  receiver.setLineHandler([](tSimReceiver& rx, const std::string& line) {
    // Returning false leaves the line to the receiver's own handling.
    if (rx.mode() != tSimReceiver::tMode::boot || line != "AT+LOCK=1") return false;
    rx.sendLine("AT+OK");
    return true;
  });
  receiver.setPacketHandler([&bootloader](tSimReceiver& rx, const tSimReceiver::tPacket& packet) {
    // The receiver decides the mode, so the model is brought into step before each packet;
    // otherwise it could reject the frame.
    bootloader.setInBootloader(rx.mode() == tSimReceiver::tMode::boot);
    // Re-framed as it came, a bad checksum included, so the model sees the same faults.
    const std::vector<uint8_t> wire = tSimBootloader::frame(packet.dir, packet.cmd, packet.payload, !packet.checksumOk);
    bootloader.receive(wire.data(), wire.size());
    std::vector<uint8_t> out;
    uint8_t b;
    while (bootloader.popOutput(b)) out.push_back(b);
    if (!out.empty()) rx.sendRaw(out);
  });
}

void attachBootloaderFor(tSimReceiver& receiver, tSimBootloader& bootloader, const tKbfFixture& container,
                         bool deviceBehind) {
  matchContainer(bootloader, container, deviceBehind);
  attachBootloader(receiver, bootloader);
}

}  // namespace nTest
