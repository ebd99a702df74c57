#!/usr/bin/env python3
"""Writes recordings (*.vxl) of made-up traffic as the receiver's recording holds them.

A recording block is the start marker line, CR LF, every piece the framer handed
out (text lines ended by a single LF, binary frames byte for byte), CR LF and the
stop marker line. Everything is deterministic: rerunning gives the same bytes.

  make_sample.py                      samples/sample.vxl: one minute, nine objects,
                                      QUEL, MAVLink, AT replies and stray bytes
  make_sample.py demo OUT             about 15 minutes around one airport: departures,
                                      arrivals, overflights, a holding pattern, light
                                      aircraft, a thermalling FLARM glider, a Remote-ID
                                      drone; own position and a time mark every second
  make_sample.py crowd N SECONDS OUT  N aircraft in the air at once for SECONDS seconds
                                      (for speed measurements)

The QUEL records are written from their layouts:
  #G:lat,lon,alt ft,value,crc                   own position (6 fields)
  #T:seconds,crc                                time mark (3 fields)
  #A:addr,flags,callsign,squawk,lat,lon,baro alt ft,track,gs kt,vrate ft/min,
     signal,quality,msg/s,NIC/NAC,geo alt ft,emitter,crc         (18 fields)
  #ALRM,level,addr,id type,aircraft type,rel,lat*1e7,lon*1e7,alt m,track,
     gs m/s,vrate cm/s,...,crc                  FLARM target (12 or more fields)
  #B:id,...,...,lat,lon,...,pressure alt m,geodetic alt m,track,gs m/s,
     vrate m/s,...,crc                          Remote-ID drone (12 or more fields)
"""
import binascii
import math
import os
import random
import struct
import sys

EARTH_R = 6378137.0
FT = 0.3048          # metres per foot
KT = 0.514444        # metres per second per knot


def marker(word: str, date: str, time: str) -> bytes:
    return ("\r\nL --------------------- Log %s: %s | %s ---------------------\r\n" % (word, date, time)).encode()


def block(date: str, start: str, stop: str, body: bytes) -> bytes:
    return marker("started", date, start) + b"\r\n" + body + b"\r\n" + marker("stopped", date, stop)


def record(text: str) -> bytes:
    """One QUEL record with its check field (CRC-16, polynomial 0x1021, start 0xFFFF)."""
    body = text.encode("ascii")
    return body + b",%04X\n" % binascii.crc_hqx(body, 0xFFFF)


def moved(lat, lon, track_deg, metres):
    north = math.cos(math.radians(track_deg)) * metres
    east = math.sin(math.radians(track_deg)) * metres
    lat2 = lat + math.degrees(north / EARTH_R)
    return lat2, lon + math.degrees(east / EARTH_R) / math.cos(math.radians(lat2))


def offset(lat, lon, east, north):
    lat2 = lat + math.degrees(north / EARTH_R)
    return lat2, lon + math.degrees(east / EARTH_R) / math.cos(math.radians(lat2))


def east_north(lat0, lon0, lat, lon):
    """Local flat metres of (lat, lon) as seen from (lat0, lon0)."""
    mid = math.radians((lat + lat0) / 2)
    return (math.radians(lon - lon0) * EARTH_R * math.cos(mid), math.radians(lat - lat0) * EARTH_R)


def bearing_distance(lat0, lon0, lat, lon):
    e, n = east_north(lat0, lon0, lat, lon)
    return math.degrees(math.atan2(e, n)) % 360.0, math.hypot(e, n)


def angle_diff(a, b):
    """b - a folded into (-180, 180]."""
    d = (b - a) % 360.0
    return d - 360.0 if d > 180.0 else d


# ---------------------------------------------------------------------------
# The original one-minute sample (mixed protocols, for the framer's tests).

SAMPLE_HOME = (54.3776, 18.4662)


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


SAMPLE_AIRCRAFT = [
    # address, callsign, squawk, start offset (km north, km east), alt ft, track, speed kt, vrate
    (0x48AE21, "LOT3KM", 2301, (-30, -20), 11000, 30, 320, 0),
    (0x4B1A2C, "SWR9TX", 6613, (40, 10), 36000, 200, 450, 0),
    (0x3C6752, "DLH5PN", 1000, (10, -45), 24000, 95, 410, -1500),
    (0x400F1E, "BAW82", 4417, (-15, 35), 5000, 280, 180, 800),
    (0x48C0AA, "SPKTB", 7000, (5, 5), 1500, 140, 90, 0),
    (0x471F3D, "WZZ1A", 3355, (-50, 0), 31000, 0, 440, 1200),
]


