"""The icons the build draws: valid PNG files of the stated sizes, icon containers that hold them, and the bundles
that carry them."""
import os
import plistlib
import struct
import sys
import unittest
import zlib
from pathlib import Path

BUILD_DIR = Path(os.environ.get("HAVENOR_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / "default"))
ICON_DIR = BUILD_DIR / "src" / "config" / "icons"


def read_png(data):
    """Decodes an 8-bit RGBA, non-interlaced PNG; checks every chunk's CRC. Returns (width, height, rows)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, header, packed, chunks = 8, None, b"", []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in {kind!r}")
        chunks.append(kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            packed += body
        pos += 12 + length
    if chunks[0] != b"IHDR" or chunks[-1] != b"IEND" or pos != len(data):
        raise ValueError("bad chunk order")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError(f"not 8-bit RGBA without interlace: {header}")
    raw, stride, rows, previous = zlib.decompress(packed), width * 4, [], bytearray(width * 4)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up, corner = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[i] = (row[i] + predictor) & 0xFF
            elif kind != 0:
                raise ValueError(f"unknown filter {kind}")
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][x * 4:x * 4 + 4])


class IconsTest(unittest.TestCase):
    def read(self, name):
        return (ICON_DIR / name).read_bytes()

    def test_bundle_pngs_have_their_sizes_and_transparent_corners(self):
        for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]:
            with self.subTest(name):
                width, height, rows = read_png(self.read(name))
                self.assertEqual((width, height), (size, size))
                for x, y in [(0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)]:
                    self.assertEqual(pixel(rows, x, y)[3], 0)
                self.assertEqual(pixel(rows, size // 2, size // 8), (0x1E, 0x4D, 0x3B, 0xFF))

    def test_window_icon_is_the_32_pixel_picture_as_raw_rgba(self):
        _, _, rows = read_png(self.read("32x32.png"))
        self.assertEqual(self.read("window-icon.rgba"), b"".join(rows))

    def test_tray_icon_is_black_with_a_smooth_house_in_its_alpha(self):
        width, height, rows = read_png(self.read("tray.png"))
        self.assertEqual((width, height), (44, 44))
        alphas = set()
        for y in range(44):
            for x in range(44):
                r, g, b, a = pixel(rows, x, y)
                self.assertEqual((r, g, b), (0, 0, 0), (x, y))
                alphas.add(a)
        self.assertTrue(any(0 < a < 255 for a in alphas), "edges are smooth")
        self.assertEqual(pixel(rows, 22, 26)[3], 255, "the dot is filled")
        self.assertEqual(pixel(rows, 22, 40)[3], 0, "no floor line")
        self.assertEqual(pixel(rows, 22, 2)[3], 0, "nothing above the roof")
        wall = round(0.29 * 44)
        self.assertEqual(pixel(rows, wall, 30)[3], 255, "left wall")
        self.assertEqual(pixel(rows, 43 - wall, 30)[3], 255, "right wall")

    def test_ico_holds_the_bundle_pngs(self):
        data = self.read("icon.ico")
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 3))
        expected = {32: "32x32.png", 128: "128x128.png", 256: "128x128@2x.png"}
        for i in range(count):
            w, h, _, _, planes, bits, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            side = w or 256
            self.assertEqual((w, h, planes, bits), (side % 256, side % 256, 1, 32))
            self.assertEqual(data[offset:offset + size], self.read(expected[side]))

    def test_icns_holds_the_bundle_pngs_by_type(self):
        data = self.read("icon.icns")
        self.assertEqual(data[:4], b"icns")
        self.assertEqual(struct.unpack(">I", data[4:8])[0], len(data))
        entries, pos = {}, 8
        while pos < len(data):
            kind, (length,) = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])
            entries[kind] = data[pos + 8:pos + length]
            pos += length
        self.assertEqual(pos, len(data))
        self.assertEqual(entries, {b"ic11": self.read("32x32.png"), b"ic07": self.read("128x128.png"),
                                   b"ic08": self.read("128x128@2x.png")})


class BundleTest(unittest.TestCase):
    def bundles(self):
        found = [b for b in (BUILD_DIR / "Havenor.app", BUILD_DIR / "test-bundle" / "Havenor.app") if b.is_dir()]
        self.assertIn(BUILD_DIR / "test-bundle" / "Havenor.app", found)
        return found

    def test_bundles_carry_the_icons_and_name_one_in_info_plist(self):
        for bundle in self.bundles():
            with self.subTest(str(bundle)):
                resources = bundle / "Contents" / "Resources"
                for name in ("32x32.png", "128x128.png", "128x128@2x.png", "icon.icns", "icon.ico"):
                    self.assertEqual((resources / name).read_bytes(), (ICON_DIR / name).read_bytes(), name)
                with open(bundle / "Contents" / "Info.plist", "rb") as f:
                    info = plistlib.load(f)
                self.assertEqual(info["CFBundleIconFile"], "icon.icns")
                self.assertEqual(info["CFBundleExecutable"], "havenor-desktop")

    def test_bundles_carry_the_copy_tool_beside_the_program(self):
        tool = BUILD_DIR / "tools" / "ditto" / "ditto"
        for bundle in self.bundles():
            with self.subTest(str(bundle)):
                carried = bundle / "Contents" / "MacOS" / "ditto"
                self.assertEqual(carried.read_bytes(), tool.read_bytes())
                self.assertTrue(os.access(carried, os.X_OK))


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
