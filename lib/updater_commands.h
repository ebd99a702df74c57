// Bootloader commands: the command byte of a SLIP request. A reply carries the
// command of the request it answers.
#pragma once

#include <stdint.h>

enum : uint8_t {
  BOOT_CMD_HELLO = 0,
  BOOT_CMD_IV = 1,
  BOOT_CMD_DEVICE_BOOT = 8,  // u32 1: DEVICE enters its bootloader, 0: leaves it
  BOOT_CMD_TUNNEL = 9,       // a whole framed packet for the DEVICE behind the host
  // Wi-Fi module
  BOOT_CMD_ESP_BEGIN = 16,
  BOOT_CMD_ESP_BLOCK_HEAD = 17,
  BOOT_CMD_ESP_DATA = 18,
  BOOT_CMD_ESP_FINISH = 19,
  // FPGA
  BOOT_CMD_FPGA_BEGIN = 32,
  BOOT_CMD_FPGA_PASS = 33,  // write or verify pass over one memory
  BOOT_CMD_FPGA_DATA = 34,
  BOOT_CMD_FPGA_USERCODE = 35,
  BOOT_CMD_FPGA_END = 36,
  // microcontrollers
  BOOT_CMD_UC_BEGIN = 48,
  BOOT_CMD_UC_DATA = 49,
  BOOT_CMD_UC_END = 50,
  // TI chip
  BOOT_CMD_TI_BEGIN = 64,
  BOOT_CMD_TI_DATA = 65,
  BOOT_CMD_TI_END = 66,
};
