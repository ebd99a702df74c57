// Small utilities, among them the line checksum of the receiver's text records.
#pragma once

#include <cstdint>

void MISC_do_nothing();
// out[i] = first + i * step for i below count.
void MISC_create_pointers_array(uint32_t* out, uint32_t first, uint32_t step, uint32_t count);
// Appends ",<CRC_16 of the line in upper-case hex>\r\n" (at most 7 characters
// and the NUL; the buffer must hold them). Returns the characters appended.
int MISC_add_crc_str(char* line);
// The host stores the least significant octet first.
bool MISC_check_endian();
