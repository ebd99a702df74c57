// The updater's in-memory container: one image per process, read through
// readKbfFromMem, which refuses every range that does not lie inside it.
#pragma once

#include <stdint.h>

#include "kbf.h"

// Points the in-memory reader at bytes (not copied; must outlive its use). Null clears it.
void kbfSetMemImage(const uint8_t* bytes, uint32_t length);
// Reader callback over the in-memory image.
bool readKbfFromMem(void* dst, uint32_t offset, uint32_t length);
// Points the in-memory reader at bytes and reads the header from it.
bool kbfFileSupported(const uint8_t* bytes, uint32_t length);
