// Lists the machine's serial ports and probes one port for a Vexa receiver: the rate it
// runs at, its serial number and device text, or whether it sits in its bootloader.
// A probe opens the port itself: never run it on a port a data source holds open.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "stop_signal.h"

class tSerialDetector {
 public:
  // One port and what its last probe found.
  struct tSerialDef {
    std::string port;
    std::string serialNumber;  // or a substitute text made by the bootloader probe
    std::string device;
    uint32_t baud = 115200;
    bool detected = false;
    bool inBootloader = false;
    std::chrono::system_clock::time_point lastCheck = std::chrono::system_clock::now();

    tSerialDef() = default;
    explicit tSerialDef(const std::string& portName) : port(portName) {}
    tSerialDef(const tSerialDef&) = default;
    tSerialDef(tSerialDef&&) = default;
    tSerialDef& operator=(const tSerialDef&) = default;
    tSerialDef& operator=(tSerialDef&&) = default;
  };

  // One port as a lister reports it.
  struct tPortEntry {
    std::string port;
    std::string description;
    std::string hardwareId;
  };

  // Probe rates; a rate's position is also the receiver's BAUDRATE setting.
  static constexpr uint32_t kBaudRates[] = {115200, 921600, 3000000};
  // A record probed (or made) less than this long ago is not probed again.
  static constexpr std::chrono::milliseconds kProbeGuard{1200};
  // Bounds of the bootloader probe's hello read.
  static constexpr std::chrono::milliseconds kHelloDeadline{1500};
  static constexpr size_t kHelloBufferSize = 512;

  // The serial library's ports, then the system's further serial devices.
  static std::vector<std::string> queryPortNames();
  // The merge of queryPortNames: extra names that are empty or already listed are left
  // out, and so is every entry whose description names the management-engine port.
  static std::vector<std::string> mergePortNames(std::vector<tPortEntry> listed, const std::vector<std::string>& extra);
  // Serial devices the system knows: /dev/NAME for each /sys/class/tty/NAME that has a
  // device link and a node in /dev, then the targets of /dev/serial/by-id; each once.
  static std::vector<std::string> systemPortNames(const std::string& ttyClassDir = "/sys/class/tty",
                                                  const std::string& devDir = "/dev",
                                                  const std::string& byIdDir = "/dev/serial/by-id");

  // The record after probing its port (the argument is not changed). Never throws: any
  // failure gives an undetected record, stamped with the probe's time.
  // With a stop signal, a probe told to stop ends within one short read: it asks a
  // receiver it may have switched back to run mode (without waiting for it), closes the
  // port and gives an undetected record.
  tSerialDef detectPort(const tSerialDef& def, const tStopSignal* stop = nullptr) const;

  const std::map<std::string, tSerialDef>& getResults() const { return results; }

 private:
  std::map<std::string, tSerialDef> results;
};