def small_sample() -> bytes:
    home = SAMPLE_HOME
    out = bytearray()
    out += b"AT+OK\n"
    out += record("#G:%.6f,%.6f,82.0,3" % home)
    seq = 0
    for t in range(60):
        out += record("#T:%d" % (43200 + t))
        for i, (icao, cs, sq, (kn, ke), alt, trk, spd, vr) in enumerate(SAMPLE_AIRCRAFT):
            lat, lon = moved(*moved(*home, 0, kn * 1000), 90, ke * 1000)
            lat, lon = moved(lat, lon, trk, spd * 0.514444 * t)
            a = alt + vr * t / 60.0
            flags = 1 if t >= 50 and icao == 0x48C0AA else 0  # the slow one lands at the end
            out += record(
                "#A:%06X,%X,%s,%d,%.5f,%.5f,%d,%d,%d,%d,%d,%d,%d,%X,%d,%d"
                % (icao, flags, cs, sq, lat, lon, round(a), trk, spd, vr, -60 - i, 90, 12, 0x9A, round(a + 150), 3)
            )
        if t % 5 == 0:
            lat, lon = moved(*home, 45, 1500 + 10 * t)
            out += record(
                "#ALRM,0,DDA85C,2,1,0,%d,%d,%d,45,25,120,0,0,0,0" % (round(lat * 1e7), round(lon * 1e7), 300 + t)
            )
            lat, lon = moved(*home, 300, 400 + 3 * t)
            out += record("#B:1596F3505B3C7B11,1,0,%.7f,%.7f,-3.0,%.1f,%.1f,300,4.5,0.5,0,,0,1090.8,-54" % (lat, lon, 40.0 + t * 0.1, 80.0 + t * 0.1))
        if t % 2 == 0:
            lat, lon = moved(*moved(*home, 180, 20000), 60, 230 * 0.514444 * t)
            out += system_time(seq, t * 1000)
            seq += 1
            out += adsb_vehicle(seq, 0x3C4DD2, lat, lon, 9000 + 10 * t, 60, 230, 600, "EWG7ME", 1200)
            seq += 1
        if t == 30:
            out += b"\x07\x00\xFF"  # stray bytes the framer dropped while live
            out += b"AT+OK\n"
    return block("2024.03.05", "07:08:09", "07:09:10", bytes(out))


# ---------------------------------------------------------------------------
# Airport traffic. Every object is simulated one second at a time from well before
# the recording starts, so the first second already shows traffic in mid-flight.

AIRPORT = (54.3776, 18.4662)   # runway centre; the receiver's antenna stands here
ELEVATION_FT = 489
ANTENNA_M = 30.0               # antenna height above the ground, for the radio horizon
RUNWAY_HDG = 293.0             # landing and take-off direction in use (west wind)
RUNWAY_HALF_M = 1400.0
COVERAGE_M = 230000.0          # nothing is heard beyond this
GLIDE_TAN = math.tan(math.radians(3.0))


def rwy_point(along_m, left_m=0.0):
    """A point on the runway's axis: along_m from the centre in the landing direction."""
    lat, lon = moved(*AIRPORT, RUNWAY_HDG, along_m)
    return moved(lat, lon, RUNWAY_HDG - 90.0, left_m)


THRESHOLD = rwy_point(-RUNWAY_HALF_M)     # landing threshold (east end)
RUNWAY_END = rwy_point(RUNWAY_HALF_M)
APRON = rwy_point(-300.0, 450.0)          # stands beside the runway
TAXI_EAST = rwy_point(-RUNWAY_HALF_M + 120.0, 180.0)
TAXI_WEST = rwy_point(RUNWAY_HALF_M - 500.0, 180.0)


def radio_horizon_m(alt_ft):
    return 4120.0 * (math.sqrt(ANTENNA_M) + math.sqrt(max(alt_ft - ELEVATION_FT, 0.0) * FT + 2.0))


class State:
    __slots__ = ("lat", "lon", "alt", "trk", "gs", "vr", "surface")

    def __init__(self, lat, lon, alt, trk, gs, vr=0.0, surface=False):
        self.lat, self.lon, self.alt, self.trk, self.gs, self.vr, self.surface = lat, lon, alt, trk, gs, vr, surface


class Leg:
    """Fly (or taxi) to a point; altitude and speed move towards their targets at the given rates.

    glide: the altitude follows a 3 degree path down to the point on the runway heading.
    runway: along the runway axis (take-off run, roll-out). surface: on the ground.
    """

    def __init__(self, lat, lon, alt=None, rate=1500.0, speed=None, accel=1.0, turn=3.0, within=1500.0,
                 surface=False, glide=False, runway=False):
        self.lat, self.lon, self.alt, self.rate, self.speed, self.accel = lat, lon, alt, rate, speed, accel
        self.turn, self.within, self.surface, self.glide, self.runway = turn, within, surface, glide, runway


