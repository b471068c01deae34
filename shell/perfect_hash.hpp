#pragma once
// A minimal perfect hash over a fixed set of texts (hash, displace and compress): every key
// lands on its own slot, so a lookup is one hash, one pair of displacements and one
// comparison, never a probe. The build-time asset generator and the program share this
// header so both compute the same slots.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane::perfect_hash {

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Two independent 64-bit hashes of the bytes (FNV-1a with a key, then finalised).
struct Hashes {
  std::uint64_t a;
  std::uint64_t b;
};

inline Hashes hash_text(std::string_view text, std::uint64_t key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(key);
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return {mix64(h ^ text.size()), mix64(h + 0x9e3779b97f4a7c15ULL)};
}

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// The slot of a text in a table of `size` entries with the given displacements.
inline std::uint32_t slot_of(std::string_view text, std::uint64_t key, const Displacement* disps, std::uint32_t n_disps,
                             std::uint32_t size) {
  Hashes h = hash_text(text, key);
  auto g = static_cast<std::uint32_t>(h.a >> 32);
  auto f1 = static_cast<std::uint32_t>(h.a);
  auto f2 = static_cast<std::uint32_t>(h.b);
  const Displacement& d = disps[g % n_disps];
  std::uint32_t index = d.d2 + f1 * d.d1 + f2;  // wraps modulo 2^32 by design
  return index % size;
}

struct Map {
  std::uint64_t key = 0;
  std::vector<Displacement> disps;
  // slots[i] = index into the caller's key list of the key stored at slot i
  std::vector<std::uint32_t> slots;
};

// Builds the map for distinct keys; answers nothing only if no key in many tries works
// (which would mean duplicate keys).
inline std::optional<Map> build(const std::vector<std::string_view>& keys) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  if (n == 0) return Map{0, {{0, 0}}, {}};
  const std::uint32_t n_disps = std::max<std::uint32_t>(1, (n + 4) / 5);
  for (std::uint64_t key = 1; key < 64; ++key) {
    struct Bucket {
      std::uint32_t index;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> members;  // (f1, f2) per key index
      std::vector<std::uint32_t> key_ids;
    };
    std::vector<Bucket> buckets(n_disps);
    for (std::uint32_t i = 0; i < n_disps; ++i) buckets[i].index = i;
    for (std::uint32_t k = 0; k < n; ++k) {
      Hashes h = hash_text(keys[k], key);
      auto& b = buckets[static_cast<std::uint32_t>(h.a >> 32) % n_disps];
      b.members.emplace_back(static_cast<std::uint32_t>(h.a), static_cast<std::uint32_t>(h.b));
      b.key_ids.push_back(k);
    }
    std::stable_sort(buckets.begin(), buckets.end(),
                     [](const Bucket& x, const Bucket& y) { return x.members.size() > y.members.size(); });
    Map map;
    map.key = key;
    map.disps.assign(n_disps, {0, 0});
    std::vector<std::uint32_t> taken(n, UINT32_MAX);
    bool failed = false;
    for (const auto& b : buckets) {
      if (b.members.empty()) break;
      bool placed = false;
      std::vector<std::uint32_t> chosen(b.members.size());
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          bool ok = true;
          for (std::size_t m = 0; m < b.members.size() && ok; ++m) {
            std::uint32_t idx = (d2 + b.members[m].first * d1 + b.members[m].second) % n;
            if (taken[idx] != UINT32_MAX) ok = false;
            for (std::size_t p = 0; p < m && ok; ++p) ok = chosen[p] != idx;
            chosen[m] = idx;
          }
          if (ok) {
            for (std::size_t m = 0; m < b.members.size(); ++m) taken[chosen[m]] = b.key_ids[m];
            map.disps[b.index] = {d1, d2};
            placed = true;
          }
        }
      }
      if (!placed) {
        failed = true;
        break;
      }
    }
    if (failed) continue;
    map.slots = std::move(taken);
    return map;
  }
  return std::nullopt;
}

}  // namespace lumivane::perfect_hash
