#!/usr/bin/env python3
"""Prints NMEA 0183 sentences with their checksums, computed independently of
the parser under test (XOR of the characters between '$' and '*').

Usage: nmea_checksum.py 'GPGGA,123519,...'   (body without '$' and '*hh')
       nmea_checksum.py --check '$GPGGA,...*47'
"""
import sys
from functools import reduce


def checksum(body: str) -> int:
    return reduce(lambda a, c: a ^ ord(c), body, 0)


def main(argv):
    if len(argv) > 1 and argv[1] == "--check":
        ok = True
        for s in argv[2:]:
            body, _, given = s[1:].partition("*")
            good = checksum(body) == int(given[:2], 16)
            print(("ok  " if good else "BAD ") + s)
            ok &= good
        return 0 if ok else 1
    for body in argv[1:]:
        print("$%s*%02X" % (body, checksum(body)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
