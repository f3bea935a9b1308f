#!/usr/bin/env python3
"""Draws tillvo's application icon (a receipt on a teal tile) and writes it
as a Windows icon with 16, 32 and 48 pixel images: 32-bit DIBs with their
masks. Run it to remake runner/resources/app_icon.ico."""
import argparse
import struct


def pixel(x, y, size):
    """BGRA of one pixel; y counts from the top."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    corner = 0.18
    dx = max(corner - u, u - (1 - corner), 0)
    dy = max(corner - v, v - (1 - corner), 0)
    if dx * dx + dy * dy > corner * corner:
        return (0, 0, 0, 0)
    if 0.28 <= u <= 0.72 and 0.16 <= v <= 0.84:
        # The receipt, with three printed lines and a torn lower edge.
        tooth = (u * 10) % 1.0
        if v > 0.78 and v - 0.78 > 0.06 * (1 - abs(tooth - 0.5) * 2):
            return (0x8c, 0x7a, 0x0f, 0xff)
        for line in (0.32, 0.46, 0.60):
            if line <= v <= line + 0.06 and u <= 0.64:
                return (0x55, 0x4a, 0x33, 0xff)
        return (0xea, 0xf1, 0xf4, 0xff)
    return (0x8c, 0x7a, 0x0f, 0xff)  # teal, as BGR


def image(size):
    rows = []
    for y in reversed(range(size)):  # DIBs are stored bottom-up
        rows.append(b"".join(bytes(pixel(x, y, size)) for x in range(size)))
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         0, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_row * size)


def main(path):
    sizes = (16, 32, 48)
    images = [image(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data),
                           offset)
        offset += len(data)
    with open(path, "wb") as icon:
        icon.write(out + b"".join(images))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(
        description="Writes tillvo's application icon.")
    parser.add_argument("icon", help="the .ico file to write "
                        "(runner/resources/app_icon.ico)")
    main(parser.parse_args().icon)
