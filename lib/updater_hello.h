// The bootloader's answer to the hello command (the payload after the u32
// status word), little-endian, 100 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "version.h"

// Highest hello protocol id the update engine accepts.
constexpr uint32_t HELLO_MAX_PROTOCOL_ID = 6;

struct _tHelloDataV6 {
  uint32_t protocolId;  // at most HELLO_MAX_PROTOCOL_ID is understood
  _tVersion bootloaderVersion;
  uint32_t productId;
  uint32_t hardwareId;
  _tVersion ucVersion;  // the HOST's when a DEVICE is behind it, else the DEVICE's
  _tVersion fpgaVersion;
  _tVersion wifiVersion;
  uint32_t deviceBehind;  // non-zero: a DEVICE sits behind this host (protocol id above 3 only)
  _tVersion tiVersion;
  uint8_t reserved[4];
};

static_assert(sizeof(_tHelloDataV6) == 100, "hello answer is 100 bytes");
static_assert(offsetof(_tHelloDataV6, bootloaderVersion) == 4, "hello layout");
static_assert(offsetof(_tHelloDataV6, productId) == 20, "hello layout");
static_assert(offsetof(_tHelloDataV6, hardwareId) == 24, "hello layout");
static_assert(offsetof(_tHelloDataV6, ucVersion) == 28, "hello layout");
static_assert(offsetof(_tHelloDataV6, fpgaVersion) == 44, "hello layout");
static_assert(offsetof(_tHelloDataV6, wifiVersion) == 60, "hello layout");
static_assert(offsetof(_tHelloDataV6, deviceBehind) == 76, "hello layout");
static_assert(offsetof(_tHelloDataV6, tiVersion) == 80, "hello layout");
