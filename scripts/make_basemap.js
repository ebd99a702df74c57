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
for (const rings of polygons) {
  const data = earcut.flatten(rings);
  const tris = earcut(data.vertices, data.holes, 2);
  const first = landSection.verts.length / 2;
  for (const ring of rings) landSection.run(ring);
  for (const t of tris) landSection.index.push(first + t);
}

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
