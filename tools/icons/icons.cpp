// icons OUTPUT_DIR
//
// Draws the house mark and writes every icon the application carries or packages:
//   window-icon.rgba   32 x 32 raw RGBA, the window's default icon
//   tray.png           44 x 44, black with the shape in the alpha channel (a template image)
//   32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico   the bundle's icons
// Shapes are measured in units of the icon's side, so every size is the same drawing.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Colour {
  double r, g, b;
};

constexpr Colour evergreen{0x1e, 0x4d, 0x3b};
constexpr Colour white{0xff, 0xff, 0xff};
constexpr Colour brass{0xb9, 0x8a, 0x2f};
constexpr Colour black{0, 0, 0};

struct Point {
  double x, y;
};

// The house: a roof of two slopes whose eaves reach past the walls, two walls open at the bottom, a dot inside.
constexpr Point eave_left{0.19, 0.52}, apex{0.50, 0.23}, eave_right{0.81, 0.52};
constexpr Point wall_left_top{0.29, 0.43}, wall_left_foot{0.29, 0.76};
constexpr Point wall_right_top{0.71, 0.43}, wall_right_foot{0.71, 0.76};
constexpr Point dot_centre{0.50, 0.585};

struct Style {
  double stroke;      // line width of the outline
  double dot_radius;  // radius of the dot
};

constexpr Style app_style{0.065, 0.095};
constexpr Style tray_style{0.075, 0.10};
constexpr double corner_radius = 0.2;

double distance_to_segment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool in_outline(Point p, const Style& style) {
  double half = style.stroke / 2;
  return distance_to_segment(p, eave_left, apex) <= half || distance_to_segment(p, apex, eave_right) <= half ||
         distance_to_segment(p, wall_left_top, wall_left_foot) <= half ||
         distance_to_segment(p, wall_right_top, wall_right_foot) <= half;
}

bool in_dot(Point p, const Style& style) {
  return std::hypot(p.x - dot_centre.x, p.y - dot_centre.y) <= style.dot_radius;
}

bool in_rounded_square(Point p) {
  double cx = std::clamp(p.x, corner_radius, 1 - corner_radius);
  double cy = std::clamp(p.y, corner_radius, 1 - corner_radius);
  return std::hypot(p.x - cx, p.y - cy) <= corner_radius && p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;
}

struct Sample {
  Colour colour;
  double alpha;
};

Sample app_sample(Point p) {
  if (!in_rounded_square(p)) return {black, 0};
  if (in_dot(p, app_style)) return {brass, 1};
  if (in_outline(p, app_style)) return {white, 1};
  return {evergreen, 1};
}

Sample tray_sample(Point p) {
  return {black, (in_dot(p, tray_style) || in_outline(p, tray_style)) ? 1.0 : 0.0};
}

using Image = std::vector<std::uint8_t>;  // RGBA, rows from top to bottom

// Averages a grid of samples per pixel, weighting colour by coverage, for smooth edges.
template <typename Sampler>
Image render(int size, Sampler sampler) {
  constexpr int grid = 8;
  Image pixels(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < grid; ++sy) {
        for (int sx = 0; sx < grid; ++sx) {
          Point p{(x + (sx + 0.5) / grid) / size, (y + (sy + 0.5) / grid) / size};
          Sample s = sampler(p);
          r += s.colour.r * s.alpha;
          g += s.colour.g * s.alpha;
          b += s.colour.b * s.alpha;
          a += s.alpha;
        }
      }
      auto* px = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      double coverage = a / (grid * grid);
      px[0] = a > 0 ? static_cast<std::uint8_t>(std::lround(r / a)) : 0;
      px[1] = a > 0 ? static_cast<std::uint8_t>(std::lround(g / a)) : 0;
      px[2] = a > 0 ? static_cast<std::uint8_t>(std::lround(b / a)) : 0;
      px[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return pixels;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_le16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put_be32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// 8-bit RGBA, not interlaced, every row with filter 0.
std::string encode_png(const Image& pixels, int size) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(&pixels[static_cast<std::size_t>(y) * size * 4]),
               static_cast<std::size_t>(size) * 4);
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  packed.resize(packed_size);
  std::string header;
  put_be32(header, static_cast<std::uint32_t>(size));
  put_be32(header, static_cast<std::uint32_t>(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

struct SizedPng {
  int size;
  std::string png;
};

// An icon family of PNG entries, each tagged with the type code of its pixel size.
std::string encode_icns(const std::vector<SizedPng>& images) {
  std::string body;
  for (const auto& image : images) {
    const char* type = image.size == 32 ? "ic11" : image.size == 128 ? "ic07" : "ic08";
    body += type;
    put_be32(body, static_cast<std::uint32_t>(image.png.size() + 8));
    body += image.png;
  }
  std::string icns = "icns";
  put_be32(icns, static_cast<std::uint32_t>(body.size() + 8));
  return icns + body;
}

// An icon directory whose entries are PNG images (a size byte of 0 means 256).
std::string encode_ico(const std::vector<SizedPng>& images) {
  std::string ico;
  put_le16(ico, 0);
  put_le16(ico, 1);
  put_le16(ico, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const auto& image : images) {
    ico.push_back(static_cast<char>(image.size >= 256 ? 0 : image.size));
    ico.push_back(static_cast<char>(image.size >= 256 ? 0 : image.size));
    ico.push_back('\0');
    ico.push_back('\0');
    put_le16(ico, 1);
    put_le16(ico, 32);
    put_le32(ico, static_cast<std::uint32_t>(image.png.size()));
    put_le32(ico, offset);
    offset += static_cast<std::uint32_t>(image.png.size());
  }
  for (const auto& image : images) ico += image.png;
  return ico;
}

// Written beside the target and renamed, so a reader never sees half a file.
bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::cerr << "icons: cannot write " << temporary << "\n";
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::cerr << "icons: cannot rename " << temporary << ": " << ec.message() << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: icons OUTPUT_DIR\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::cerr << "icons: cannot create " << dir << ": " << ec.message() << "\n";
    return 1;
  }
  Image window = render(32, app_sample);
  std::vector<SizedPng> app;
  for (int size : {32, 128, 256}) app.push_back({size, encode_png(render(size, app_sample), size)});
  std::string tray = encode_png(render(44, tray_sample), 44);
  for (const auto& image : app) {
    if (image.png.empty()) return 1;
  }
  if (tray.empty()) return 1;
  bool ok = write_file(dir / "window-icon.rgba", std::string(window.begin(), window.end())) &&
            write_file(dir / "tray.png", tray) && write_file(dir / "32x32.png", app[0].png) &&
            write_file(dir / "128x128.png", app[1].png) && write_file(dir / "128x128@2x.png", app[2].png) &&
            write_file(dir / "icon.icns", encode_icns(app)) && write_file(dir / "icon.ico", encode_ico(app));
  return ok ? 0 : 1;
}
