// velmora-asset-pack: turns a front-end folder into an embedded asset table.
//
//   velmora-asset-pack --input DIR --blob FILE --source FILE --function NS::NAME
//                      [--depfile FILE]
//
// Walks DIR (sorted, so the same folder gives the same output); each file becomes the
// key "/" + its path relative to DIR with the brotli stream of its content (quality 11).
// Every ".js" file adds the SHA-256 source expression of its bytes to the script hashes;
// every ".html" file adds those of its non-empty inline scripts under its key. The two
// maps are placed with one perfect-hash key. Writes the compressed files, one after the
// other, to the blob, and a C++ source that links the blob with `.incbin` and defines
// `const velmora::context::EmbeddedAssets& NS::NAME()`. With --depfile, writes a Ninja
// depfile naming every file and folder read, so the table is made again when one changes.
// Exit status 1 with a message on standard error when anything fails.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "context/inline_scripts.h"
#include "context/perfect_hash.h"

namespace fs = std::filesystem;
using namespace velmora::context;

namespace {

struct Arguments {
  fs::path input, blob, source, depfile;
  std::string function;
};

struct PackedFile {
  std::string key;
  std::string compressed;
};

Arguments parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--input") args.input = argv[i + 1];
    else if (flag == "--blob") args.blob = argv[i + 1];
    else if (flag == "--source") args.source = argv[i + 1];
    else if (flag == "--function") args.function = argv[i + 1];
    else if (flag == "--depfile") args.depfile = argv[i + 1];
    else throw std::runtime_error("unknown argument " + std::string(flag));
  }
  if (argc % 2 == 0 || args.input.empty() || args.blob.empty() || args.source.empty() || args.function.empty()) {
    throw std::runtime_error(
        "usage: velmora-asset-pack --input DIR --blob FILE --source FILE --function NS::NAME [--depfile FILE]");
  }
  return args;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  fs::rename(temporary, path);
}

