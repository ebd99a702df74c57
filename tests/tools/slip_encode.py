#!/usr/bin/env python3
"""Encodes SLIP command packets, independently of the C++ code, for cross-checks.

Input lines: "<dir> <cmd> <payload hex>" (payload may be empty). Output: one line of
encoded packet hex per input line. The checksum is CRC-16/XMODEM (binascii.crc_hqx, init 0).
"""
import binascii
import struct
import sys


def escape(data):
    out = bytearray()
    for b in data:
        if b == 0xC0:
            out += b"\xdb\xdc"
        elif b == 0xDB:
            out += b"\xdb\xdd"
        else:
            out.append(b)
    return bytes(out)


def encode(direction, cmd, payload):
    body = struct.pack("<BBHI", direction, cmd, len(payload), binascii.crc_hqx(payload, 0)) + payload
    return b"\xc0" + escape(body) + b"\xc0"


for line in sys.stdin:
    parts = line.split()
    if len(parts) < 2:
        continue
    payload = bytes.fromhex(parts[2]) if len(parts) > 2 else b""
    print(encode(int(parts[0]), int(parts[1]), payload).hex())
