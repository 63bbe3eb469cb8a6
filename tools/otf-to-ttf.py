#!/usr/bin/env python3
"""Converts an OpenType/CFF font into a TrueType (glyf) font.

JUCE's embedded-font loader on every platform reads TrueType outlines reliably, so the
CFF cubic curves are approximated by quadratic ones (Cu2Qu) and each glyph is rebuilt
with the TrueType glyph pen. Metrics, names, kerning and the other tables are kept.

Usage: otf-to-ttf.py INPUT.otf OUTPUT.ttf
"""

import sys

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

# Largest distance, in font units, between a cubic curve and its quadratic approximation.
MAX_ERROR = 1.0


def convert(input_path, output_path):
    font = TTFont(input_path)

    if "CFF " not in font:
        sys.exit(f"{input_path} has no CFF outlines")

    glyph_order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    glyphs = {}

    for name in glyph_order:
        pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(pen, MAX_ERROR, reverse_direction=True))
        glyphs[name] = pen.glyph()

    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]

    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = glyph_order
    glyf.glyphs = glyphs

    # Quadratic outlines need version 0.5 of 'maxp' to become version 1.0 with the
    # TrueType fields, and a 'post' table without CFF glyph names is version 2.
    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
                  "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
                  "maxComponentElements"):
        setattr(maxp, field, 0)
    maxp.maxZones = 1
    maxp.maxComponentDepth = 0

    font["head"].indexToLocFormat = 0
    font["head"].glyphDataFormat = 0
    font["post"].formatType = 2.0
    font["post"].extraNames = []
    font["post"].mapping = {}
    font["post"].glyphOrder = glyph_order
    font.sfntVersion = "\x00\x01\x00\x00"

    font.save(output_path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    convert(sys.argv[1], sys.argv[2])