class Flight:
    """One transponder: callsign, squawk, a route of legs or a motion function."""

    def __init__(self, rng, addr, callsign, squawk, emitter, start_t, state=None, legs=None, motion=None,
                 end_t=None, no_position=False):
        self.addr, self.callsign, self.squawk, self.emitter = addr, callsign, squawk, emitter
        self.start_t, self.end_t = start_t, end_t
        self.s, self.legs, self.motion = state, list(legs or []), motion
        self.no_position = no_position
        self.done = False
        self.geo_offset = rng.uniform(120, 260)   # geometric minus pressure altitude, ft
        self.nicnac = rng.choice([0x8A, 0x9A, 0x9B, 0xAB])
        self.heard = 0                            # seconds heard so far
        self.callsign_after = rng.randint(2, 9)   # identification arrives a little after the position
        self.missed = 0
        self.rng = random.Random(rng.random())

    def step(self, t):
        if self.done or t < self.start_t:
            return
        if self.end_t is not None and t >= self.end_t:
            self.done = True
            return
        if self.motion:
            self.s = self.motion(t - self.start_t)
            if self.s is None:
                self.done = True
            return
        if not self.legs:
            self.done = True
            return
        s, leg = self.s, self.legs[0]
        to_brg, dist = bearing_distance(s.lat, s.lon, leg.lat, leg.lon)
        brg = to_brg
        if leg.glide or leg.runway:
            # Follow the runway's axis: turn in by up to 30 degrees against the offset.
            e, n = east_north(THRESHOLD[0], THRESHOLD[1], s.lat, s.lon)
            h = math.radians(RUNWAY_HDG)
            left = -e * math.cos(h) + n * math.sin(h)
            brg = RUNWAY_HDG + max(-30.0, min(30.0, left * 0.06))
        d = angle_diff(s.trk, brg)
        s.trk = (s.trk + max(-leg.turn, min(leg.turn, d))) % 360.0
        if leg.speed is not None:
            s.gs += max(-leg.accel, min(leg.accel, leg.speed - s.gs))
        old_alt = s.alt
        if leg.glide:
            s.alt = ELEVATION_FT + 50.0 + max(dist - s.gs * KT, 0.0) * GLIDE_TAN / FT
        elif leg.alt is not None:
            step = leg.rate / 60.0
            s.alt += max(-step, min(step, leg.alt - s.alt))
        s.vr = (s.alt - old_alt) * 60.0
        s.surface = leg.surface
        s.lat, s.lon = moved(s.lat, s.lon, s.trk, s.gs * KT)
        # Reached, or passed close by (no circling round a point inside the turn).
        radius = s.gs * KT / math.radians(leg.turn)
        passed = abs(angle_diff(s.trk, to_brg)) > 90
        if dist <= max(leg.within, s.gs * KT * 1.5) or (passed and dist < max(2.5 * radius, 4 * leg.within)):
            self.legs.pop(0)
            if not self.legs:
                self.done = True
        if bearing_distance(AIRPORT[0], AIRPORT[1], s.lat, s.lon)[1] > COVERAGE_M + 20000:
            self.done = True

    def report(self, t):
        """The #A record for second t, or None when the receiver does not hear it."""
        if self.done or t < self.start_t or self.s is None:
            return None
        s = self.s
        brg, dist = bearing_distance(AIRPORT[0], AIRPORT[1], s.lat, s.lon)
        if dist > COVERAGE_M or dist > radio_horizon_m(s.alt):
            return None
        # Far away some seconds are lost, but never more than two in a row.
        if self.missed < 2 and self.rng.random() < max(0.0, (dist - 120000.0) / 110000.0) * 0.3:
            self.missed += 1
            return None
        self.missed = 0
        self.heard += 1
        d_km = max(dist / 1000.0, 0.3)
        signal = -38.0 - 20.0 * math.log10(d_km) + self.rng.gauss(0.0, 1.2)
        quality = max(20, min(99, int(99 - d_km / 3.5 + self.rng.gauss(0, 2))))
        mps = max(1, min(14, int(12 - d_km / 25 + self.rng.gauss(0, 1))))
        alt = ELEVATION_FT if s.surface else 25 * round(s.alt / 25.0)
        geo = alt + 25 * round(self.geo_offset / 25.0)
        vr = 0 if s.surface else 64 * round(s.vr / 64.0)
        callsign = self.callsign if self.heard > self.callsign_after else ""
        if self.no_position:
            lat = lon = trk = gs = ""
        else:
            lat, lon, trk, gs = "%.5f" % s.lat, "%.5f" % s.lon, "%d" % (round(s.trk) % 360), "%d" % round(s.gs)
        return record("#A:%06X,%X,%s,%04d,%s,%s,%d,%s,%s,%d,%.1f,%d,%d,%X,%d,%d" % (
            self.addr, 1 if s.surface else 0, callsign, self.squawk, lat, lon, alt, trk, gs, vr,
            signal, quality, mps, self.nicnac, geo, self.emitter))


