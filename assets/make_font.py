#!/usr/bin/python3
"""Writes "digital-7 (mono).ttf": our seven-segment face "Digital-7 Mono".

Every glyph is drawn from the seven segments a (top), b (upper right), c (lower right),
d (bottom), e (lower left), f (upper left) and g (middle), each a pointed bar, plus a
dot and a colon. Run with Debian's python3-fonttools:  /usr/bin/python3 make_font.py
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS = 1000
ADVANCE = 540
THICK = 84
GAP = 10
LEFT, RIGHT = 60 + THICK // 2, 480 - THICK // 2
TOP, MIDDLE, BOTTOM = 700 - THICK // 2, 350, THICK // 2
HALF = THICK // 2

SEGMENTS = {
    "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc", "5": "afgcd",
    "6": "afgedc", "7": "abc", "8": "abcdefg", "9": "abcdfg",
    "A": "abcefg", "B": "cdefg", "C": "adef", "D": "bcdeg", "E": "adefg", "F": "aefg",
    "G": "acdef", "H": "bcefg", "I": "ef", "J": "bcde", "L": "def", "N": "ceg", "O": "cdeg",
    "P": "abefg", "R": "eg", "S": "afgcd", "T": "defg", "U": "bcdef", "Y": "bcdfg",
    "-": "g", "_": "d", "=": "dg", " ": "",
}


def horizontal(pen, y):
    left, right = LEFT + GAP, RIGHT - GAP
    pen.moveTo((left, y))
    pen.lineTo((left + HALF, y + HALF))
    pen.lineTo((right - HALF, y + HALF))
    pen.lineTo((right, y))
    pen.lineTo((right - HALF, y - HALF))
    pen.lineTo((left + HALF, y - HALF))
    pen.closePath()


def vertical(pen, x, low, high):
    low, high = low + GAP, high - GAP
    pen.moveTo((x, low))
    pen.lineTo((x - HALF, low + HALF))
    pen.lineTo((x - HALF, high - HALF))
    pen.lineTo((x, high))
    pen.lineTo((x + HALF, high - HALF))
    pen.lineTo((x + HALF, low + HALF))
    pen.closePath()


def square(pen, x, y, side):
    pen.moveTo((x, y))
    pen.lineTo((x, y + side))
    pen.lineTo((x + side, y + side))
    pen.lineTo((x + side, y))
    pen.closePath()


def draw(segments):
    pen = TTGlyphPen(None)
    for s in segments:
        if s == "a":
            horizontal(pen, TOP)
        elif s == "g":
            horizontal(pen, MIDDLE)
        elif s == "d":
            horizontal(pen, BOTTOM)
        elif s == "b":
            vertical(pen, RIGHT, MIDDLE, TOP)
        elif s == "c":
            vertical(pen, RIGHT, BOTTOM, MIDDLE)
        elif s == "f":
            vertical(pen, LEFT, MIDDLE, TOP)
        elif s == "e":
            vertical(pen, LEFT, BOTTOM, MIDDLE)
    return pen


def glyph_name(char):
    return {" ": "space", "-": "hyphen", "_": "underscore", "=": "equal", ".": "period",
            ":": "colon"}.get(char, "uni%04X" % ord(char) if not char.isalnum() else char)


def main(path):
    chars = dict(SEGMENTS)
    glyphs = {".notdef": draw("adef").glyph()}
    cmap = {}
    for char, segments in chars.items():
        name = glyph_name(char)
        glyphs[name] = draw(segments).glyph()
        cmap[ord(char)] = name
        if char.isalpha():
            # Lower case shares the upper-case shapes.
            cmap[ord(char.lower())] = name
    dot = TTGlyphPen(None)
    square(dot, ADVANCE // 2 - HALF, 0, THICK)
    glyphs["period"] = dot.glyph()
    cmap[ord(".")] = "period"
    colon = TTGlyphPen(None)
    square(colon, ADVANCE // 2 - HALF, 160, THICK)
    square(colon, ADVANCE // 2 - HALF, 460, THICK)
    glyphs["colon"] = colon.glyph()
    cmap[ord(":")] = "colon"

    order = list(glyphs)
    builder = FontBuilder(UNITS, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap(cmap)
    builder.setupGlyf(glyphs)
    # A glyph's left side bearing must be its leftmost point: renderers place the outline
    # by it, and with 0 every glyph moved left by its own margin ("1" to the left edge).
    glyf = builder.font["glyf"]
    builder.setupHorizontalMetrics(
        {name: (ADVANCE, getattr(glyf[name], "xMin", 0)) for name in order})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({
        "familyName": "Digital-7 Mono",
        "styleName": "Regular",
        "uniqueFontIdentifier": "Orvex:Digital-7 Mono:2026",
        "fullName": "Digital-7 Mono",
        "psName": "Digital-7Mono",
        "version": "Version 1.000",
        "copyright": "Orvex Jukebox seven-segment face",
    })
    builder.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
                     fsType=0)
    builder.setupPost(isFixedPitch=1)
    builder.save(path)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "digital-7 (mono).ttf")
