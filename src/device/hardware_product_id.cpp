#include "hardware_product_id.h"

namespace {

// Placeholder model rows: the real model list is maker data that is not part of this
// code base, so each row carries a neutral name and a distinct id pair.
const _tDevInfo s_pDevs[c_ulDevCount] = {
    {0, 0, "Vexa model 00"},   {1, 0, "Vexa model 01"},   {1, 1, "Vexa model 02"},   {2, 1, "Vexa model 03"},
    {2, 2, "Vexa model 04"},   {3, 2, "Vexa model 05"},   {3, 3, "Vexa model 06"},   {4, 3, "Vexa model 07"},
    {4, 4, "Vexa model 08"},   {5, 4, "Vexa model 09"},   {5, 5, "Vexa model 10"},   {6, 5, "Vexa model 11"},
    {6, 6, "Vexa model 12"},   {7, 6, "Vexa model 13"},   {7, 7, "Vexa model 14"},   {8, 7, "Vexa model 15"},
    {8, 8, "Vexa model 16"},   {9, 8, "Vexa model 17"},   {9, 9, "Vexa model 18"},   {10, 9, "Vexa model 19"},
    {10, 10, "Vexa model 20"}, {11, 10, "Vexa model 21"}, {11, 11, "Vexa model 22"}, {12, 11, "Vexa model 23"},
    {12, 12, "Vexa model 24"}, {13, 12, "Vexa model 25"}, {14, 13, "Vexa model 26"}, {15, 14, "Vexa model 27"},
    {16, 15, "Vexa model 28"}, {17, 16, "Vexa model 29"}, {18, 17, "Vexa model 30"}, {19, 18, "Vexa model 31"},
    {20, 20, "Vexa model 32"}, {22, 22, "Vexa model 33"}, {25, 24, "Vexa model 34"},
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
  for (uint32_t i = 0; i < c_ulDevCount; i++)
    if (s_pDevs[i].hardwareId == hardwareId && s_pDevs[i].productId == productId) return int(i);
  return -1;
}

}  // namespace

int idHwPrToDev(uint32_t hardwareId, uint32_t productId) { return c_idHwPrToDev(hardwareId, productId); }

const uint32_t* idHardwareToComponents(uint32_t hardwareId) {
  return hardwareId < c_ulHardwareIdCount ? &s_pHardwareComponents[hardwareId] : nullptr;
}

uint32_t idGetHwIdForDev(uint32_t devId) { return devId < c_ulDevCount ? s_pDevs[devId].hardwareId : 0xFFFFFFFFu; }
uint32_t idGetPrIdForDev(uint32_t devId) { return devId < c_ulDevCount ? s_pDevs[devId].productId : 0xFFFFFFFFu; }
const char* idGetNameForDev(uint32_t devId) { return devId < c_ulDevCount ? s_pDevs[devId].name : nullptr; }
const uint8_t* idGetAesForDevId(uint32_t devId) { return devId < c_ulDevCount ? s_pAesKeys[devId] : nullptr; }
const uint8_t* idGetCurrentAes() { return s_AesKey; }
uint32_t idGetCurrentDev() { return s_ulDevId; }
const char* idGetCurrentDevName() { return s_pDevs[s_ulDevId].name; }
