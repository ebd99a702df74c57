// Converts Natural Earth land and country borders (the npm world-atlas TopoJSON)
// into the map engine's built-in basemap: triangulated land, coastlines and
// borders, with longitude and latitude quantised to 16 bits.
//
// Run through make-basemap.sh, which installs the npm packages it needs.
// Output: "NVWB", u32 version 1, then a zlib stream of: u32 section count and
// per section u32 kind (1 land, 3 borders), u32 vertex count, the vertices as
// (i16 Δlon, i16 Δlat) steps from the previous vertex (from 0, 0), u32 run
// count, u32 run lengths (a land ring or a border line is one run of
// consecutive vertices), u32 index count and i32 steps between indices (land triangles, from 0; none
// for borders). Coastlines are the land rings. All little-endian;
// lon = q / 65535 × 360 − 180, lat = q / 65535 × 180 − 90.
'use strict';
const fs = require('fs');
const path = require('path');
const topojson = require('topojson-client');
const earcut = require('earcut');

const [, , atlasDir, outFile, scale = '50m'] = process.argv;
const land = JSON.parse(fs.readFileSync(path.join(atlasDir, `land-${scale}.json`)));
const countries = JSON.parse(fs.readFileSync(path.join(atlasDir, `countries-${scale}.json`)));

const quant = (lon, lat) => [
  Math.round((Math.min(180, Math.max(-180, lon)) + 180) / 360 * 65535),
  Math.round((Math.min(90, Math.max(-90, lat)) + 90) / 180 * 65535),
];

const zlib = require('zlib');

class Section {
  constructor(kind) { this.kind = kind; this.verts = []; this.runs = []; this.index = []; }
  // Appends a run of points; returns the index of its first vertex.
  run(points) {
    const first = this.verts.length / 2;
    for (const [lon, lat] of points) this.verts.push(...quant(lon, lat));
    this.runs.push(points.length);
    return first;
  }
}

// Land: every polygon with its holes (the large lakes), triangulated; each ring
// is also a coastline.
const landSection = new Section(1);
const landGeo = topojson.feature(land, land.objects.land);
const polygons = [];
for (const f of landGeo.features || [landGeo]) {
  const g = f.geometry || f;
  if (g.type === 'Polygon') polygons.push(g.coordinates);
  if (g.type === 'MultiPolygon') polygons.push(...g.coordinates);
}
// Rings that cross the antimeridian jump from -180 to 180 there. Such a ring is
// made continuous (Antarctica, which goes round the pole, is closed along the
// pole) and cut into the pieces that lie inside [-180, 180], each shifted back.
function unwrap(ring) {
  const out = [ring[0].slice()];
  let shift = 0;
  for (let i = 1; i < ring.length; i++) {
    const d = ring[i][0] - ring[i - 1][0];
    if (d > 180) shift -= 360;
    if (d < -180) shift += 360;
    out.push([ring[i][0] + shift, ring[i][1]]);
  }
  const first = out[0], last = out[out.length - 1];
  if (Math.abs(last[0] - first[0]) > 180) out.push([last[0], -90], [first[0], -90], first.slice());
  return out;
}
// Sutherland-Hodgman against lon >= west (sign 1) or lon <= east (sign -1).
function clip(ring, edge, sign) {
  const out = [];
  for (let i = 0; i < ring.length; i++) {
    const p = ring[i], q = ring[(i + 1) % ring.length];
    const pin = sign * (p[0] - edge) >= 0, qin = sign * (q[0] - edge) >= 0;
    if (pin) out.push(p);
    if (pin !== qin) {
      const t = (edge - p[0]) / (q[0] - p[0]);
      out.push([edge, p[1] + (q[1] - p[1]) * t]);
    }
  }
  return out;
}
function splitAtAntimeridian(rings) {
  const jumps = rings.some((r) => r.some((p, i) => i > 0 && Math.abs(p[0] - r[i - 1][0]) > 180));
  if (!jumps) return [rings];
  const continuous = rings.map(unwrap);
  const lons = continuous[0].map((p) => p[0]);
  const lo = Math.min(...lons), hi = Math.max(...lons);
  const pieces = [];
  for (let k = Math.floor((lo + 180) / 360); k <= Math.floor((hi + 180) / 360); k++) {
    const shifted = continuous.map((r) => r.map((p) => [p[0] - 360 * k, p[1]]));
    // The outer ring must survive; holes that vanish are dropped.
    const outer = clip(clip(shifted[0], -180, 1), 180, -1);
    if (outer.length < 3) continue;
    pieces.push([outer, ...shifted.slice(1).map((r) => clip(clip(r, -180, 1), 180, -1)).filter((r) => r.length >= 3)]);
  }
  return pieces;
}

let pieces = 0;
for (const polygon of polygons) {
  for (const rings of splitAtAntimeridian(polygon)) {
    pieces++;
    const data = earcut.flatten(rings);
    const tris = earcut(data.vertices, data.holes, 2);
    const first = landSection.verts.length / 2;
    for (const ring of rings) landSection.run(ring);
    for (const t of tris) landSection.index.push(first + t);
  }
}
console.log(`${polygons.length} land polygons, ${pieces} after the cut at the antimeridian`);

const borders = new Section(3);
for (const line of topojson.mesh(countries, countries.objects.countries, (a, b) => a !== b).coordinates) {
  borders.run(line);
}

const sections = [landSection, borders];
const parts = [];
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v); parts.push(b); };
u32(sections.length);
for (const s of sections) {
  u32(s.kind);
  u32(s.verts.length / 2);
  const v = Buffer.alloc(s.verts.length * 2);
  for (let i = 0; i < s.verts.length; i++) v.writeInt16LE(s.verts[i] - (i >= 2 ? s.verts[i - 2] : 0) << 16 >> 16, i * 2);
  parts.push(v);
  u32(s.runs.length);
  for (const r of s.runs) u32(r);
  u32(s.index.length);
  // Triangle indices as steps from the previous index, as signed 32-bit values.
  const ix = Buffer.alloc(s.index.length * 4);
  for (let i = 0; i < s.index.length; i++) ix.writeInt32LE(s.index[i] - (i ? s.index[i - 1] : 0), i * 4);
  parts.push(ix);
}
const head = Buffer.alloc(8);
head.write('NVWB', 0, 'ascii');
head.writeUInt32LE(1, 4);
const out = Buffer.concat([head, zlib.deflateSync(Buffer.concat(parts), { level: 9 })]);
fs.writeFileSync(outFile, out);
for (const s of sections) {
  console.log(`kind ${s.kind}: ${s.verts.length / 2} vertices, ${s.runs.length} runs, ${s.index.length} indices`);
}
console.log(`${outFile}: ${out.length} bytes`);
