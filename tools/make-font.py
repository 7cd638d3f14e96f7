#!/usr/bin/env python3
"""Builds the task font "Quillet Tasks": two glyphs that draw the checklist
characters U+E000 (open box) and U+E001 (ticked box) of the note editor.

Usage: make-font.py OUTDIR
Writes OUTDIR/fonts/quillet-tasks.woff, rewriting it only when its bytes change.
"""
import io
import os
import sys

from write_if_changed import write_if_changed

try:
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.reverseContourPen import ReverseContourPen
    from fontTools.pens.ttGlyphPen import TTGlyphPen
except ImportError:
    # A Python of its own (pyenv, venv) may shadow Debian's, which carries fontTools.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

FAMILY = "Quillet Tasks"
UPM = 24          # design grid: one unit per 1/24 em
ADVANCE = 24
ASCENT, DESCENT = 21, 3
BOX = (3, 0, 21, 18)   # outer edges of the box: x0, y0, x1, y1
STROKE = 2
RADIUS = 2
# A check mark of even thickness (45-degree arms), drawn as a hole in the filled box.
CHECK = [(6, 9), (10, 5), (18, 13), (16, 15), (10, 9), (8, 11)]


def signed_area(points):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1])) / 2


def polygon(pen, points, clockwise):
    # TrueType fills clockwise outer contours; counter-clockwise contours cut holes.
    if (signed_area(points) < 0) != clockwise:
        points = list(reversed(points))
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def rounded_rect(pen, x0, y0, x1, y1, r, clockwise):
    if not clockwise:
        pen = ReverseContourPen(pen)
    # Clockwise (y up): along the top to the right, down the right side, and so on;
    # each corner is one quadratic curve with the square corner as control point.
    pen.moveTo((x0 + r, y1))
    for line_end, corner, curve_end in [
        ((x1 - r, y1), (x1, y1), (x1, y1 - r)),
        ((x1, y0 + r), (x1, y0), (x1 - r, y0)),
        ((x0 + r, y0), (x0, y0), (x0, y0 + r)),
        ((x0, y1 - r), (x0, y1), (x0 + r, y1)),
    ]:
        if r > 0:
            pen.lineTo(line_end)
            pen.qCurveTo(corner, curve_end)
        else:
            pen.lineTo(corner)
    pen.closePath()


def open_box():
    pen = TTGlyphPen(None)
    x0, y0, x1, y1 = BOX
    rounded_rect(pen, x0, y0, x1, y1, RADIUS, clockwise=True)
    inner = RADIUS - STROKE // 2  # keeps the inside corners softly rounded
    rounded_rect(pen, x0 + STROKE, y0 + STROKE, x1 - STROKE, y1 - STROKE, inner, clockwise=False)
    return pen.glyph()


def ticked_box():
    pen = TTGlyphPen(None)
    x0, y0, x1, y1 = BOX
    rounded_rect(pen, x0, y0, x1, y1, RADIUS, clockwise=True)
    polygon(pen, CHECK, clockwise=False)
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def build() -> bytes:
    fb = FontBuilder(UPM, isTTF=True)
    names = [".notdef", "task.open", "task.done"]
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0xE000: "task.open", 0xE001: "task.done"})
    fb.setupGlyf({".notdef": empty(), "task.open": open_box(), "task.done": ticked_box()})
    glyf = fb.font["glyf"]
    # Left side bearing must equal each outline's xMin, or engines shift the glyph.
    fb.setupHorizontalMetrics({name: (ADVANCE, getattr(glyf[name], "xMin", 0)) for name in names})
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT, lineGap=0)
    fb.setupNameTable({
        "familyName": FAMILY,
        "styleName": "Regular",
        "uniqueFontIdentifier": "Quillet Tasks Regular 1.0",
        "fullName": "Quillet Tasks Regular",
        "psName": "QuilletTasks-Regular",
        "version": "Version 1.0",
    })
    fb.setupOS2(
        sTypoAscender=ASCENT, sTypoDescender=-DESCENT, sTypoLineGap=0,
        usWinAscent=ASCENT, usWinDescent=DESCENT,
        fsType=0, achVendID="QLLT", usWeightClass=400,
    )
    fb.setupPost()
    # A fixed date keeps the bytes the same on every build (2026-01-01, seconds since 1904).
    fb.font["head"].created = fb.font["head"].modified = 3850156800
    fb.font.recalcTimestamp = False
    fb.font.flavor = "woff"
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


def main() -> None:
    if len(sys.argv) != 2:
        sys.exit("usage: make-font.py OUTDIR")
    write_if_changed(os.path.join(sys.argv[1], "fonts", "quillet-tasks.woff"), build())


if __name__ == "__main__":
    main()
