# Writes a TrueType font whose one glyph, a filled box, is at U+E000: the
# school's gaiji font of the tests. Usage: make_gaiji_font.py OUT FAMILY
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
pen = TTGlyphPen(None)
pen.moveTo((100, 0)); pen.lineTo((100, 800)); pen.lineTo((900, 800)); pen.lineTo((900, 0)); pen.closePath()
builder = FontBuilder(1000, isTTF=True)
builder.setupGlyphOrder([".notdef", "gaiji"])
builder.setupCharacterMap({0xE000: "gaiji"})
builder.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "gaiji": pen.glyph()})
builder.setupHorizontalMetrics({".notdef": (500, 0), "gaiji": (1000, 100)})
builder.setupHorizontalHeader(ascent=880, descent=-120)
builder.setupNameTable({"familyName": sys.argv[2], "styleName": "Regular"})
builder.setupOS2(sTypoAscender=880, sTypoDescender=-120, usWinAscent=880, usWinDescent=120)
builder.setupPost()
builder.save(sys.argv[1])
