#!/usr/bin/env python3
# Writes the program's bitmap resources: the five LED bitmaps (232-byte 4-bit DIBs without file
# header) and the 32 x 32 16-colour program icon (a BMP file), into resources/ beside this script.
"""Generate resources/LED_*.dib and resources/MainIcon.bmp (standard library only).

Run from anywhere: python3 scripts/make-resources.py [output directory]
The output is deterministic; the generated files are committed beside this script.
"""

import os
import struct
import sys

# The standard 16-colour palette of Windows, as (red, green, blue), by index.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0x80, 0x80, 0x80),
    (0xC0, 0xC0, 0xC0), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, GRAY = range(8)
SILVER, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

# The LED, top row first: . silver, o black outline, x fill colour, w white highlight.
LED_PICTURE = [
    ".....oooooo.....",
    "....oxxxxxxo....",
    "..ooxxxxxxxxoo..",
    "..oxxxxxxxxxxo..",
    ".oxxxxwwxxxxxxo.",
    "oxxxxwxxxxxxxxxo",
    "oxxxwxxxxxxxxxxo",
    "oxxxwxxxxxxxxxxo",
    "oxxxxxxxxxxxxxxo",
    "oxxxxxxxxxxxxxxo",
    "oxxxxxxxxxxxxxxo",
    ".oxxxxxxxxxxxxo.",
    "..oxxxxxxxxxxo..",
    "..ooxxxxxxxxoo..",
    "....oxxxxxxo....",
    ".....oooooo.....",
]

# Resource file name and the palette index of its fill colour.
LEDS = [
    ("LED_GREEN_ON.dib", LIME),
    ("LED_GREEN_OFF.dib", GREEN),
    ("LED_RED_ON.dib", RED),
    ("LED_RED_OFF.dib", MAROON),
    ("LED_GRAY.dib", GRAY),
]

BITMAPINFOHEADER_SIZE = 40
BITMAPFILEHEADER_SIZE = 14
BI_RGB = 0


def info_header(width, height, image_size):
    """BITMAPINFOHEADER of a bottom-up 4-bit uncompressed bitmap using all 16 colours."""
    return struct.pack("<IiiHHIIiiII", BITMAPINFOHEADER_SIZE, width, height, 1, 4, BI_RGB,
                       image_size, 0, 0, 0, 0)


def palette_bytes():
    """RGBQUAD entries: blue, green, red, reserved 0."""
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)


def pixel_bytes(rows):
    """4-bit pixel rows (top row first in rows), stored bottom row first, left pixel high."""
    out = bytearray()
    for row in reversed(rows):
        packed = bytearray((row[i] << 4) | row[i + 1] for i in range(0, len(row), 2))
        while len(packed) % 4:
            packed.append(0)
        out += packed
    return bytes(out)


def dib(rows):
    width, height = len(rows[0]), len(rows)
    pixels = pixel_bytes(rows)
    return info_header(width, height, len(pixels)) + palette_bytes() + pixels


def led_rows(fill):
    codes = {".": SILVER, "o": BLACK, "x": fill, "w": WHITE}
    return [[codes[c] for c in line] for line in LED_PICTURE]


class Canvas:
    """A 32 x 32 grid of palette indices with a few drawing verbs."""

    def __init__(self, size, background):
        self.size = size
        self.rows = [[background] * size for _ in range(size)]

    def put(self, x, y, colour):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.rows[y][x] = colour

    def fill(self, x0, y0, x1, y1, colour):
        """Fills the rectangle with corners (x0, y0) and (x1, y1), both included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def box(self, x0, y0, x1, y1, outline, face, light, shade):
        """A raised box: outline, face, light top and left inner edges, shaded bottom and right."""
        self.fill(x0, y0, x1, y1, outline)
        self.fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, face)
        self.fill(x0 + 1, y0 + 1, x1 - 1, y0 + 1, light)
        self.fill(x0 + 1, y0 + 1, x0 + 1, y1 - 1, light)
        self.fill(x0 + 1, y1 - 1, x1 - 1, y1 - 1, shade)
        self.fill(x1 - 1, y0 + 2, x1 - 1, y1 - 1, shade)


def icon_rows():
    """The device's front panel with its screen and lights, a tower computer in front of it at
    the lower right. The background is fuchsia, a colour the drawing does not use, and fills the
    bottom-left pixel, so that the program draws it transparently."""
    c = Canvas(32, FUCHSIA)

    # Front panel of the interface device.
    c.box(0, 2, 27, 23, BLACK, SILVER, WHITE, GRAY)
    # Mounting holes at the panel's upper corners.
    c.put(2, 4, GRAY)
    c.put(25, 4, GRAY)
    # Screen: sunken bezel, green display with two lines of lit text.
    c.fill(3, 6, 15, 13, GRAY)
    c.fill(4, 7, 15, 13, WHITE)
    c.fill(4, 7, 14, 12, BLACK)
    c.fill(5, 8, 14, 12, GREEN)
    for x in (6, 7, 8, 10, 11, 12):
        c.put(x, 9, LIME)
    for x in (6, 7, 9, 10):
        c.put(x, 11, LIME)
    # Indicator lights: a row of inputs (green) and a row of outputs (red), some on, some off.
    for i, (input_on, output_on) in enumerate(((True, False), (False, True), (True, False),
                                             (True, True))):
        x = 4 + 3 * i
        c.fill(x, 16, x + 1, 17, LIME if input_on else GREEN)
        c.fill(x, 19, x + 1, 20, RED if output_on else MAROON)
    # Power light and switch at the panel's upper right, above the computer.
    c.fill(20, 6, 21, 7, YELLOW)
    c.fill(23, 6, 24, 8, GRAY)
    c.put(23, 6, WHITE)

    # Tower computer standing in front of the panel.
    c.box(18, 10, 30, 31, BLACK, SILVER, WHITE, GRAY)
    # Two drive bays, each a recessed slot with a button.
    for y in (12, 15):
        c.fill(20, y, 28, y + 1, GRAY)
        c.fill(21, y + 1, 26, y + 1, BLACK)
        c.put(28, y + 1, SILVER)
    # Floppy drive: a slot and an eject button.
    c.fill(22, 19, 27, 19, BLACK)
    c.put(21, 19, GRAY)
    # Power button and its lights.
    c.fill(25, 23, 27, 25, GRAY)
    c.put(25, 23, WHITE)
    c.put(21, 24, LIME)
    c.put(23, 24, RED)
    # Air vents near the foot.
    for x in range(20, 29, 2):
        c.fill(x, 27, x, 29, GRAY)
    # The tower's shadow on the panel beside it.
    c.fill(17, 11, 17, 22, GRAY)
    return c.rows


def bmp_file(rows):
    """A BMP file: BITMAPFILEHEADER, then the 4-bit DIB."""
    body = dib(rows)
    offset = BITMAPFILEHEADER_SIZE + BITMAPINFOHEADER_SIZE + 4 * len(PALETTE)
    header = struct.pack("<2sIHHI", b"BM", BITMAPFILEHEADER_SIZE + len(body), 0, 0, offset)
    return header + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir, "resources")
    files = [(name, dib(led_rows(fill))) for name, fill in LEDS]
    files.append(("MainIcon.bmp", bmp_file(icon_rows())))
    for name, data in files:
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