# Operators: callsign prefix, address block of the country of registration, emitter
# category (1 light, 2 small, 3 large, 5 heavy), typical cruise speed, flight levels.
AIRLINES = [
    ("LOT", 0x488000, 0x48FFFF, 3, 450, (300, 380)),
    ("RYR", 0x4CA000, 0x4CAFFF, 3, 445, (330, 390)),
    ("WZZ", 0x471000, 0x473FFF, 3, 445, (320, 380)),
    ("DLH", 0x3C4000, 0x3C7FFF, 3, 460, (340, 390)),
    ("SAS", 0x4A8000, 0x4ACFFF, 3, 450, (330, 370)),
    ("BAW", 0x400000, 0x43FFFF, 3, 465, (350, 390)),
    ("KLM", 0x484000, 0x487FFF, 3, 455, (340, 380)),
    ("AFR", 0x380000, 0x3BFFFF, 3, 460, (350, 390)),
    ("FIN", 0x460000, 0x467FFF, 3, 450, (330, 380)),
    ("EZY", 0x406000, 0x407FFF, 3, 445, (320, 370)),
    ("NAX", 0x478000, 0x47FFFF, 3, 450, (330, 380)),
    ("THY", 0x4B8000, 0x4BFFFF, 3, 465, (350, 400)),
    ("UAE", 0x896000, 0x896FFF, 5, 490, (360, 400)),
    ("QTR", 0x06A000, 0x06AFFF, 5, 490, (360, 400)),
    ("KAL", 0x71B000, 0x71BFFF, 5, 495, (360, 400)),
    ("CPA", 0x780000, 0x78FFFF, 5, 490, (360, 400)),
    ("AAL", 0xA00000, 0xAFFFFF, 5, 480, (340, 390)),
    ("BTI", 0x502C00, 0x502FFF, 3, 440, (320, 370)),
    ("ENT", 0x489000, 0x48AFFF, 3, 440, (320, 370)),
    ("LZB", 0x450000, 0x457FFF, 3, 440, (320, 370)),
    ("DHK", 0x3C0000, 0x3C3FFF, 4, 440, (260, 340)),
]
HOME_CARRIERS = ["LOT", "RYR", "WZZ", "SAS", "LOT", "ENT", "DLH", "KLM", "FIN", "NAX", "LOT", "WZZ"]
GA_REGS = ["SPKTB", "SPAXZ", "SPMGR", "SPEFK", "SPTWO", "SPNIK", "DEKLM", "SPHXA", "OKJAR"]


class Registry:
    """Unique addresses, callsigns and squawks."""

    def __init__(self, rng):
        self.rng, self.addrs, self.callsigns, self.squawks = rng, set(), set(), set()

    def addr(self, lo, hi):
        while True:
            a = self.rng.randint(lo, hi)
            if a not in self.addrs:
                self.addrs.add(a)
                return a

    def callsign(self, prefix):
        while True:
            n = self.rng.randint(1, 9999)
            cs = prefix + (str(n) if self.rng.random() < 0.7 else "%d%s" % (n % 1000, self.rng.choice("ABCDEFGHJKLMNPQRSTUVWXYZ")))
            cs = cs[:7]
            if cs not in self.callsigns:
                self.callsigns.add(cs)
                return cs

    def squawk(self):
        while True:
            digits = [self.rng.randint(1, 6)] + [self.rng.randint(0, 7) for _ in range(3)]
            sq = int("".join(map(str, digits)))
            if sq not in (7000, 2000, 1200) and (sq not in self.squawks or len(self.squawks) > 2900):
                self.squawks.add(sq)
                return sq

    def operator(self, name=None):
        op = next(a for a in AIRLINES if a[0] == name) if name else self.rng.choice(AIRLINES)
        return op, self.addr(op[1], op[2]), self.callsign(op[0])


