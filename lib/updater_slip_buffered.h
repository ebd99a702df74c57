// The updater's packet sender: sends SLIP request packets and AT strings while
// keeping an exact copy of the bytes that went out, so the last item can be
// sent again after a bad or missing answer. Packets for the DEVICE behind a host
// are wrapped whole into a host packet of command 9.
//
// Module-wide state: one update run per process at a time.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "lib/serial.h"
#include "updater_commands.h"

#define SLIP_BUFFERED_SIZE 20000u  // kept copy and tunnel buffer, bytes each
#define SLIP_BUFFERED_MAX_RETRIES 20u
#define SLIP_BUFFERED_RESEND_DELAY_MS 500u

// Takes a copy of the port record; resets the kept copy.
void slipBufferedInit(const _tSerialPort* port);
// Pieces: count pairs of (const void* data, uint32_t length), concatenated into the payload.
// False, with nothing written, when the escaped packet would not fit the kept
// copy (or, for the DEVICE, the tunnel buffer).
bool slipBufferedSendVaPacket(bool toDevice, uint8_t dir, uint8_t cmd, uint8_t count, va_list pieces);
// The count of a variadic call is a full word: va_start needs an unpromoted last parameter.
bool slipBufferedSendCrcChunkedPacket(bool toDevice, uint8_t dir, uint8_t cmd, uint32_t count, ...);
bool slipBufferedSendPacket(bool toDevice, uint8_t dir, uint8_t cmd, const void* data, uint16_t length);
// Asked throughout the wait before a resend (it paces its own questions); true calls
// the resend off. Until the next slipBufferedInit; null: the wait is not called off.
void slipBufferedSetCancel(tSerialCalledOffFn cancel, void* user);
// Waits 500 ms, drops pending input and writes the kept copy again; false once
// 20 resends of the same copy were made, or when a cancel ended the wait
// (nothing was written then).
bool slipBufferedResendPacket();
// Writes an AT string (already ended by "\r\n") and keeps it as the copy to resend.
// A string longer than the kept copy is written but not kept.
void serialBufferedWriteStr(const char* text);

// The kept copy and the resends made of it, for inspection.
const uint8_t* slipBufferedGetCopy(uint32_t* length);
uint8_t slipBufferedGetRetries();
