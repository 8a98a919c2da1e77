#pragma once

// Seeded randomness. Two kinds: a stream (xoshiro256**) for sequences of
// draws, and stateless hashes of a key for per-item choices, so that an item's
// attributes do not depend on how many draws came before it.

#include <cstdint>
#include <initializer_list>

namespace graph_synth {

// The splitmix64 finaliser: a bijective scramble of 64 bits.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

constexpr std::uint64_t hash_key(std::initializer_list<std::uint64_t> parts) {
  std::uint64_t h = 0x6A09E667F3BCC909ull;
  for (const std::uint64_t part : parts) h = mix64(h ^ mix64(part));
  return h;
}

// [0, 1) from the top 53 bits.
constexpr double unit_from_hash(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

constexpr double hash_unit(std::initializer_list<std::uint64_t> parts) {
  return unit_from_hash(hash_key(parts));
}

// Salts that keep the hash streams of different decisions apart.
enum class Salt : std::uint64_t {
  countries = 1,
  city_sizes,
  city_places,
  city_name,
  street_line,
  street_segment,
  street_jitter,
  spur,
  crossing,
  road_shape,
  roundabout,
  links,
  terrain,
  osm_ids,
  street_name,
};

constexpr std::uint64_t salt(Salt s) { return static_cast<std::uint64_t>(s); }

class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    std::uint64_t s = seed;
    for (std::uint64_t& word : state_) {
      s += 0x9E3779B97F4A7C15ull;
      word = mix64(s);
    }
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  double unit() { return unit_from_hash(next()); }
  double uniform(double low, double high) { return low + (high - low) * unit(); }
  bool chance(double p) { return unit() < p; }
  // [0, n) for n > 0; the modulo bias is far below anything a picture would show.
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

}  // namespace graph_synth
