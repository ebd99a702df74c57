#pragma once
// Puts a tSimBootloader behind the simulated receiver: while the receiver is
// in its bootloader, every SLIP packet it receives goes to the bootloader
// model and the answers go back on the line; the lock command is answered.
// The receiver keeps its own AT handling otherwise (boot query, reset, unlock).
#include "sim_bootloader.h"
#include "sim_receiver.h"

namespace nTest {

// Replaces the receiver's line and packet handlers; both objects must outlive the link.
// Set the bootloader up before: from here on the receiver's thread reads it.
void attachBootloader(tSimReceiver& receiver, tSimBootloader& bootloader);

struct tKbfFixture;
// Gives the bootloader the container's ids (matchContainer), then attaches it.
void attachBootloaderFor(tSimReceiver& receiver, tSimBootloader& bootloader, const tKbfFixture& container,
                         bool deviceBehind);

}  // namespace nTest
