#!/usr/bin/env python3
"""Glyph metrics of a font through FreeType's Python binding, for the text overlay
tests: one line per character code given,

    code advance bearingX bearingY strokedWidth strokedRows plainWidth plainRows

advance in 1/64 pixel (low 16 bits), bearings in whole pixels rounded down, the
stroked sizes for an outline of the given radius with round caps and joins.

    glyph_metrics.py FONT PIXELS RADIUS CODE...
"""
import sys

import freetype


def main():
    font, pixels, radius = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    face = freetype.Face(font)
    face.set_pixel_sizes(0, pixels)
    for code in (int(c) for c in sys.argv[4:]):
        face.load_char(code, freetype.FT_LOAD_DEFAULT)
        metrics = face.glyph.metrics
        advance = face.glyph.advance.x & 0xFFFF
        bearing_x, bearing_y = metrics.horiBearingX >> 6, metrics.horiBearingY >> 6
        glyph = face.glyph.get_glyph()
        stroker = freetype.Stroker()
        stroker.set(radius * 64, freetype.FT_STROKER_LINECAP_ROUND, freetype.FT_STROKER_LINEJOIN_ROUND, 0)
        glyph.stroke(stroker, True)
        stroked = glyph.to_bitmap(freetype.FT_RENDER_MODE_NORMAL, freetype.Vector(0, 0), True)
        face.load_char(code, freetype.FT_LOAD_DEFAULT)
        unstroked = face.glyph.get_glyph()
        plain = unstroked.to_bitmap(freetype.FT_RENDER_MODE_NORMAL, freetype.Vector(0, 0), True)
        print(code, advance, bearing_x, bearing_y, stroked.bitmap.width, stroked.bitmap.rows,
              plain.bitmap.width, plain.bitmap.rows)


if __name__ == "__main__":
    main()
