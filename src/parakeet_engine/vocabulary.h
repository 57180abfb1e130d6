// The token vocabulary of a speech model ("vocab.txt").
//
// File format: UTF-8 text, one token a line: the token text, one space, the token id in
// decimal. U+2581 in a token text stands for a space; the token "<blk>" is the blank.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "parakeet_engine/parakeet_error.h"

namespace velmora::parakeet_engine {

struct ParakeetVocabulary {
  std::vector<std::string> vocab;  // token text by id (U+2581 already a space); "" where no line names the id
  std::int32_t blank_idx = 0;      // id of "<blk>" (the last such line wins)
};

// Parses the file's text. Lines end at a line feed; trailing white space is dropped; a
// line is split at each single space into the token text and the id (further pieces
// ignored). Lines with fewer than two pieces, or whose id is not an unsigned decimal
// number (an optional "+" allowed) that fits the platform's size type, are skipped. A
// later line with the same id wins. Fails with Io ("Missing <blk> token in vocabulary")
// when no "<blk>" line exists.
ParakeetResult<ParakeetVocabulary> parse_parakeet_vocabulary(std::string_view text);
// An id of 2^20 or more fails with Io ("vocabulary id {} is too large"): the table of
// token texts would otherwise take all memory.

// Reads and parses "<folder>/vocab.txt". A file that cannot be read or is not UTF-8 is
// Io. Blocking.
ParakeetResult<ParakeetVocabulary> read_parakeet_vocabulary(const std::filesystem::path& folder);

}  // namespace velmora::parakeet_engine
