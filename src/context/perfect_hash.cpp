/*
 * Turns asset names into table slots without collisions, and finds those slots again at lookup. A
 * key drawn from the seed feeds SipHash, the digest is cut into three numbers, and a search picks
 * a displacement pair for each bucket of names. Building and lookup repeat the same slot formula
 * separately, so the digest split, the 32-bit wrapping and both modulo steps must change together.
 * A lookup does not check membership: a name outside the set still gets a slot, so the stored name
 * has to be compared.
 */
#include "context/perfect_hash.h"

#include <algorithm>
#include <bit>

namespace velmora::context {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
  // Leaves the state advanced, so the second half of a digest continues from the first and the two
  // calls cannot be swapped.
  std::uint64_t finish_half(int rounds) {
    for (int i = 0; i < rounds; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Assembles the word by shifts, so host byte order and alignment do not matter: bytes 1, 2 and six
// zeros give 0x0201.
std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

constexpr std::size_t kKeysPerPair = 5;

}  // namespace

SipHash128 siphash_128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
             0x7465646279746573ULL ^ k1};
  s.v1 ^= 0xee;  // the 128-bit form
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(bytes + i), c_rounds);
  // The low byte of the length fills the top byte, and the tail of at most seven bytes fills those
  // below. For 13 bytes, whole is 8 and five bytes land here; empty input still compresses one
  // zero word.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
  s.compress(last, c_rounds);
  s.v2 ^= 0xee;
  SipHash128 out;
  out.h1 = s.finish_half(d_rounds);
  s.v1 ^= 0xdd;
  out.h2 = s.finish_half(d_rounds);
  return out;
}

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash_128(1, 3, k0, k1, data);
}

KeyHashes hash_key(std::uint64_t key, std::string_view text) {
  auto h = siphash13_128(0, key, text);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1), static_cast<std::uint32_t>(h.h2)};
}

std::optional<std::size_t> perfect_hash_index(const KeyHashes& hashes, std::span<const Displacement> displacements,
                                              std::size_t entry_count) {
  // Both sizes are used as divisors below.
  if (entry_count == 0 || displacements.empty()) return std::nullopt;
  const Displacement& d = displacements[hashes.g % displacements.size()];
  // Wraps at 32 bits before the modulo. With d1 2, d2 3, f1 4 and f2 5 the sum is 16, which is
  // slot 2 of 7.
  std::uint32_t slot = d.d2 + hashes.f1 * d.d1 + hashes.f2;
  return slot % entry_count;
}

namespace {

// Places `keys` with hash key `key`, or nothing when some bucket finds no displacement.
std::optional<PerfectHashPlacement> place(std::span<const std::string_view> keys, std::uint64_t key) {
  PerfectHashPlacement placement;
  const std::size_t n = keys.size();
  if (n == 0) return placement;
  // Rounds up: 11 keys give 15 / 5 = 3 pairs.
  const std::size_t pair_count = (n + kKeysPerPair - 1) / kKeysPerPair;
  std::vector<KeyHashes> hashes;
  hashes.reserve(n);
  for (auto k : keys) hashes.push_back(hash_key(key, k));
  // Fullest buckets first: they are the hardest to place.
  std::vector<std::vector<std::size_t>> buckets(pair_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % pair_count].push_back(i);
  std::vector<std::size_t> bucket_order(pair_count);
  for (std::size_t b = 0; b < pair_count; ++b) bucket_order[b] = b;
  // The stable sort keeps buckets of equal size in index order, so the same input gives the same
  // plan.
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  placement.displacements.assign(pair_count, Displacement{});
  std::vector<std::optional<std::size_t>> slots(n);
  // Holds the number of the attempt that last claimed each slot, which saves clearing it between
  // attempts. Attempts count from 1, so the initial 0 matches none.
  std::vector<std::uint64_t> tried(n, 0);
  std::uint64_t generation = 0;
  std::vector<std::pair<std::size_t, std::size_t>> placing;
  for (std::size_t b : bucket_order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        placing.clear();
        ++generation;
        bool fits = true;
        for (std::size_t key_index : buckets[b]) {
          const auto& h = hashes[key_index];
          std::size_t slot = static_cast<std::uint32_t>(d2 + h.f1 * d1 + h.f2) % n;
          // The slot belongs to an earlier bucket, or to another key of this bucket in the same
          // attempt. An empty bucket never gets here and takes the pair 0, 0.
          if (slots[slot] || tried[slot] == generation) {
            fits = false;
            break;
          }
          tried[slot] = generation;
          placing.emplace_back(slot, key_index);
        }
        if (!fits) continue;
        placement.displacements[b] = {d1, d2};
        for (auto [slot, key_index] : placing) slots[slot] = key_index;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  placement.order.resize(n);
  // Every slot is filled by now, since n keys took n different slots.
  for (std::size_t i = 0; i < n; ++i) placement.order[i] = *slots[i];
  return placement;
}

}  // namespace

PerfectHashPlan build_perfect_hash(std::span<const std::vector<std::string_view>> key_sets, std::uint64_t seed) {
  std::uint64_t rng = seed;
  // There is no limit on attempts, so keys must be distinct: two equal keys share a slot under
  // every hash key.
  for (;;) {
    PerfectHashPlan plan;
    plan.key = splitmix64(rng);
    bool all = true;
    for (const auto& keys : key_sets) {
      auto placement = place(keys, plan.key);
      if (!placement) {
        // The hash key is shared, so one failed set discards the placements already made for the
        // others.
        all = false;
        break;
      }
      plan.placements.push_back(std::move(*placement));
    }
    if (all) return plan;
  }
}

}  // namespace velmora::context