def overflight(rng, reg, start_t):
    op, addr, cs = reg.operator()
    _, _, _, emitter, cruise, levels = op
    entry = rng.uniform(0, 360)
    lat, lon = moved(*AIRPORT, entry, COVERAGE_M + 5000)
    aim = moved(*AIRPORT, rng.uniform(0, 360), rng.uniform(0, 120000))
    trk, _ = bearing_distance(lat, lon, *aim)
    fl = rng.randint(levels[0] // 10, levels[1] // 10) * 10
    alt = fl * 100.0
    exit_pt = moved(lat, lon, trk, 2.6 * COVERAGE_M)
    legs = [Leg(*exit_pt, alt=alt, speed=cruise + rng.uniform(-15, 15), within=100.0)]
    if rng.random() < 0.2:  # a step climb on the way
        legs = [Leg(*moved(lat, lon, trk, rng.uniform(0.5, 1.5) * COVERAGE_M), alt=alt, speed=cruise, within=100.0),
                Leg(*exit_pt, alt=alt + 2000, rate=1000.0, speed=cruise, within=100.0)]
    return Flight(rng, addr, cs, reg.squawk(), emitter, start_t,
                  state=State(lat, lon, alt, trk, cruise), legs=legs)


def departure(rng, reg, start_t):
    op, addr, cs = reg.operator(rng.choice(HOME_CARRIERS))
    _, _, _, emitter, cruise, levels = op
    exit_brg = rng.choice([20, 75, 150, 190, 230, 260, 320])
    fl = rng.randint(levels[0] // 10, levels[1] // 10) * 10
    start = moved(*APRON, RUNWAY_HDG + rng.uniform(-30, 30), rng.uniform(0, 150))
    after = moved(*RUNWAY_END, RUNWAY_HDG, 8000)
    turn_to = moved(*AIRPORT, exit_brg, 60000)
    legs = [
        Leg(*TAXI_EAST, speed=15, accel=2, turn=8, within=40, surface=True),
        Leg(*THRESHOLD, speed=8, accel=2, turn=10, within=30, surface=True),
        Leg(*rwy_point(-RUNWAY_HALF_M + 150.0), speed=6, accel=2, turn=15, within=20, surface=True, runway=True),
        Leg(*rwy_point(RUNWAY_HALF_M - 900.0), speed=155, accel=3.2, within=60, surface=True, runway=True),
        Leg(*after, alt=6000, rate=2600, speed=210, accel=1.2, turn=1),
        Leg(*turn_to, alt=15000, rate=2400, speed=290, accel=0.8, turn=2.5),
        Leg(*moved(*AIRPORT, exit_brg, COVERAGE_M + 30000), alt=fl * 100.0, rate=1500, speed=cruise, accel=0.5),
    ]
    return Flight(rng, addr, cs, reg.squawk(), emitter, start_t,
                  state=State(start[0], start[1], ELEVATION_FT, RUNWAY_HDG - 180, 0.0, surface=True), legs=legs)


def approach_legs(rng, from_lat, from_lon):
    """From anywhere: downwind if coming from the west, then the final on the runway heading."""
    iaf = moved(*THRESHOLD, RUNWAY_HDG + 180, 32000)
    faf = moved(*THRESHOLD, RUNWAY_HDG + 180, 14000)
    brg, _ = bearing_distance(AIRPORT[0], AIRPORT[1], from_lat, from_lon)
    legs = []
    if abs(angle_diff(brg, RUNWAY_HDG)) < 100:  # arriving from the west: fly a downwind leg first
        side = 90 if angle_diff(RUNWAY_HDG, brg) > 0 else -90
        legs.append(Leg(*moved(*AIRPORT, RUNWAY_HDG + side, 16000), alt=6000, rate=1800, speed=230))
        legs.append(Leg(*moved(*moved(*AIRPORT, RUNWAY_HDG + side, 16000), RUNWAY_HDG + 180, 30000),
                        alt=4000, rate=1200, speed=210))
    legs += [
        Leg(*iaf, alt=4000, rate=1500, speed=210, accel=0.8),
        Leg(*faf, alt=2800, rate=1000, speed=170, accel=0.8, turn=2, within=600),
        Leg(*THRESHOLD, speed=138, accel=0.5, turn=1, within=60, glide=True),
        Leg(*rwy_point(-RUNWAY_HALF_M + 1500.0), speed=25, accel=2.4, within=60, surface=True, runway=True),
        Leg(*TAXI_WEST, speed=15, accel=1.5, turn=8, within=40, surface=True),
        Leg(*APRON, speed=15, accel=1, turn=8, within=40, surface=True),
    ]
    for leg in legs[-3:]:
        leg.alt = None
    return legs


def arrival(rng, reg, start_t):
    op, addr, cs = reg.operator(rng.choice(HOME_CARRIERS))
    _, _, _, emitter, cruise, levels = op
    entry = rng.choice([15, 60, 110, 160, 200, 245, 290, 340]) + rng.uniform(-8, 8)
    lat, lon = moved(*AIRPORT, entry, COVERAGE_M - 10000)
    alt = rng.randint(24, 36) * 1000.0
    trk, _ = bearing_distance(lat, lon, *AIRPORT)
    legs = [Leg(*moved(*AIRPORT, entry, 70000), alt=11000, rate=2200, speed=290, accel=0.5)]
    legs += approach_legs(rng, *moved(*AIRPORT, entry, 70000))
    return Flight(rng, addr, cs, reg.squawk(), emitter, start_t,
                  state=State(lat, lon, alt, trk, cruise - 40), legs=legs)


def racetrack(fix, inbound, speed_kt, alt_ft, phase_m=0.0):
    """A standard holding pattern: one-minute legs, right turns at three degrees a second."""
    v = speed_kt * KT
    r = v / math.radians(3.0)
    leg = 60.0 * v
    period = 2 * leg + 2 * math.pi * r
    back = (inbound + 180.0) % 360.0

    def at(t):
        s = (phase_m + v * t) % period
        # inbound leg ends at the fix; then turn right, outbound, turn right
        if s < leg:
            lat, lon = moved(*fix, back, leg - s)
            return State(lat, lon, alt_ft, inbound, speed_kt)
        s -= leg
        centre = moved(*fix, inbound + 90.0, r)
        if s < math.pi * r:
            a = math.degrees(s / r)
            lat, lon = moved(*centre, inbound - 90.0 + a, r)
            return State(lat, lon, alt_ft, (inbound + a) % 360, speed_kt)
        s -= math.pi * r
        start_out = moved(*fix, inbound + 90.0, 2 * r)
        if s < leg:
            lat, lon = moved(*start_out, back, s)
            return State(lat, lon, alt_ft, back, speed_kt)
        s -= leg
        centre2 = moved(*moved(*fix, back, leg), inbound + 90.0, r)
        a = math.degrees(s / r)
        lat, lon = moved(*centre2, inbound + 90.0 + a, r)
        return State(lat, lon, alt_ft, (back + a) % 360, speed_kt)

    return at, leg, period


class Holder(Flight):
    """Holds until leave_t (at the fix), then flies the approach."""

    def __init__(self, rng, reg, start_t, fix, alt, leave_t=None):
        op, addr, cs = reg.operator(rng.choice(HOME_CARRIERS))
        at, leg, period = racetrack(fix, RUNWAY_HDG, 220, alt)
        phase = 0.0
        if leave_t is not None:  # be at the end of the inbound leg exactly when leaving
            phase = (leg - 220 * KT * (leave_t - start_t)) % period
        at, _, _ = racetrack(fix, RUNWAY_HDG, 220, alt, phase)
        super().__init__(rng, addr, cs, reg.squawk(), op[3], start_t, motion=at)
        self.leave_t, self.fix = leave_t, fix
        self.s = at(0)

    def step(self, t):
        if self.leave_t is not None and t >= self.leave_t and self.motion:
            self.motion = None
            self.s = State(self.fix[0], self.fix[1], self.s.alt, RUNWAY_HDG, 220)
            self.legs = approach_legs(self.rng, *self.fix)
        super().step(t)


def light_aircraft(rng, reg, reg_name, start_t, route, alt, speed, emitter=1):
    addr = reg.addr(0x489000 if reg_name.startswith("SP") else 0x3D0000, 0x48AFFF if reg_name.startswith("SP") else 0x3DFFFF)
    first = route[0]
    trk, _ = bearing_distance(*first, *route[1])
    legs = [Leg(*p, alt=alt, rate=500, speed=speed, turn=3, within=400) for p in route[1:]]
    return Flight(rng, addr, reg_name, 7000, emitter, start_t, state=State(first[0], first[1], alt, trk, speed), legs=legs)


def circuits(rng, reg, reg_name, start_t, laps):
    """Touch-and-go circuits on the runway at 1000 ft above the field."""
    pattern = ELEVATION_FT + 1000
    side = RUNWAY_HDG + 90  # right-hand circuits, north of the field
    route = []
    for _ in range(laps):
        route += [
            Leg(*rwy_point(RUNWAY_HALF_M + 1500), alt=pattern, rate=700, speed=75, turn=3, within=250),
            Leg(*moved(*rwy_point(RUNWAY_HALF_M + 1500), side, 2500), alt=pattern, rate=700, speed=90, within=250),
            Leg(*moved(*rwy_point(-RUNWAY_HALF_M - 1500), side, 2500), alt=pattern, rate=500, speed=90, within=250),
            Leg(*rwy_point(-RUNWAY_HALF_M - 2200), alt=ELEVATION_FT + 450, rate=500, speed=70, within=250),
            Leg(*THRESHOLD, speed=62, accel=0.5, turn=2, within=60, glide=True),
            Leg(*rwy_point(0), speed=55, accel=1, within=60, surface=True, runway=True),
        ]
    start = rwy_point(-RUNWAY_HALF_M + 200)
    addr = reg.addr(0x489000, 0x48AFFF)
    return Flight(rng, addr, reg_name, 7000, 1, start_t,
                  state=State(start[0], start[1], ELEVATION_FT, RUNWAY_HDG, 50, surface=True), legs=route)


# FLARM glider and Remote-ID drone -------------------------------------------------

GLIDER_ADDR = "DDA85C"
DRONE_ID = "1596F3505B3C7B11"
WIND = (4.0, 0.5)  # m/s towards east and north


def glider_track(start_lat, start_lon):
    """Thermalling in left-hand circles while the thermal drifts with the wind, gliding between thermals.

    Returns a function of the time in seconds giving (lat, lon, alt m, track, gs m/s, vrate m/s).
    """
    airspeed, radius = 23.0, 85.0
    omega = airspeed / radius  # rad/s, left turns
    phases = [("climb", 520, 1.7), ("glide", 180, -1.1), ("climb", 420, 2.1), ("glide", 240, -1.0), ("climb", 900, 1.5)]
    state = {"e": 0.0, "n": 0.0, "alt": 620.0, "ang": 0.0}

    def at(t):
        # integrated one second at a time; called with t never decreasing
        tt, e, n, alt, ang = state.get("t", 0), state["e"], state["n"], state["alt"], state["ang"]
        while tt <= t:
            acc, kind, rate = 0, None, 0.0
            for kind_, dur, rate_ in phases:
                if tt < acc + dur:
                    kind, rate = kind_, rate_
                    break
                acc += dur
            if kind is None:
                kind, rate = "climb", 1.2
            if kind == "climb":
                ang += omega
                ve, vn = math.sin(-ang) * airspeed, math.cos(-ang) * airspeed  # heading -ang: left turns
            else:
                hdg = math.radians(205.0)
                ve, vn = math.sin(hdg) * 30.0, math.cos(hdg) * 30.0
                ang = -hdg
            ve += WIND[0]
            vn += WIND[1]
            e += ve
            n += vn
            alt += rate
            tt += 1
            state.update(t=tt, e=e, n=n, alt=alt, ang=ang, ve=ve, vn=vn, rate=rate)
        lat, lon = offset(start_lat, start_lon, e, n)
        ve, vn = state.get("ve", 0.0), state.get("vn", 1.0)
        return lat, lon, alt, math.degrees(math.atan2(ve, vn)) % 360, math.hypot(ve, vn), state.get("rate", 0.0)

    return at


def drone_track(home_lat, home_lon, takeoff_t, land_t):
    """Take-off, climb to 60 m, a lawn-mower survey at 6 m/s, return and land. None while on the ground."""
    rows, row_len, row_gap, v = 8, 400.0, 40.0, 6.0
    path = [(0.0, 0.0)]
    for i in range(rows):
        y = i * row_gap
        path += [(0.0 if i % 2 == 0 else row_len, y), (row_len if i % 2 == 0 else 0.0, y)]
    path.append((0.0, 0.0))
    segs = []
    for a, b in zip(path, path[1:]):
        length = math.hypot(b[0] - a[0], b[1] - a[1])
        if length > 0:
            segs.append((a, b, length))
    total = sum(s[2] for s in segs)

    def at(t):
        if t < takeoff_t or t > land_t:
            return None
        climb = 30  # seconds up and down at 2 m/s
        if t < takeoff_t + climb or t > land_t - climb:
            up = t - takeoff_t < climb
            h = 2.0 * (t - takeoff_t) if up else 2.0 * (land_t - t)
            return home_lat, home_lon, h, 0.0, 0.0, 2.0 if up else -2.0
        s = min((t - takeoff_t - climb) * v, total)
        for a, b, length in segs:
            if s <= length:
                f = s / length
                e, n = a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f
                trk = math.degrees(math.atan2(b[0] - a[0], b[1] - a[1])) % 360
                lat, lon = offset(home_lat, home_lon, e, n)
                return lat, lon, 60.0, trk, v if s < total else 0.0, 0.0
            s -= length
        return home_lat, home_lon, 60.0, 0.0, 0.0, 0.0

    return at


def flarm_record(t, glider):
    lat, lon, alt, trk, gs, vr = glider(t)
    return record("#ALRM,0,%s,2,1,0,%d,%d,%d,%d,%d,%d,0,0,0,0" % (
        GLIDER_ADDR, round(lat * 1e7), round(lon * 1e7), round(alt), round(trk) % 360, round(gs), round(vr * 100)))


def drone_record(t, drone, field_elev_m):
    p = drone(t)
    if p is None:
        return None
    lat, lon, h, trk, gs, vr = p
    return record("#B:%s,1,0,%.7f,%.7f,-3.0,%.1f,%.1f,%d,%.1f,%.1f,0,,0,1090.8,-54" % (
        DRONE_ID, lat, lon, field_elev_m + h - 1.5, field_elev_m + h + 32.0, round(trk) % 360, gs, vr))


def traffic(rng):
    reg = Registry(rng)
    flights = []
    t0, t1 = -1800, 900
    t = t0
    while t < t1:  # overflights, about five a minute
        flights.append(overflight(rng, reg, int(t)))
        t += rng.expovariate(5.0 / 60.0)
    for t in range(-1500, t1, 150):  # departures and arrivals take turns on the runway
        flights.append(departure(rng, reg, t + rng.randint(0, 40)))
        flights.append(arrival(rng, reg, t - 900 + rng.randint(-20, 20)))
    hold_fix = moved(*THRESHOLD, RUNWAY_HDG + 180 - 25, 45000)
    flights.append(Holder(rng, reg, -400, hold_fix, 8000.0))
    flights.append(Holder(rng, reg, -300, hold_fix, 9000.0, leave_t=420))
    flights.append(circuits(rng, reg, "SPKTB", -200, 6))
    flights.append(light_aircraft(rng, reg, "SPAXZ", -300, [moved(*AIRPORT, 200, 60000), moved(*AIRPORT, 250, 15000),
                                                            moved(*AIRPORT, 330, 30000), moved(*AIRPORT, 20, 90000)], 2500, 105))
    flights.append(light_aircraft(rng, reg, "SPMGR", 100, [moved(*AIRPORT, 90, 80000), moved(*AIRPORT, 120, 20000),
                                                           moved(*AIRPORT, 180, 25000), moved(*AIRPORT, 240, 70000)], 3500, 115))
    flights.append(light_aircraft(rng, reg, "SPHXA", -100, [moved(*AIRPORT, 10, 3000), moved(*AIRPORT, 170, 40000),
                                                            moved(*AIRPORT, 150, 60000)], 1500, 120, emitter=7))
    flights.append(light_aircraft(rng, reg, "DEKLM", -900, [moved(*AIRPORT, 250, 200000), moved(*AIRPORT, 60, 200000)],
                                  7500, 140, emitter=2))
    for i in range(4):  # transponders that send no position (Mode S only)
        f = overflight(rng, reg, -1800 + i * 500)
        f.no_position = True
        flights.append(f)
    return flights


def demo(rng) -> bytes:
    flights = traffic(rng)
    glider_home = moved(*AIRPORT, 225, 14000)
    glider = glider_track(*glider_home)
    drone = drone_track(*moved(*AIRPORT, 170, 6500), 90, 840)
    field_m = ELEVATION_FT * FT
    out = bytearray()
    out += b"AT+OK\n"
    t0 = min(f.start_t for f in flights)
    for t in range(t0, 900):
        for f in flights:
            f.step(t)
        if t < 0:
            continue
        # The receiver's position and the time first, then what it heard in this second.
        out += record("#G:%.6f,%.6f,%.1f,%d" % (AIRPORT[0] + 0.00002 * rng.gauss(0, 1),
                                                AIRPORT[1] + 0.00003 * rng.gauss(0, 1), ELEVATION_FT + 98.0, 11))
        out += record("#T:%d" % (34200 + t))
        lines = [f.report(t) for f in flights]
        lines.append(flarm_record(t, glider))
        lines.append(drone_record(t, drone, field_m))
        lines = [l for l in lines if l]
        rng.shuffle(lines)
        for l in lines:
            out += l
    return block("2024.06.14", "09:30:00", "09:45:00", bytes(out))


def crowd(rng, count, seconds) -> bytes:
    """count aircraft, all heard every second for the whole recording, spread over the coverage."""
    reg = Registry(rng)
    flights = []
    for _ in range(count):
        op, addr, cs = reg.operator()
        brg, dist = rng.uniform(0, 360), COVERAGE_M * 0.8 * math.sqrt(rng.random())
        lat, lon = moved(*AIRPORT, brg, dist)
        alt = rng.randint(50, 400) * 100.0
        trk = rng.uniform(0, 360)
        flights.append(Flight(rng, addr, cs, reg.squawk(), op[3], 0, state=State(lat, lon, alt, trk, op[4]),
                              legs=[Leg(*moved(lat, lon, trk, 10 * COVERAGE_M), alt=alt, speed=op[4], within=10)]))
    out = bytearray()
    for t in range(seconds):
        out += record("#G:%.6f,%.6f,%.1f,%d" % (AIRPORT[0], AIRPORT[1], ELEVATION_FT + 98.0, 11))
        out += record("#T:%d" % (34200 + t))
        for f in flights:
            f.step(t)
            out += crowd_line(f)
    return block("2024.06.14", "09:30:00", "09:30:00", bytes(out))


def crowd_line(f):
    s = f.s
    return record("#A:%06X,0,%s,%04d,%.5f,%.5f,%d,%d,%d,0,-70.0,80,8,%X,%d,%d" % (
        f.addr, f.callsign, f.squawk, s.lat, s.lon, 25 * round(s.alt / 25.0), round(s.trk) % 360, round(s.gs),
        f.nicnac, 25 * round((s.alt + f.geo_offset) / 25.0), f.emitter))


def write(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)  # a half-written recording never takes the place of a whole one
    print("wrote %s (%d bytes)" % (path, len(data)))


def main(argv):
    if len(argv) == 1:
        write(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.vxl"), small_sample())
    elif len(argv) == 3 and argv[1] == "demo":
        write(argv[2], demo(random.Random(20240614)))
    elif len(argv) == 5 and argv[1] == "crowd" and argv[2].isdigit() and argv[3].isdigit():
        write(argv[4], crowd(random.Random(int(argv[2])), int(argv[2]), int(argv[3])))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
