// embed --output FILE.cpp [--asset /PATH=FILE]... [--blob NAME=FILE]...
//
// Writes a C++ source that defines the asset table declared in config/embedded.hpp: every --asset is stored
// Brotli-compressed under its absolute path, every --blob is stored as it is behind a function of that name.
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Input {
  std::string name;  // asset path or blob function name
  std::string file;
};

struct Arguments {
  std::string output;
  std::vector<Input> assets;
  std::vector<Input> blobs;
};

std::optional<Input> split_input(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) return std::nullopt;
  return Input{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Asset paths end up inside a C++ string literal, so they are kept to characters that need no escaping.
bool is_asset_path(std::string_view path) {
  if (path.size() < 2 || path[0] != '/') return false;
  for (char c : path) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
              c == '.' || c == '-' || c == '_' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    std::string_view value = argv[i + 1];
    if (flag == "--output") {
      args.output = value;
      continue;
    }
    auto input = split_input(value);
    if (!input) return std::nullopt;
    if (flag == "--asset" && is_asset_path(input->name)) {
      args.assets.push_back(*input);
    } else if (flag == "--blob" && is_identifier(input->name)) {
      args.blobs.push_back(*input);
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || args.output.empty()) return std::nullopt;
  return args;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

std::optional<std::string> brotli_compress(const std::string& input) {
  std::string output(BrotliEncoderMaxCompressedSize(input.size()), '\0');
  size_t size = output.size();
  auto* in = reinterpret_cast<const uint8_t*>(input.data());
  auto* out = reinterpret_cast<uint8_t*>(output.data());
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(), in, &size,
                             out)) {
    return std::nullopt;
  }
  output.resize(size);
  return output;
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(8) constexpr unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    out << hex;
  }
  // A zero-length array is not C++; an empty input still gets one byte that its size leaves out.
  if (bytes.empty()) out << "0x00";
  out << "\n};\n";
}

std::string view_of(const std::string& name, std::size_t size) {
  return "std::string_view(reinterpret_cast<const char*>(" + name + "), " + std::to_string(size) + ")";
}

bool generate(const Arguments& args, std::ostream& out) {
  out << "// Generated at build time by tools/embed; do not edit.\n"
      << "#include \"config/embedded.hpp\"\n\n"
      << "namespace havenor::embedded {\n\nnamespace {\n\n";
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < args.assets.size(); ++i) {
    auto content = read_file(args.assets[i].file);
    if (!content) return (std::cerr << "embed: cannot read " << args.assets[i].file << "\n", false);
    auto compressed = brotli_compress(*content);
    if (!compressed) return (std::cerr << "embed: cannot compress " << args.assets[i].file << "\n", false);
    std::string name = "asset_" + std::to_string(i);
    write_bytes(out, name, *compressed);
    entries.push_back("{\"" + args.assets[i].name + "\", " + view_of(name, compressed->size()) + "}");
  }
  std::vector<std::pair<std::string, std::string>> blobs;
  for (const auto& blob : args.blobs) {
    auto content = read_file(blob.file);
    if (!content) return (std::cerr << "embed: cannot read " << blob.file << "\n", false);
    write_bytes(out, "blob_" + blob.name, *content);
    blobs.emplace_back(blob.name, view_of("blob_" + blob.name, content->size()));
  }
  out << "const CompressedAsset compressed_assets[] = {\n";
  for (const auto& entry : entries) out << "    " << entry << ",\n";
  if (entries.empty()) out << "    {\"\", {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const CompressedAsset> assets() { return {compressed_assets, " << entries.size() << "}; }\n";
  for (const auto& [name, view] : blobs) {
    out << "\nstd::string_view " << name << "() { return " << view << "; }\n";
  }
  out << "\n}  // namespace havenor::embedded\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_arguments(argc, argv);
  if (!args) {
    std::cerr << "usage: embed --output FILE.cpp [--asset /PATH=FILE]... [--blob NAME=FILE]...\n";
    return 2;
  }
  // Written beside the target and renamed, so an interrupted run never leaves a half source behind.
  std::string temporary = args->output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out || !generate(*args, out)) {
      std::remove(temporary.c_str());
      return 1;
    }
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), args->output.c_str()) != 0) {
    std::perror("embed: rename");
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
