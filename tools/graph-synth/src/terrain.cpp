/*
 * Builds a reproducible height field from sums of plane sine waves, with directions, phases and
 * jittered wavelengths drawn from one generator keyed on the seed and the terrain salt, so equal
 * seeds give equal terrain. elevation_m adds the hill group around a 320 m base, then lets the
 * slow range group switch mountains on through a smoothstep, with the ridge group lowering them
 * where its magnitude is large.
 */
#include "terrain.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "random.hpp"

namespace graph_synth {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

}  // namespace

double Terrain::Wave::at(Point p) const { return amplitude * std::sin(kx * p.x_km + ky * p.y_km + phase); }

Terrain::Terrain(std::uint64_t seed, double extent_km) {
  Rng rng(hash_key({seed, salt(Salt::terrain)}));
  const auto wave = [&](double wavelength_km, double amplitude) {
    const double direction = rng.uniform(0.0, kTwoPi);
    // A wavenumber of 2π per wavelength makes the sine's argument advance one full turn per
    // wavelength along the drawn direction.
    const double k = kTwoPi / wavelength_km;
    return Wave{k * std::cos(direction), k * std::sin(direction), rng.uniform(0.0, kTwoPi), amplitude};
  };
  // Amplitudes sum to one within each group, so each group stays within [-1, 1].
  constexpr std::array<double, 6> kHillWavelengthsKm{260.0, 140.0, 75.0, 40.0, 22.0, 12.0};
  constexpr std::array<double, 6> kHillAmplitudes{0.3, 0.22, 0.18, 0.13, 0.1, 0.07};
  for (std::size_t i = 0; i < hills_.size(); ++i) {
    hills_[i] = wave(kHillWavelengthsKm[i] * rng.uniform(0.8, 1.25), kHillAmplitudes[i]);
  }
  const double range_km = std::max(150.0, extent_km * 0.8);
  ranges_[0] = wave(range_km * rng.uniform(0.9, 1.3), 0.6);
  ranges_[1] = wave(range_km * rng.uniform(0.5, 0.8), 0.4);
  ridges_[0] = wave(rng.uniform(30.0, 50.0), 0.6);
  ridges_[1] = wave(rng.uniform(14.0, 22.0), 0.4);
}

float Terrain::elevation_m(Point p) const {
  double hills = 0.0;
  for (const Wave& w : hills_) hills += w.at(p);
  double range = 0.0;
  for (const Wave& w : ranges_) range += w.at(p);
  double ridge = 0.0;
  for (const Wave& w : ridges_) ridge += w.at(p);
  // Example: range at or above 0.85 and ridge 0 give 1950 m of mountains; with hills at 1 the
  // height is 2530 m, which the clamp cuts to 2500. Without mountains heights stay within 60 to
  // 580 m.
  const double mountains = smoothstep(0.15, 0.85, range) * (1300.0 + 650.0 * (1.0 - std::abs(ridge)));
  const double height = 320.0 + 260.0 * hills + mountains;
  return static_cast<float>(std::clamp(height, 0.0, kMaxElevationM));
}

}  // namespace graph_synth
