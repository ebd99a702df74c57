// Table of receiver models: a model is a (hardware id, product id) pair, and its
// row number in the table is the device id.
#pragma once

#include <cstdint>

struct _tDevInfo {
  uint32_t hardwareId;
  uint32_t productId;
  const char* name;
};

constexpr uint32_t c_ulDevCount = 35;
constexpr uint32_t c_ulHardwareIdCount = 26;
constexpr uint32_t c_ulAesKeySize = 16;

// First row with both ids, else -1.
int idHwPrToDev(uint32_t hardwareId, uint32_t productId);
// The hardware variant's component word (four one-byte flags, least significant first); null above 25.
const uint32_t* idHardwareToComponents(uint32_t hardwareId);
// 0xFFFFFFFF for a device id above 34.
uint32_t idGetHwIdForDev(uint32_t devId);
uint32_t idGetPrIdForDev(uint32_t devId);
// Null for a device id above 34.
const char* idGetNameForDev(uint32_t devId);
const uint8_t* idGetAesForDevId(uint32_t devId);
const uint8_t* idGetCurrentAes();
uint32_t idGetCurrentDev();
const char* idGetCurrentDevName();
