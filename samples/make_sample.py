#!/usr/bin/env python3
"""Writes samples/sample.vxl: one minute of made-up traffic as a recording holds it.

A recording block is the start marker line, CR LF, every piece the framer handed
out (text lines ended by a single LF, binary frames byte for byte), CR LF and the
stop marker line. The traffic: the receiver's own position, a time mark every
second, six aircraft flying straight lines, a FLARM target, a Remote-ID drone,
an aircraft reported over MAVLink, AT replies and a few stray bytes.
Deterministic: rerunning gives the same file.
"""
import math
import os
import struct

START = "\r\nL --------------------- Log started: 2024.03.05 | 07:08:09 ---------------------\r\n"
STOP = "\r\nL --------------------- Log stopped: 2024.03.05 | 07:09:10 ---------------------\r\n"
HOME = (54.3776, 18.4662)  # receiver position, degrees
SECONDS = 60


def crc_ccitt(data: bytes) -> int:
    """Check value for the record's last field (the decoder ignores it)."""
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def record(text: str) -> bytes:
    body = text.encode("ascii")
    return body + b",%04X\n" % crc_ccitt(body)


def x25(data: bytes, crc: int = 0xFFFF) -> int:
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def mavlink_v1(seq: int, msgid: int, extra: int, payload: bytes) -> bytes:
    frame = bytes([0xFE, len(payload), seq & 0xFF, 1, 200, msgid]) + payload
    crc = x25(bytes([extra]), x25(frame[1:]))
    return frame + struct.pack("<H", crc)


def adsb_vehicle(seq, icao, lat, lon, alt_ft, heading, speed_kt, vrate_fpm, callsign, squawk):
    payload = struct.pack(
        "<IiiiHHhHHB9sBB",
        icao,
        round(lat * 1e7),
        round(lon * 1e7),
        round(alt_ft * 304.8),
        round(heading * 100) % 36000,
        round(speed_kt * 51.4444444),
        round(vrate_fpm * 0.508),
        0x3F,
        squawk,
        0,
        callsign.encode("ascii"),
        1,
        0,
    )
    return mavlink_v1(seq, 246, 184, payload)


def system_time(seq, boot_ms):
    return mavlink_v1(seq, 2, 137, struct.pack("<QI", 1709622489000000 + boot_ms * 1000, boot_ms))


def moved(lat, lon, track_deg, metres):
    north = math.cos(math.radians(track_deg)) * metres
    east = math.sin(math.radians(track_deg)) * metres
    lat2 = lat + math.degrees(north / 6378137.0)
    return lat2, lon + math.degrees(east / 6378137.0) / math.cos(math.radians(lat2))


AIRCRAFT = [
    # address, callsign, squawk, start offset (km north, km east), alt ft, track, speed kt, vrate
    (0x48AE21, "LOT3KM", 2301, (-30, -20), 11000, 30, 320, 0),
    (0x4B1A2C, "SWR9TX", 6613, (40, 10), 36000, 200, 450, 0),
    (0x3C6752, "DLH5PN", 1000, (10, -45), 24000, 95, 410, -1500),
    (0x400F1E, "BAW82", 4417, (-15, 35), 5000, 280, 180, 800),
    (0x48C0AA, "SPKTB", 7000, (5, 5), 1500, 140, 90, 0),
    (0x471F3D, "WZZ1A", 3355, (-50, 0), 31000, 0, 440, 1200),
]


def main():
    out = bytearray()
    out += START.encode() + b"\r\n"
    out += b"AT+OK\n"
    out += record("#G:%.6f,%.6f,82.0,3" % HOME)
    seq = 0
    for t in range(SECONDS):
        out += record("#T:%d" % (43200 + t))
        for i, (icao, cs, sq, (kn, ke), alt, trk, spd, vr) in enumerate(AIRCRAFT):
            lat, lon = moved(*moved(*HOME, 0, kn * 1000), 90, ke * 1000)
            lat, lon = moved(lat, lon, trk, spd * 0.514444 * t)
            a = alt + vr * t / 60.0
            flags = 1 if t >= 50 and icao == 0x48C0AA else 0  # the slow one lands at the end
            out += record(
                "#A:%06X,%X,%s,%d,%.5f,%.5f,%d,%d,%d,%d,%d,%d,%d,%X,%d,%d"
                % (icao, flags, cs, sq, lat, lon, round(a), trk, spd, vr, -60 - i, 90, 12, 0x9A, round(a + 150), 3)
            )
        if t % 5 == 0:
            lat, lon = moved(*HOME, 45, 1500 + 10 * t)
            out += record(
                "#ALRM,0,DDA85C,2,1,0,%d,%d,%d,45,25,120,0,0,0,0" % (round(lat * 1e7), round(lon * 1e7), 300 + t)
            )
            lat, lon = moved(*HOME, 300, 400 + 3 * t)
            out += record("#B:1596F3505B3C7B11,1,0,%.7f,%.7f,-3.0,%.1f,%.1f,300,4.5,0.5,0,,0,1090.8,-54" % (lat, lon, 40.0 + t * 0.1, 80.0 + t * 0.1))
        if t % 2 == 0:
            lat, lon = moved(*moved(*HOME, 180, 20000), 60, 230 * 0.514444 * t)
            out += system_time(seq, t * 1000)
            seq += 1
            out += adsb_vehicle(seq, 0x3C4DD2, lat, lon, 9000 + 10 * t, 60, 230, 600, "EWG7ME", 1200)
            seq += 1
        if t == 30:
            out += b"\x07\x00\xFF"  # stray bytes the framer dropped while live
            out += b"AT+OK\n"
    out += b"\r\n" + STOP.encode()
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.vxl")
    with open(path, "wb") as f:
        f.write(out)
    print("wrote %s (%d bytes)" % (path, len(out)))


if __name__ == "__main__":
    main()
