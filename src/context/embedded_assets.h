// The front end compiled into the program: `EmbeddedAssets`, a read-only table of files
// (key "/path" -> brotli stream) found through a perfect hash, the SHA-256 source
// expressions of every script file, and the hashes of each page's inline scripts.
//
// The build makes one table per front-end folder with velmora-asset-pack
// (tools/asset_pack): the compressed files in one blob linked into read-only data, and a
// generated source with the table's numbers that defines the accessor. The program's
// table is `program_embedded_assets()` (context/program_assets.h). Immutable; safe from
// any thread without locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/perfect_hash.h"

namespace velmora::context {

// One file of the table: its key and where its brotli stream lies in the blob.
struct EmbeddedFile {
  std::string_view key;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// One page's inline-script hashes.
struct EmbeddedPageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
  std::uint64_t phf_key = 0;  // the SipHash key K of both maps
  const unsigned char* blob = nullptr;
  std::span<const Displacement> file_displacements;
  std::span<const EmbeddedFile> files;  // in slot order
  std::span<const std::string_view> script_hashes;
  std::span<const Displacement> page_displacements;
  std::span<const EmbeddedPageHashes> pages;  // in slot order

  // The file stored under `key`, or null. One hash, one comparison, no allocation.
  const EmbeddedFile* find(std::string_view key) const;
  // The compressed bytes of `file`.
  std::span<const unsigned char> compressed(const EmbeddedFile& file) const;
  // The decompressed content of `key`; nothing when the key is absent or its stream
  // does not decompress. Each call decompresses anew into a buffer of its own.
  std::optional<std::string> get(std::string_view key) const;
  // Every global script hash followed by the page's inline-script hashes (only the
  // global ones when the page has no entry).
  std::vector<std::string_view> script_hashes_for_page(std::string_view key) const;
};

// The whole brotli stream `compressed` decoded, or nothing when it is not one complete,
// valid stream. Reads and writes in 4,096-byte steps.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace velmora::context
