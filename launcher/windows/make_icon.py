#!/usr/bin/env python3
"""Writes LumoOne.ico: one 48x48 image of 32 bits per pixel (a screen with a cast arrow)."""
import struct
import sys

SIZE = 48


def pixel(x, y):
    """B, G, R, A of the pixel at x, y (y from the top)."""
    inside = 4 <= x < 44 and 8 <= y < 36
    frame = inside and (x < 7 or x >= 41 or y < 11 or y >= 33)
    stand = 20 <= x < 28 and 36 <= y < 42 or 14 <= x < 34 and 42 <= y < 44
    # A triangle pointing right, in the screen's middle.
    arrow = 18 <= x < 32 and abs(y - 22) <= (x - 18) * 0.5 and x - 18 <= 12
    if frame or stand:
        return (60, 60, 60, 255)
    if arrow:
        return (255, 255, 255, 255)
    if inside:
        return (200, 120, 30, 255)
    return (0, 0, 0, 0)


def icon():
    rows = []
    for y in reversed(range(SIZE)):  # bottom-up, as a DIB
        rows.append(b"".join(struct.pack("4B", *pixel(x, y)) for x in range(SIZE)))
    colour = b"".join(rows)
    mask = bytes(((SIZE + 31) // 32) * 4 * SIZE)  # all 0: the alpha channel decides
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "LumoOne.ico", "wb") as out:
        out.write(icon())
