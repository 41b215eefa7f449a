#!/usr/bin/env python3
"""Draws the tray's two 36 x 36 icons and writes them, as PNG bytes, into
src/shell/desktop_shell/status_item/status_icon_data.cpp.

The normal icon is three nested hexagon outlines around a filled hexagon; the recording icon is
the same with a filled dot over its lower-right corner, cut out of the outlines below it so that
it reads at 18 pixels. Linux panels have no template images to tint, so both are drawn in one
light neutral tone that holds on dark and light panels alike.

Run it from the repository root after changing the drawing; the output is committed.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 36
TONE = (0xBE, 0xBE, 0xBE)
SAMPLES = 4  # per axis, for the edges' coverage
CENTRE = (18.0, 18.0)
CORE_RADIUS = 4.2
RING_RADII = (8.4, 12.6, 16.8)
STROKE = 1.7
DOT_CENTRE = (27.5, 27.5)
DOT_RADIUS = 6.0
DOT_GAP = 2.0


def inside_hexagon(x, y, radius):
    """A hexagon with a point at the top, of circumradius `radius`, around CENTRE."""
    dx = abs(x - CENTRE[0])
    dy = abs(y - CENTRE[1])
    half_width = radius * math.sqrt(3) / 2
    return dx <= half_width and dy <= radius - dx / math.sqrt(3)


def covered(x, y, recording):
    if recording:
        distance = math.hypot(x - DOT_CENTRE[0], y - DOT_CENTRE[1])
        if distance <= DOT_RADIUS:
            return True
        if distance <= DOT_RADIUS + DOT_GAP:
            return False
    if inside_hexagon(x, y, CORE_RADIUS):
        return True
    for radius in RING_RADII:
        if inside_hexagon(x, y, radius + STROKE / 2) and not inside_hexagon(x, y, radius - STROKE / 2):
            return True
    return False


def draw(recording):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    if covered(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES, recording):
                        hits += 1
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += bytes(TONE) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def array(name, data):
    lines = []
    for start in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[start:start + 16]) + ",")
    return f"constexpr std::uint8_t {name}[] = {{\n" + "\n".join(lines) + "\n};\n"


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "src/shell/desktop_shell/status_item/status_icon_data.cpp")
    text = (
        "// Written by tools/status_icons/make_status_icons.py: the tray's icons as PNG bytes.\n\n"
        "#include \"desktop_shell/status_item/status_icon.hpp\"\n\n"
        "namespace tavrin::desktop_shell::status_item {\n\nnamespace {\n\n"
        + array("kNormal", png(draw(False)))
        + "\n"
        + array("kRecording", png(draw(True)))
        + "\n}  // namespace\n\n"
        "std::span<const std::uint8_t> normal_icon_png() { return kNormal; }\n"
        "std::span<const std::uint8_t> recording_icon_png() { return kRecording; }\n\n"
        "}  // namespace tavrin::desktop_shell::status_item\n"
    )
    out.write_text(text)


if __name__ == "__main__":
    main()