std::string brotli(const std::string& content) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
  if (out.empty()) out.resize(16);  // an empty input still needs its few bytes
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal holding `text` byte for byte.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : path.string()) {
    if (c == ' ' || c == '#') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

template <class T, class F>
std::string array_of(std::string_view type, std::string_view name, const std::vector<T>& items, F&& render) {
  std::ostringstream out;
  out << "constexpr std::array<" << type << ", " << items.size() << "> " << name << " = {{\n";
  for (const auto& item : items) out << "    " << render(item) << ",\n";
  out << "}};\n";
  return out.str();
}

int run(const Arguments& args) {
  if (!fs::is_directory(args.input)) throw std::runtime_error("not a folder: " + args.input.string());
  fs::path input = fs::absolute(args.input).lexically_normal();
  fs::path blob_path = fs::absolute(args.blob).lexically_normal();
  for (char c : blob_path.string()) {
    if (c == '"' || c == '\\' || c == '\n') throw std::runtime_error("unusable blob path " + blob_path.string());
  }

  std::vector<fs::path> files, folders{input};
  for (const auto& entry : fs::recursive_directory_iterator(input)) {
    if (entry.is_directory()) folders.push_back(entry.path());
    else if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  std::vector<PackedFile> packed;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  for (const auto& file : files) {
    std::string key = "/" + file.lexically_relative(input).generic_string();
    std::string content = read_all(file);
    if (key.ends_with(".js")) script_hashes.push_back(sha256_source_expression(content));
    if (key.ends_with(".html")) {
      auto& hashes = page_hashes[key];
      for (const auto& text : inline_script_texts(content)) hashes.push_back(sha256_source_expression(text));
    }
    packed.push_back({key, brotli(content)});
  }

  std::vector<std::string_view> file_keys, page_keys;
  for (const auto& f : packed) file_keys.push_back(f.key);
  for (const auto& [key, _] : page_hashes) page_keys.push_back(key);
  std::vector<std::vector<std::string_view>> sets{file_keys, page_keys};
  PerfectHashPlan plan = build_perfect_hash(sets);
  const auto& file_plan = plan.placements[0];
  const auto& page_plan = plan.placements[1];

  std::string blob;
  struct Slot {
    std::string key;
    std::size_t offset, size;
  };
  std::vector<Slot> slots;
  for (std::size_t index : file_plan.order) {
    slots.push_back({packed[index].key, blob.size(), packed[index].compressed.size()});
    blob += packed[index].compressed;
  }

  std::string qualified = args.function;
  auto split = qualified.rfind("::");
  std::string ns = split == std::string::npos ? "" : qualified.substr(0, split);
  std::string name = split == std::string::npos ? qualified : qualified.substr(split + 2);
  std::string symbol = "velmora_asset_blob_";
  for (char c : qualified) symbol.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');

  auto render_displacement = [](const Displacement& d) {
    return "velmora::context::Displacement{" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u}";
  };
  std::ostringstream src;
  src << "// Generated by velmora-asset-pack from " << input.string() << ": made again with the folder.\n"
      << "#include <array>\n#include <string_view>\n\n#include \"context/embedded_assets.h\"\n\n"
      << "__asm__(\".pushsection .rodata." << symbol << ", \\\"a\\\", @progbits\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \".globl " << symbol << "\\n\"\n"
      << "        \"" << symbol << ":\\n\"\n"
      << "        \".incbin \\\"" << blob_path.string() << "\\\"\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".popsection\\n\");\n"
      << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
      << "namespace {\n\nusing namespace std::string_view_literals;\n\n";
  src << array_of("velmora::context::Displacement", "kFileDisplacements", file_plan.displacements, render_displacement);
  src << array_of("velmora::context::EmbeddedFile", "kFiles", slots, [](const Slot& s) {
    return "velmora::context::EmbeddedFile{" + literal(s.key) + "sv, " + std::to_string(s.offset) + "u, " +
           std::to_string(s.size) + "u}";
  });
  src << array_of("std::string_view", "kScriptHashes", script_hashes,
                  [](const std::string& h) { return literal(h) + "sv"; });
  std::vector<std::size_t> page_numbers(page_plan.order.size());
  for (std::size_t slot = 0; slot < page_plan.order.size(); ++slot) {
    std::size_t index = page_plan.order[slot];
    page_numbers[slot] = index;
    src << array_of("std::string_view", "kPage" + std::to_string(index) + "Hashes",
                    page_hashes[std::string(page_keys[index])], [](const std::string& h) { return literal(h) + "sv"; });
  }
  src << array_of("velmora::context::Displacement", "kPageDisplacements", page_plan.displacements, render_displacement);
  src << array_of("velmora::context::EmbeddedPageHashes", "kPages", page_numbers, [&](std::size_t index) {
    return "velmora::context::EmbeddedPageHashes{" + literal(page_keys[index]) + "sv, kPage" + std::to_string(index) +
           "Hashes}";
  });
  src << "\n}  // namespace\n\n";
  if (!ns.empty()) src << "namespace " << ns << " {\n\n";
  src << "const velmora::context::EmbeddedAssets& " << name << "() {\n"
      << "  static const velmora::context::EmbeddedAssets table{" << plan.key << "ull, " << symbol
      << ", kFileDisplacements, kFiles, kScriptHashes, kPageDisplacements, kPages};\n"
      << "  return table;\n}\n";
  if (!ns.empty()) src << "\n}  // namespace " << ns << "\n";

  write_all(args.blob, blob);
  write_all(args.source, src.str());
  if (!args.depfile.empty()) {
    std::string deps = depfile_path(fs::absolute(args.source).lexically_normal()) + ":";
    for (const auto& f : folders) deps += " \\\n  " + depfile_path(f);
    for (const auto& f : files) deps += " \\\n  " + depfile_path(f);
    write_all(args.depfile, deps + "\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-asset-pack: %s\n", e.what());
    return 1;
  }
}
