/*
 * Maps a receiver's hardware and product id pair to a device id by searching a constant table, and
 * maps a device id back to its ids, name and key by indexing the same rows. Component words are
 * indexed by hardware id instead. Nothing here is written at run time, so calls need no order or
 * lock, and returned pointers refer to static storage that callers must not free.
 */
#include "hardware_product_id.h"

namespace {

// Model rows: a neutral name of the family for each row, each with a distinct id pair.
const _tDevInfo s_pDevs[c_ulDevCount] = {
    {0, 0, "Vexa One"},        // 0
    {1, 0, "Vexa One S"},      // 1
    {1, 1, "Vexa Mini"},       // 2
    {2, 1, "Vexa Mini S"},     // 3
    {2, 2, "Vexa Mini 2"},     // 4
    {3, 2, "Vexa Nano"},       // 5
    {3, 3, "Vexa Nano S"},     // 6
    {4, 3, "Vexa Duo"},        // 7
    {4, 4, "Vexa Duo Pro"},    // 8
    {5, 4, "Vexa Pro"},        // 9
    {5, 5, "Vexa Pro 2"},      // 10
    {6, 5, "Vexa Pro XL"},     // 11
    {6, 6, "Vexa Station"},    // 12
    {7, 6, "Vexa Station 2"},  // 13
    {7, 7, "Vexa Rack"},       // 14
    {8, 7, "Vexa Rack Dual"},  // 15
    {8, 8, "Vexa Air"},        // 16
    {9, 8, "Vexa Air S"},      // 17
    {9, 9, "Vexa Glide"},      // 18
    {10, 9, "Vexa Glide 2"},   // 19
    {10, 10, "Vexa Drone"},    // 20
    {11, 10, "Vexa Drone S"},  // 21
    {11, 11, "Vexa ID"},       // 22
    {12, 11, "Vexa ID Pro"},   // 23
    {12, 12, "Vexa Fleet"},    // 24
    {13, 12, "Vexa Fleet 2"},  // 25
    {14, 13, "Vexa Marine"},   // 26
    {15, 14, "Vexa Tower"},    // 27
    {16, 15, "Vexa Tower 2"},  // 28
    {17, 16, "Vexa Link"},     // 29
    {18, 17, "Vexa Link S"},   // 30
    {19, 18, "Vexa Trace"},    // 31
    {20, 20, "Vexa Trace S"},  // 32
    {22, 22, "Vexa Dev Kit"},  // 33
    {25, 24, "Vexa OEM"},      // 34
};

// Four one-byte component flags per hardware variant (placeholder: every variant
// carries the first component only).
const uint32_t s_pHardwareComponents[c_ulHardwareIdCount] = {
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
};

// No keys are built in: the application never uses them, so the tables stay zero.
const uint8_t s_pAesKeys[c_ulDevCount][c_ulAesKeySize] = {};
const uint8_t s_AesKey[c_ulAesKeySize] = {};

const uint32_t s_ulDevId = 0;

int c_idHwPrToDev(uint32_t hardwareId, uint32_t productId) {
  // Both ids must match because neither is unique alone: hardware 2 is in rows 3 and 4, so (2, 1)
  // gives 3, (2, 2) gives 4 and (2, 3) gives -1.
  for (uint32_t i = 0; i < c_ulDevCount; i++)
    if (s_pDevs[i].hardwareId == hardwareId && s_pDevs[i].productId == productId) return int(i);
  return -1;
}

}  // namespace

int idHwPrToDev(uint32_t hardwareId, uint32_t productId) { return c_idHwPrToDev(hardwareId, productId); }

// Takes a hardware id, not a device id: device 34 has hardware id 25, the last entry here, while
// passing 34 itself gives null.
const uint32_t* idHardwareToComponents(uint32_t hardwareId) {
  return hardwareId < c_ulHardwareIdCount ? &s_pHardwareComponents[hardwareId] : nullptr;
}

// A -1 from idHwPrToDev converts to 0xFFFFFFFF, which fails this range check and those below.
uint32_t idGetHwIdForDev(uint32_t devId) { return devId < c_ulDevCount ? s_pDevs[devId].hardwareId : 0xFFFFFFFFu; }
uint32_t idGetPrIdForDev(uint32_t devId) { return devId < c_ulDevCount ? s_pDevs[devId].productId : 0xFFFFFFFFu; }
const char* idGetNameForDev(uint32_t devId) { return devId < c_ulDevCount ? s_pDevs[devId].name : nullptr; }
const uint8_t* idGetAesForDevId(uint32_t devId) { return devId < c_ulDevCount ? s_pAesKeys[devId] : nullptr; }
const uint8_t* idGetCurrentAes() { return s_AesKey; }
uint32_t idGetCurrentDev() { return s_ulDevId; }
// Indexes without a range check, so s_ulDevId must stay below c_ulDevCount.
const char* idGetCurrentDevName() { return s_pDevs[s_ulDevId].name; }
