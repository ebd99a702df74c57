#!/usr/bin/env python3
"""Writes the OBJ models of the 3D view into assets/models/.

    scripts/gen_models.py [output folder]

Every vehicle model has two objects: "outline", a shell grown by a fixed margin
around each part, then "main", the parts themselves. Drawn in that order without a
depth test, the main body covers the shell except for a thin dark rim. Models are
centred on the origin, z up, nose along +x, about two units across.

The second comment line of each file states what a loader must build from it: the
number of distinct (position, object) vertices and of indices (three per face).
Files use CR LF line ends; the loader treats the CR as white space.
"""
import math
import os
import sys


def fmt(x):
    s = "%.6f" % x
    return "0.000000" if s == "-0.000000" else s


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def normalize(a):
    n = math.sqrt(dot(a, a))
    return (a[0] / n, a[1] / n, a[2] / n) if n > 0 else (0.0, 0.0, 1.0)


class Part:
    """Triangles of one closed part, each with its outward face normal."""

    def __init__(self):
        self.tris = []

    def add(self, a, b, c, inside):
        """Adds triangle abc; its normal points away from the point inside."""
        n = normalize(cross(sub(b, a), sub(c, a)))
        centre = ((a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3)
        if dot(n, sub(centre, inside)) < 0:
            b, c = c, b
            n = (-n[0], -n[1], -n[2])
        self.tris.append(((a, b, c), n))

    def quad(self, a, b, c, d, inside):
        self.add(a, b, c, inside)
        self.add(a, c, d, inside)


def mean(points):
    n = len(points)
    return (sum(p[0] for p in points) / n, sum(p[1] for p in points) / n, sum(p[2] for p in points) / n)


def grow_polygon(poly, margin):
    """Moves every edge of a convex 2D polygon outward by margin."""
    if margin == 0:
        return list(poly)
    n = len(poly)
    area = sum(poly[i][0] * poly[(i + 1) % n][1] - poly[(i + 1) % n][0] * poly[i][1] for i in range(n))
    sign = 1.0 if area > 0 else -1.0
    lines = []
    for i in range(n):
        p, q = poly[i], poly[(i + 1) % n]
        dx, dy = q[0] - p[0], q[1] - p[1]
        length = math.hypot(dx, dy)
        nx, ny = sign * dy / length, -sign * dx / length  # outward for either winding
        lines.append(((p[0] + nx * margin, p[1] + ny * margin), (dx, dy)))
    out = []
    for i in range(n):
        (p1, d1), (p2, d2) = lines[i - 1], lines[i]
        den = d1[0] * d2[1] - d1[1] * d2[0]
        t = ((p2[0] - p1[0]) * d2[1] - (p2[1] - p1[1]) * d2[0]) / den
        out.append((p1[0] + d1[0] * t, p1[1] + d1[1] * t))
    return out


def slab(poly, lo, hi, margin, plane="xy"):
    """A convex polygon extruded between lo and hi along the third axis.

    plane "xy": the polygon is (x, y), extruded along z; "xz": (x, z), along y."""
    poly = grow_polygon(poly, margin)
    lo, hi = lo - margin, hi + margin

    def p3(p, h):
        return (p[0], p[1], h) if plane == "xy" else (p[0], h, p[1])

    top = [p3(p, hi) for p in poly]
    bottom = [p3(p, lo) for p in poly]
    inside = mean(top + bottom)
    part = Part()
    n = len(poly)
    for i in range(1, n - 1):
        part.add(top[0], top[i], top[i + 1], inside)
        part.add(bottom[0], bottom[i], bottom[i + 1], inside)
    for i in range(n):
        j = (i + 1) % n
        part.quad(bottom[i], bottom[j], top[j], top[i], inside)
    return part


def lathe(stations, segments, margin, centre=(0.0, 0.0, 0.0), squash=1.0, axis="x"):
    """A body of revolution: stations are (position along the axis, radius), from
    one end to the other; the ends close on the axis. squash scales the second
    cross-section axis (z for an x body, y for a z body)."""
    first, last = stations[0][0], stations[-1][0]
    direction = 1.0 if last > first else -1.0
    grown = [(first - direction * margin, 0.0)]
    grown += [(s, r + margin) for s, r in stations]
    grown += [(last + direction * margin, 0.0)]

    def point(s, r, k):
        a = 2 * math.pi * k / segments
        u, v = r * math.cos(a), r * math.sin(a) * squash
        if axis == "x":
            return (centre[0] + s, centre[1] + u, centre[2] + v)
        return (centre[0] + u, centre[1] + v, centre[2] + s)

    part = Part()
    for i in range(len(grown) - 1):
        (s0, r0), (s1, r1) = grown[i], grown[i + 1]
        inside = point((s0 + s1) / 2, 0.0, 0)
        for k in range(segments):
            a0, a1 = point(s0, r0, k), point(s0, r0, k + 1)
            b0, b1 = point(s1, r1, k), point(s1, r1, k + 1)
            if r0 == 0:
                part.add(a0, b0, b1, inside)
            elif r1 == 0:
                part.add(a0, a1, b0, inside)
            else:
                part.quad(a0, a1, b1, b0, inside)
    return part


def ring(centre, inner, outer, lo, hi, segments, margin):
    """A flat annulus around a vertical axis: a rotor guard."""
    inner, outer = inner - margin, outer + margin
    lo, hi = lo - margin, hi + margin
    part = Part()
    cx, cy = centre
    for k in range(segments):
        a0 = 2 * math.pi * k / segments
        a1 = 2 * math.pi * (k + 1) / segments
        mid = (a0 + a1) / 2
        rm = (inner + outer) / 2
        inside = (cx + rm * math.cos(mid), cy + rm * math.sin(mid), (lo + hi) / 2)

        def p(r, a, h):
            return (cx + r * math.cos(a), cy + r * math.sin(a), h)

        part.quad(p(inner, a0, hi), p(outer, a0, hi), p(outer, a1, hi), p(inner, a1, hi), inside)
        part.quad(p(inner, a0, lo), p(outer, a0, lo), p(outer, a1, lo), p(inner, a1, lo), inside)
        part.quad(p(outer, a0, lo), p(outer, a1, lo), p(outer, a1, hi), p(outer, a0, hi), inside)
        part.quad(p(inner, a0, lo), p(inner, a1, lo), p(inner, a1, hi), p(inner, a0, hi), inside)
    return part


def mirror_y(poly):
    return [(x, -y) for x, y in reversed(poly)]


# --- the vehicles -------------------------------------------------------------


def plane_parts(m):
    """An airliner: round fuselage, swept low wings with two engines, tailplane, fin."""
    fuselage = [(0.96, 0.0), (0.93, 0.05), (0.86, 0.085), (0.74, 0.11), (0.55, 0.12), (0.0, 0.12),
                (-0.45, 0.115), (-0.7, 0.09), (-0.88, 0.06), (-0.97, 0.035)]
    wing = [(0.22, 0.05), (-0.18, 0.05), (-0.4, 0.88), (-0.26, 0.9)]
    tail = [(-0.7, 0.04), (-0.94, 0.04), (-1.0, 0.36), (-0.91, 0.37)]
    fin = [(-0.62, 0.05), (-0.97, 0.05), (-1.02, 0.40), (-0.9, 0.40)]
    parts = [lathe(fuselage, 8, m, squash=1.0)]
    parts.append(slab(wing, -0.06, -0.025, m))
    parts.append(slab(mirror_y(wing), -0.06, -0.025, m))
    parts.append(slab(tail, 0.02, 0.045, m))
    parts.append(slab(mirror_y(tail), 0.02, 0.045, m))
    parts.append(slab(fin, -0.018, 0.018, m, plane="xz"))
    engine = [(0.26, 0.0), (0.25, 0.045), (0.2, 0.055), (0.0, 0.055), (-0.06, 0.04)]
    for y in (0.38, -0.38):
        parts.append(lathe(engine, 6, m, centre=(0.0, y, -0.11)))
    return parts


def glider_parts(m):
    """A sailplane: slender fuselage with a canopy pod, long straight wings, T-tail."""
    fuselage = [(0.82, 0.0), (0.78, 0.045), (0.66, 0.075), (0.45, 0.085), (0.2, 0.07),
                (-0.1, 0.045), (-0.5, 0.03), (-0.85, 0.02)]
    canopy = [(0.66, 0.0), (0.6, 0.04), (0.45, 0.055), (0.3, 0.04), (0.24, 0.0)]
    wing = [(0.22, 0.03), (0.06, 0.03), (0.02, 1.5), (0.12, 1.52)]
    tail = [(-0.72, 0.0), (-0.84, 0.0), (-0.86, 0.34), (-0.78, 0.34)]
    fin = [(-0.58, 0.0), (-0.86, 0.0), (-0.86, 0.26), (-0.74, 0.26)]
    parts = [lathe(fuselage, 12, m, squash=1.1)]
    parts.append(lathe(canopy, 10, m, centre=(0.0, 0.0, 0.06), squash=0.8))
    parts.append(slab(wing, 0.02, 0.045, m))
    parts.append(slab(mirror_y(wing), 0.02, 0.045, m))
    parts.append(slab(tail, 0.25, 0.27, m))
    parts.append(slab(mirror_y(tail), 0.25, 0.27, m))
    parts.append(slab(fin, -0.015, 0.015, m, plane="xz"))
    return parts


def drone_parts(m):
    """A quadcopter: round body, four arms on the diagonals, four rotor guards and
    two-blade propellers."""
    r = 0.8  # rotor centres at (+-r/sqrt2, +-r/sqrt2)
    parts = [lathe([(-0.08, 0.22), (0.0, 0.26), (0.08, 0.24), (0.12, 0.14)], 16, m, axis="z")]
    # A small nose marker shows which way the drone flies.
    parts.append(slab([(0.4, 0.0), (0.2, 0.08), (0.2, -0.08)], 0.05, 0.08, m))
    d = r / math.sqrt(2)
    for sx, sy in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
        cx, cy = sx * d, sy * d
        # Arm: a thin rectangle from the body to the rotor, along the diagonal.
        ux, uy = sx / math.sqrt(2), sy / math.sqrt(2)
        vx, vy = -uy * 0.045, ux * 0.045
        a0 = (ux * 0.15, uy * 0.15)
        a1 = (cx, cy)
        arm = [(a0[0] + vx, a0[1] + vy), (a1[0] + vx, a1[1] + vy), (a1[0] - vx, a1[1] - vy),
               (a0[0] - vx, a0[1] - vy)]
        parts.append(slab(arm, -0.03, 0.03, m))
        parts.append(ring((cx, cy), 0.36, 0.42, -0.04, 0.04, 16, m))
        parts.append(lathe([(-0.05, 0.05), (0.06, 0.05)], 8, m, centre=(cx, cy, 0.0), axis="z"))
        blade = [(cx - 0.32, cy - 0.03), (cx + 0.32, cy - 0.03), (cx + 0.32, cy + 0.03),
                 (cx - 0.32, cy + 0.03)]
        parts.append(slab(blade, 0.06, 0.075, m))
    return parts


def disk_parts(radius, half, sides):
    """A flat prism on 32 sides: 2 * 32 corners, 32 side normals plus top and bottom."""
    part = Part()
    top = [(radius * math.cos(2 * math.pi * k / sides), radius * math.sin(2 * math.pi * k / sides), half)
           for k in range(sides)]
    bottom = [(x, y, -half) for x, y, _ in top]
    inside = (0.0, 0.0, 0.0)
    for k in range(sides):
        j = (k + 1) % sides
        part.quad(bottom[k], bottom[j], top[j], top[k], inside)
    for k in range(1, sides - 1):
        part.add(top[0], top[k], top[k + 1], inside)
        part.add(bottom[0], bottom[k], bottom[k + 1], inside)
    return [part]


def icosphere(subdivisions):
    t = (1 + math.sqrt(5)) / 2
    verts = [normalize(v) for v in [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
                                    (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5),
             (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(subdivisions):
        cache = {}

        def middle(a, b):
            key = (min(a, b), max(a, b))
            if key not in cache:
                cache[key] = len(verts)
                verts.append(normalize(mean([verts[a], verts[b]])))
            return cache[key]

        new = []
        for a, b, c in faces:
            ab, bc, ca = middle(a, b), middle(b, c), middle(c, a)
            new += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = new
    return verts, faces


# --- writing --------------------------------------------------------------------


class ObjWriter:
    def __init__(self, title, texture_coords=False):
        self.title = title
        self.texture_coords = texture_coords
        self.v, self.vn, self.vt = [], [], []
        self.v_index, self.vn_index = {}, {}
        self.body = []
        self.built_vertices = 0
        self.built_indices = 0

    def _index(self, table, lookup, text):
        if text not in lookup:
            table.append(text)
            lookup[text] = len(table)
        return lookup[text]

    def obj(self, name, parts):
        """One object; name None writes no "o" line (an unnamed object)."""
        if name is not None:
            self.body.append("o " + name)
        faces = []
        used = set()
        self.vn_index = {}  # normals are listed per object
        for part in parts:
            for (a, b, c), n in part.tris:
                corners = []
                for p in (a, b, c):
                    text = " ".join(fmt(x) for x in p)
                    vi = self._index(self.v, self.v_index, text)
                    if vi > len(self.vt) and self.texture_coords:
                        self.vt.append("%s %s" % (fmt((p[0] + 1.25) / 2.5), fmt((p[1] + 1.25) / 2.5)))
                    corners.append(vi)
                    used.add(text)
                ni = self._index(self.vn, self.vn_index, " ".join(fmt(x) for x in n))
                faces.append((corners, ni))
        self.body.append("s 1")
        for corners, ni in faces:
            if self.texture_coords:
                self.body.append("f " + " ".join("%d/%d/%d" % (c, c, ni) for c in corners))
            else:
                self.body.append("f " + " ".join("%d//%d" % (c, ni) for c in corners))
        # Vertices merge by position within an object, never across objects.
        self.built_vertices += len(used)
        self.built_indices += 3 * len(faces)

    def text(self):
        lines = ["# " + self.title,
                 "# builds %d vertices and %d indices" % (self.built_vertices, self.built_indices)]
        lines += ["v " + v for v in self.v]
        if self.texture_coords:
            lines += ["vt " + t for t in self.vt]
        lines += ["vn " + n for n in self.vn]
        lines += self.body
        return "".join(line + "\r\n" for line in lines)


def vehicle(title, parts_of, margin, texture_coords=False):
    w = ObjWriter(title, texture_coords)
    w.obj("outline", parts_of(margin))
    w.obj("main", parts_of(0.0))
    return w.text()


def disk():
    w = ObjWriter("disk: a flat 32-sided prism, outline shell then main")
    w.obj("outline", disk_parts(0.75, 0.1, 32))
    w.obj("main", disk_parts(0.68, 0.07, 32))
    return w.text()


def sphere():
    verts, faces = icosphere(2)
    part = Part()
    for a, b, c in faces:
        part.add(verts[a], verts[b], verts[c], (0.0, 0.0, 0.0))
    w = ObjWriter("sphere: unit icosphere, twice subdivided, one normal per face")
    w.obj(None, [part])
    return w.text()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets", "models")
    os.makedirs(out, exist_ok=True)
    models = {
        "plane.obj": vehicle("plane: airliner, outline shell then main", plane_parts, 0.085),
        "flarm.obj": vehicle("flarm: sailplane, outline shell then main", glider_parts, 0.07),
        "drone.obj": vehicle("drone: quadcopter, outline shell then main", drone_parts, 0.07, texture_coords=True),
        "disk.obj": disk(),
        "sphere.obj": sphere(),
    }
    for name, text in models.items():
        with open(os.path.join(out, name), "w", newline="") as f:
            f.write(text)


if __name__ == "__main__":
    main()
