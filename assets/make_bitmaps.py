#!/usr/bin/python3
"""Draws the ribbon bitmaps and the application icon (48x48 RGBA PNGs) into
assets/bitmaps/. Rerun after changing a picture; the PNGs are committed."""
import math
import os
import sys

import cairo

SIZE = 48
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bitmaps")


def rgb(hex_text):
    v = int(hex_text.lstrip("#"), 16)
    return ((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0


def fill_stroke(cr, fill, stroke, width=1.5):
    cr.set_source_rgb(*rgb(fill))
    cr.fill_preserve()
    cr.set_line_width(width)
    cr.set_source_rgb(*rgb(stroke))
    cr.stroke()


def rounded_rect(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def label(cr, text, x, y, size, colour):
    cr.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    cr.set_font_size(size)
    cr.set_source_rgb(*rgb(colour))
    cr.move_to(x, y)
    cr.show_text(text)


def document(cr, x, y, w, h, fill, stroke):
    fold = 8
    cr.move_to(x, y)
    cr.line_to(x + w - fold, y)
    cr.line_to(x + w, y + fold)
    cr.line_to(x + w, y + h)
    cr.line_to(x, y + h)
    cr.close_path()
    fill_stroke(cr, fill, stroke)
    cr.move_to(x + w - fold, y)
    cr.line_to(x + w - fold, y + fold)
    cr.line_to(x + w, y + fold)
    cr.set_source_rgb(*rgb(stroke))
    cr.set_line_width(1.2)
    cr.stroke()


def pencil(cr, x, y):
    # A pencil lying from the lower left (tip) to the upper right.
    cr.save()
    cr.translate(x, y)
    cr.rotate(-math.pi / 4)
    cr.rectangle(0, -3, 20, 6)
    fill_stroke(cr, "#f0a830", "#8a5a10", 1.0)
    cr.rectangle(20, -3, 4, 6)
    fill_stroke(cr, "#e07080", "#8a5a10", 1.0)
    cr.move_to(0, -3)
    cr.line_to(-7, 0)
    cr.line_to(0, 3)
    cr.close_path()
    fill_stroke(cr, "#f5deb3", "#8a5a10", 1.0)
    cr.move_to(-7, 0)
    cr.line_to(-4.5, -1)
    cr.line_to(-4.5, 1)
    cr.close_path()
    cr.set_source_rgb(*rgb("#303030"))
    cr.fill()
    cr.restore()


def triangle(cr, cx, cy, r, fill, stroke):
    cr.move_to(cx - r * 0.6, cy - r)
    cr.line_to(cx + r, cy)
    cr.line_to(cx - r * 0.6, cy + r)
    cr.close_path()
    fill_stroke(cr, fill, stroke, 2)


def draw_open(cr):
    # A paper scroll with the recording extension and a floppy disk.
    cr.rectangle(9, 6, 28, 32)
    fill_stroke(cr, "#f3e3b5", "#8c6d2c")
    for yy in (6, 38):
        rounded_rect(cr, 6, yy - 3, 34, 6, 3)
        fill_stroke(cr, "#e2c886", "#8c6d2c")
    label(cr, "vxl", 11, 22, 10, "#5a3d10")
    cr.rectangle(26, 25, 18, 18)
    fill_stroke(cr, "#3a6fc4", "#1c3766")
    cr.rectangle(30, 25, 10, 6)
    fill_stroke(cr, "#d8dde6", "#1c3766", 1)
    cr.rectangle(29, 34, 12, 8)
    fill_stroke(cr, "#ffffff", "#1c3766", 1)


def draw_start(cr):
    triangle(cr, 25, 24, 17, "#3cb043", "#1d6b22")


def draw_stop(cr):
    rounded_rect(cr, 9, 9, 30, 30, 3)
    fill_stroke(cr, "#e03030", "#8a1010", 2)


def draw_pause(cr):
    for x in (11, 28):
        rounded_rect(cr, x, 8, 9, 32, 2)
        fill_stroke(cr, "#f5c518", "#9a7a00", 2)


def plug(cr, x, y):
    # Plug body facing right with two pins, cable to the left.
    cr.move_to(2, y)
    cr.line_to(x - 8, y)
    cr.set_line_width(4)
    cr.set_source_rgb(*rgb("#404040"))
    cr.stroke()
    rounded_rect(cr, x - 9, y - 8, 12, 16, 3)
    fill_stroke(cr, "#5a5a5a", "#202020")
    for dy in (-4, 4):
        cr.rectangle(x + 3, y + dy - 1.5, 7, 3)
        fill_stroke(cr, "#d4af37", "#7a6010", 1)


def socket(cr, x, y):
    cr.move_to(x + 9, y)
    cr.line_to(46, y)
    cr.set_line_width(4)
    cr.set_source_rgb(*rgb("#404040"))
    cr.stroke()
    rounded_rect(cr, x - 3, y - 10, 13, 20, 3)
    fill_stroke(cr, "#2f6fd0", "#16386a")
    for dy in (-4, 4):
        cr.rectangle(x - 2, y + dy - 1.5, 4, 3)
        cr.set_source_rgb(*rgb("#101010"))
        cr.fill()


def draw_connect(cr):
    plug(cr, 20, 24)
    socket(cr, 31, 24)


def draw_disconnect(cr):
    plug(cr, 14, 24)
    socket(cr, 36, 24)
    cr.set_source_rgb(*rgb("#e03030"))
    cr.set_line_width(2)
    for (a, b, c, d) in ((26, 12, 29, 18), (29, 24, 24, 24), (26, 36, 29, 30)):
        cr.move_to(a, b)
        cr.line_to(c, d)
        cr.stroke()


def gear(cr, cx, cy, r_out, r_in, teeth, fill, stroke):
    for i in range(teeth * 2):
        a = i * math.pi / teeth
        r = r_out if i % 2 == 0 else r_in
        a0, a1 = a - math.pi / (teeth * 2.5), a + math.pi / (teeth * 2.5)
        cr.line_to(cx + r * math.cos(a0), cy + r * math.sin(a0))
        cr.line_to(cx + r * math.cos(a1), cy + r * math.sin(a1))
    cr.close_path()
    fill_stroke(cr, fill, stroke, 1.2)
    cr.arc(cx, cy, r_in * 0.4, 0, 2 * math.pi)
    fill_stroke(cr, "#ffffff", stroke, 1.2)


def draw_firmware(cr):
    document(cr, 8, 3, 30, 40, "#ffffff", "#505a66")
    label(cr, "kbf", 11, 16, 10, "#1f4e9c")
    gear(cr, 30, 32, 12, 8.5, 8, "#8c96a3", "#3a424c")


def draw_reset_view(cr):
    cx, cy, r = 24, 25, 15
    cr.set_line_width(6)
    cr.set_source_rgb(*rgb("#2a7de1"))
    cr.arc(cx, cy, r, math.radians(-60), math.radians(250))
    cr.stroke()
    # Arrow head at the open end.
    a = math.radians(-60)
    tx, ty = cx + r * math.cos(a), cy + r * math.sin(a)
    cr.move_to(tx + 9, ty - 2)
    cr.line_to(tx - 3, ty - 9)
    cr.line_to(tx - 1, ty + 7)
    cr.close_path()
    cr.fill()


def corner_arrow(cr, x, y, dx, dy):
    cr.move_to(x, y)
    cr.line_to(x + 9 * dx, y)
    cr.line_to(x, y + 9 * dy)
    cr.close_path()
    cr.set_source_rgb(*rgb("#d8262f"))
    cr.fill()
    cr.move_to(x + 3 * dx, y + 3 * dy)
    cr.line_to(x + 10 * dx, y + 10 * dy)
    cr.set_line_width(3)
    cr.stroke()


def draw_toggle_table(cr):
    cr.rectangle(12, 12, 24, 24)
    fill_stroke(cr, "#ffffff", "#505a66")
    cr.set_line_width(1)
    cr.set_source_rgb(*rgb("#8a96a6"))
    for yy in (18, 24, 30):
        cr.move_to(12, yy)
        cr.line_to(36, yy)
    cr.move_to(22, 12)
    cr.line_to(22, 36)
    cr.stroke()
    corner_arrow(cr, 2, 2, 1, 1)
    corner_arrow(cr, 46, 2, -1, 1)
    corner_arrow(cr, 2, 46, 1, -1)
    corner_arrow(cr, 46, 46, -1, -1)


def draw_position(cr):
    cx, cy, r = 24, 18, 13
    cr.move_to(cx, 46)
    cr.arc(cx, cy, r, math.radians(150), math.radians(30))
    cr.close_path()
    fill_stroke(cr, "#2fa84f", "#13602a", 2)
    cr.arc(cx, cy, 5, 0, 2 * math.pi)
    fill_stroke(cr, "#ffffff", "#13602a", 1.5)


def tick(cr, x, y, s):
    cr.move_to(x, y)
    cr.line_to(x + s * 0.35, y + s * 0.35)
    cr.line_to(x + s, y - s * 0.45)
    cr.set_line_width(4.5)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.set_source_rgb(*rgb("#2fa84f"))
    cr.stroke()


def draw_settings(cr):
    # A hand (palm and thumb) holding a wrench, and a green tick.
    cr.save()
    cr.translate(22, 22)
    cr.rotate(-math.pi / 4)
    cr.rectangle(-3.5, -4, 7, 26)
    fill_stroke(cr, "#9aa4b0", "#3a424c", 1.2)
    cr.arc(0, -8, 8, 0, 2 * math.pi)
    fill_stroke(cr, "#9aa4b0", "#3a424c", 1.2)
    cr.rectangle(-3, -17, 6, 9)
    cr.set_source_rgba(0, 0, 0, 0)
    cr.set_operator(cairo.OPERATOR_CLEAR)
    cr.fill()
    cr.set_operator(cairo.OPERATOR_OVER)
    cr.restore()
    rounded_rect(cr, 16, 26, 16, 14, 5)
    fill_stroke(cr, "#f1c27d", "#9a6a30", 1.2)
    rounded_rect(cr, 13, 24, 8, 8, 4)
    fill_stroke(cr, "#f1c27d", "#9a6a30", 1.2)
    tick(cr, 29, 38, 15)


def draw_log(cr, stop):
    document(cr, 6, 4, 28, 38, "#f7d54a", "#8a6d00")
    if stop:
        cr.rectangle(12, 16, 14, 14)
        fill_stroke(cr, "#e03030", "#8a1010", 1.2)
    else:
        triangle(cr, 18, 23, 8, "#2a6fe0", "#16386a")
    pencil(cr, 30, 40)


def draw_app_icon(cr):
    cr.arc(24, 24, 22, 0, 2 * math.pi)
    fill_stroke(cr, "#1f5fb4", "#0d2f5e", 2)
    cr.set_source_rgba(1, 1, 1, 0.35)
    cr.set_line_width(1.2)
    for r in (8, 15):
        cr.arc(24, 24, r, 0, 2 * math.pi)
        cr.stroke()
    # An aircraft seen from above, nose up.
    cr.set_source_rgb(1, 1, 1)
    pts = [(24, 6), (26.5, 12), (26.5, 20), (40, 27), (40, 30), (26.5, 26), (26.5, 36),
           (31, 40), (31, 42), (24, 40), (17, 42), (17, 40), (21.5, 36), (21.5, 26),
           (8, 30), (8, 27), (21.5, 20), (21.5, 12)]
    cr.move_to(*pts[0])
    for p in pts[1:]:
        cr.line_to(*p)
    cr.close_path()
    cr.fill()


PICTURES = {
    "gfx_offline_open2.png": draw_open,
    "gfx_offline_start.png": draw_start,
    "gfx_offline_stop.png": draw_stop,
    "gfx_offline_pause.png": draw_pause,
    "gfx_online_connect.png": draw_connect,
    "gfx_online_disconnect.png": draw_disconnect,
    "gfx_online_firmware2.png": draw_firmware,
    "gfx_adsb_reset_view.png": draw_reset_view,
    "gfx_adsb_toggle_table.png": draw_toggle_table,
    "gfx_adsb_position.png": draw_position,
    "gfx_settings_icon.png": draw_settings,
    "gfx_start_log_to_file.png": lambda cr: draw_log(cr, False),
    "gfx_stop_log_to_file.png": lambda cr: draw_log(cr, True),
    "app_icon.png": draw_app_icon,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, draw in PICTURES.items():
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
        cr = cairo.Context(surface)
        draw(cr)
        surface.write_to_png(os.path.join(OUT, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
