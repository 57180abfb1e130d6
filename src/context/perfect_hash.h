// The perfect-hash scheme of the embedded asset table: hash-and-displace (CHD) over
// SipHash-1-3 with 128-bit output. The build's generator places the keys with
// `build_perfect_hash`; the program finds them with `perfect_hash_index`. Both sides use
// this one implementation. Depends on nothing but the standard library (the generator
// compiles it on its own).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::context {

// SipHash-1-3 with 128-bit output over `data` with the keys k0 and k1: the first and the
// second 64-bit half of the digest (each read little-endian from the digest's bytes).
struct SipHash128 {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
};
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);
// The same construction with any number of compression and finalisation rounds
// (SipHash-2-4 is (2, 4)).
SipHash128 siphash_128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data);

// The three numbers a key's place is made of: g picks the displacement pair, f1 and f2
// place the key with it. Hashed with the SipHash keys 0 and `key`.
struct KeyHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};
KeyHashes hash_key(std::uint64_t key, std::string_view text);

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// The slot of a key among `entry_count` entries: pair number g modulo the pairs, then
// (d2 + f1 * d1 + f2) modulo `entry_count`, in wrapping unsigned 32-bit arithmetic.
// Nothing for an empty map (no entries or no pairs). Allocates nothing.
std::optional<std::size_t> perfect_hash_index(const KeyHashes& hashes, std::span<const Displacement> displacements,
                                              std::size_t entry_count);

// A placement of distinct keys: `order[i]` is the index (into the given keys) of the key
// that sits in slot i.
struct PerfectHashPlacement {
  std::vector<Displacement> displacements;
  std::vector<std::size_t> order;
};
struct PerfectHashPlan {
  std::uint64_t key = 0;                         // K, shared by every map of the plan
  std::vector<PerfectHashPlacement> placements;  // one per key set
};

// Places each set of distinct keys with one displacement pair for every five keys
// (rounded up), all sets with one hash key K, trying keys from a fixed sequence seeded by
// `seed` until every key of every set finds a slot of its own. The same sets and seed
// give the same plan. An empty set gets no pairs and an empty order.
PerfectHashPlan build_perfect_hash(std::span<const std::vector<std::string_view>> key_sets,
                                   std::uint64_t seed = 0x76656c6d6f7261);

}  // namespace velmora::context
