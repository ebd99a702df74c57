#!/usr/bin/env python3
"""Reference FCS of GDL90 messages, for the C++ tests.

Reads one message per line (hex octets: message id and data, unstuffed) and
prints its FCS as a decimal number. The FCS is the remainder of the message
polynomial modulo x^16 + x^12 + x^5 + 1, without appending 16 zero bits.
crcmod only offers the appended (XMODEM) form, so for a message A || B with
B its last two octets the remainder is xmodem(A) ^ B; shorter messages are
their own remainder. A bitwise long division checks the relation on every line.
Exit status 3 when crcmod is missing.
"""
import sys

try:
    import crcmod
except ImportError:
    sys.exit(3)

xmodem = crcmod.mkCrcFun(0x11021, initCrc=0, rev=False, xorOut=0)


def by_crcmod(msg):
    if len(msg) < 2:
        return int.from_bytes(msg, "big")
    return xmodem(msg[:-2]) ^ int.from_bytes(msg[-2:], "big")


def by_division(msg):
    rem = 0
    for octet in msg:
        for bit in range(7, -1, -1):
            rem = (rem << 1) | ((octet >> bit) & 1)
            if rem & 0x10000:
                rem ^= 0x11021
    return rem


for line in sys.stdin:
    line = line.strip()  # an empty line is the empty message
    msg = bytes.fromhex(line)
    a, b = by_crcmod(msg), by_division(msg)
    if a != b:
        sys.exit("crcmod and division disagree on " + line)
    print(a)
