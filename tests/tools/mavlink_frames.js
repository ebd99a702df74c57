// Builds MAVLink v1 frames with node-mavlink for the decoder tests.
//   frames: one JSON object per line {name, hex, msgid, fields}
//   extras: "msgid crc_extra" for every common-dialect message id below 256
//   parse:  reads a byte stream as hex on stdin, cuts it with node-mavlink's splitter
//           and prints every packet {msgid, seq, sysid, compid, bytes, fields}, then
//           {valid, invalid, unknown} (the splitter's counts)
'use strict';
const { MavLinkProtocolV1, MavLinkPacketSplitter, MavLinkPacketParser, common, minimal } = require('node-mavlink');

const mode = process.argv[2] || 'frames';

if (mode === 'parse') {
  const registry = { ...minimal.REGISTRY, ...common.REGISTRY };
  let text = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => { text += chunk; });
  process.stdin.on('end', () => {
    const splitter = new MavLinkPacketSplitter();
    const parser = splitter.pipe(new MavLinkPacketParser());
    parser.on('data', (packet) => {
      const h = packet.header;
      const clazz = registry[h.msgid];
      const fields = {};
      if (clazz) {
        const data = packet.protocol.data(packet.payload, clazz);
        for (const [k, v] of Object.entries(data)) fields[k] = typeof v === 'bigint' ? v.toString() : v;
      }
      console.log(JSON.stringify({ msgid: h.msgid, seq: h.seq, sysid: h.sysid, compid: h.compid,
                                   bytes: packet.buffer.length, fields }));
    });
    parser.on('end', () => {
      console.log(JSON.stringify({ valid: splitter.validPackages, invalid: splitter.invalidPackages,
                                   unknown: splitter.unknownPackagesCount }));
    });
    splitter.end(Buffer.from(text.replace(/\s+/g, ''), 'hex'));
  });
  return;
}

if (mode === 'extras') {
  for (const reg of [minimal.REGISTRY, common.REGISTRY])
    for (const c of Object.values(reg)) if (c.MSG_ID < 256) console.log(c.MSG_ID, c.MAGIC_NUMBER);
  process.exit(0);
}

const proto = new MavLinkProtocolV1(1, 200);
let seq = 0;
function emit(name, msg, fields) {
  const hex = proto.serialize(msg, seq++ & 0xff).toString('hex');
  console.log(JSON.stringify({ name, hex, msgid: msg.constructor.MSG_ID, fields }));
}

function systemTime(name, unixUsec, bootMs) {
  const m = new common.SystemTime();
  m.timeUnixUsec = unixUsec;
  m.timeBootMs = bootMs;
  emit(name, m, { time_unix_usec: unixUsec.toString(), time_boot_ms: bootMs });
}

function adsb(name, f) {
  const m = new common.AdsbVehicle();
  m.ICAOAddress = f.ICAO_address;
  m.lat = f.lat;
  m.lon = f.lon;
  m.altitudeType = f.altitude_type;
  m.altitude = f.altitude;
  m.heading = f.heading;
  m.horVelocity = f.hor_velocity;
  m.verVelocity = f.ver_velocity;
  m.callsign = f.callsign;
  m.emitterType = f.emitter_type;
  m.tslc = f.tslc;
  m.flags = f.flags;
  m.squawk = f.squawk;
  emit(name, m, f);
}

systemTime('time_12345', 1700000000123456n, 12345);
systemTime('time_max', 18446744073709551615n, 4294967295);

const base = {
  ICAO_address: 0x4B1A2C, lat: 473977420, lon: 85455940, altitude_type: 0, altitude: 304800,
  heading: 9000, hor_velocity: 5144, ver_velocity: 508, callsign: 'SWR123', emitter_type: 1,
  tslc: 2, flags: 0x01, squawk: 7700,
};
adsb('adsb_position_only', base);
adsb('adsb_all', { ...base, flags: 0x3f });
adsb('adsb_negative', { ...base, ICAO_address: 0xABCDEF, lat: -338688000, lon: -1512093000,
                        altitude: -12345, ver_velocity: -1016, altitude_type: 1, flags: 0x0b });
adsb('adsb_callsign9', { ...base, ICAO_address: 0x000001, callsign: 'ABCDEFGHI', flags: 0x10 });
adsb('adsb_no_flags', { ...base, flags: 0 });

const hb = new minimal.Heartbeat();
hb.type = 6; hb.autopilot = 8; hb.baseMode = 0; hb.customMode = 0; hb.systemStatus = 4; hb.mavlinkVersion = 3;
emit('heartbeat', hb, {});

const att = new common.Attitude();
att.timeBootMs = 1000; att.roll = 0.1; att.pitch = -0.2; att.yaw = 3.0;
att.rollspeed = 0; att.pitchspeed = 0; att.yawspeed = 0;
emit('attitude', att, {});
