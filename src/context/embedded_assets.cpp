/*
 * Looks up files and page script hashes in the read-only asset table and decodes the stored brotli
 * streams. find locates an entry, compressed gives a view of its bytes in the blob, and get chains
 * both into brotli_decompress. Results of find, compressed and script_hashes_for_page point into
 * the table's data rather than owning copies.
 */
#include "context/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace velmora::context {

const EmbeddedFile* EmbeddedAssets::find(std::string_view key) const {
  auto slot = perfect_hash_index(hash_key(phf_key, key), file_displacements, files.size());
  if (!slot) return nullptr;
  const EmbeddedFile& file = files[*slot];
  // A perfect hash can also send an unknown key to an occupied slot, so the stored key must be
  // compared.
  return file.key == key ? &file : nullptr;
}

std::span<const unsigned char> EmbeddedAssets::compressed(const EmbeddedFile& file) const {
  return {blob + file.offset, file.size};
}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (!file) return std::nullopt;
  return brotli_decompress(compressed(*file));
}

std::vector<std::string_view> EmbeddedAssets::script_hashes_for_page(std::string_view key) const {
  std::vector<std::string_view> out(script_hashes.begin(), script_hashes.end());
  // Pages have their own displacements and slot count; mixing them with those of the files would
  // give wrong slots.
  auto slot = perfect_hash_index(hash_key(phf_key, key), page_displacements, pages.size());
  if (slot && pages[*slot].key == key) out.insert(out.end(), pages[*slot].hashes.begin(), pages[*slot].hashes.end());
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  constexpr std::size_t kStep = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  const std::uint8_t* next_in = compressed.data();
  std::size_t total_in = compressed.size();
  unsigned char buffer[kStep];
  for (;;) {
    std::size_t available_in = std::min(total_in, kStep);
    std::size_t fed = available_in;
    std::uint8_t* next_out = buffer;
    std::size_t available_out = kStep;
    auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder advances `next_in` itself and leaves the unread count in `available_in`, so the
    // difference is what it consumed.
    total_in -= fed - available_in;
    out.append(reinterpret_cast<const char*>(buffer), kStep - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream make it something else than one stream.
      return total_in == 0 ? std::optional<std::string>(std::move(out)) : std::nullopt;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // The input ran out before the stream ended. Without this exit, truncated or empty input would
    // loop forever.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && total_in == 0) return std::nullopt;
  }
}

}  // namespace velmora::context
