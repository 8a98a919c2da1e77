#pragma once

// Smooth made-up terrain: rolling hills everywhere and, where a slow wave
// says so, mountain ranges with ridges up to 2500 m.

#include <array>
#include <cstdint>

#include "plane.hpp"

namespace graph_synth {

inline constexpr double kMaxElevationM = 2500.0;

class Terrain {
 public:
  Terrain(std::uint64_t seed, double extent_km);

  // In [0, kMaxElevationM].
  float elevation_m(Point p) const;

 private:
  struct Wave {
    double kx;
    double ky;
    double phase;
    double amplitude;
    double at(Point p) const;
  };

  std::array<Wave, 6> hills_{};
  std::array<Wave, 2> ranges_{};
  std::array<Wave, 2> ridges_{};
};

}  // namespace graph_synth
