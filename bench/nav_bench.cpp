// A navigation session's work per tick on a long route. Every ETA update and
// every watchdog check places the car on the route's polyline; this measures
// that placement with the route's PolylineIndex and with the full scan over
// every segment it replaces, and the whole ETA update (read_position and
// eta_update) with each. Prints times; never fails on time.
//
// The route is generated: a road of 500 km with about 50,000 points (3 to 17 m
// apart) that sways and bends as a country road does while heading north-east
// from Zurich, with a maneuver every kilometre. Positions come in sets of 1,024
// that each benchmark cycles through: on the road with 5 m of GPS noise, 200 m
// and 5 km off it, 300 km away, at 0,0, and at the centre of a ring road of the
// same size, where every segment is nearly as near as the nearest (the worst
// case of any search that skips what is far).

#include <benchmark/benchmark.h>
#include <keplo_router.pb.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <keplo_router/nav_state.hpp>
#include <keplo_router/polyline_index.hpp>
#include <numbers>
#include <random>
#include <string>
#include <tolvane_routing/geo.hpp>
#include <utility>
#include <vector>

namespace {

using keplo_router::NavPosition;
using keplo_router::NavState;
using keplo_router::PolylineIndex;
using keplo_router::PolylineProjection;
using keplo_router::PolylineSearchCost;
using keplo_router::VehicleSnapshot;
using tolvane_routing::great_circle_distance_m;
using LatLonPair = std::pair<double, double>;
using Polyline = std::vector<LatLonPair>;

constexpr double kRouteLengthM = 500'000.0;
constexpr double kMetresPerDegree = 111'195.0;
constexpr double kGpsNoiseM = 5.0;
constexpr double kManeuverEveryM = 1000.0;
constexpr std::size_t kPositionCount = 1024;
constexpr LatLonPair kStart{47.37, 8.54};
constexpr double kHeadingRad = 40.0 * std::numbers::pi / 180.0;

LatLonPair moved(const LatLonPair& from, double metres, double bearing_rad) {
  const double lat = from.first + metres * std::cos(bearing_rad) / kMetresPerDegree;
  const double lon = from.second + metres * std::sin(bearing_rad) /
                                       (kMetresPerDegree * std::cos(from.first * std::numbers::pi / 180));
  return {lat, lon};
}

double length_m(const Polyline& line) {
  double total = 0.0;
  for (std::size_t i = 1; i < line.size(); ++i) {
    total += great_circle_distance_m(line[i - 1].first, line[i - 1].second, line[i].first, line[i].second);
  }
  return total;
}

// Bends that come and go (the turn rate decays and is kicked again), pulled
// back towards the overall heading so that the road ends about 370 km from
// where it starts, 1.35 times as long as the straight line, as roads across
// hills are.
Polyline country_road() {
  std::mt19937_64 rng(500);
  std::uniform_real_distribution<double> spacing_m(3.0, 17.0);
  std::normal_distribution<double> kick(0.0, 0.0025);
  Polyline line{kStart};
  double bearing = kHeadingRad;
  double turn = 0.0;
  double travelled_m = 0.0;
  while (travelled_m < kRouteLengthM) {
    turn = 0.97 * turn + kick(rng);
    bearing += turn - 0.005 * (bearing - kHeadingRad);
    const double step_m = spacing_m(rng);
    line.push_back(moved(line.back(), step_m, bearing));
    travelled_m += step_m;
  }
  return line;
}

// A ring of the same length and point count around a centre.
Polyline ring_road(std::size_t point_count) {
  const double radius_m = kRouteLengthM / (2 * std::numbers::pi);
  Polyline line;
  for (std::size_t i = 0; i <= point_count; ++i) {
    line.push_back(moved(
        kStart, radius_m,
        2 * std::numbers::pi * static_cast<double>(i % point_count) / static_cast<double>(point_count)));
  }
  return line;
}

keplo_router::PlanRouteResponse plan_along(const Polyline& line) {
  keplo_router::PlanRouteResponse plan;
  for (const auto& [lat, lon] : line) {
    keplo_router::LatLon* point = plan.add_route_polyline();
    point->set_latitude(lat);
    point->set_longitude(lon);
  }
  const double total_m = length_m(line);
  plan.set_total_distance_m(total_m);
  plan.set_total_time_s(6.0 * 3600.0);
  plan.set_total_energy_wh(85'000.0);
  plan.set_arrival_soc_percent(15.0);
  plan.add_legs()->set_departure_soc_percent(90.0);
  std::uint32_t id = 0;
  for (double along_m = kManeuverEveryM; along_m < total_m; along_m += kManeuverEveryM) {
    keplo_router::ManeuverInstruction* m = plan.add_maneuvers();
    m->set_id(++id);
    m->set_kind(id % 2 == 0 ? keplo_router::MANEUVER_TURN_LEFT : keplo_router::MANEUVER_TURN_RIGHT);
    m->set_distance_along_route_m(along_m);
    m->set_street_name("Landstrasse " + std::to_string(id));
  }
  keplo_router::ManeuverInstruction* arrive = plan.add_maneuvers();
  arrive->set_id(++id);
  arrive->set_kind(keplo_router::MANEUVER_ARRIVE);
  arrive->set_distance_along_route_m(total_m);
  return plan;
}

enum class Where { kOnRoad, kOff200m, kOff5km, kAway300km, kNullIsland, kRingCentre };

std::vector<LatLonPair> positions(const Polyline& line, Where where) {
  std::mt19937_64 rng(static_cast<unsigned>(where) + 1);
  std::uniform_int_distribution<std::size_t> segment(0, line.size() - 2);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise_m(0.0, kGpsNoiseM);
  std::vector<LatLonPair> out;
  for (std::size_t k = 0; k < kPositionCount; ++k) {
    const std::size_t i = segment(rng);
    const double t = unit(rng);
    const LatLonPair on{line[i].first + t * (line[i + 1].first - line[i].first),
                        line[i].second + t * (line[i + 1].second - line[i].second)};
    const double bearing = unit(rng) * 2 * std::numbers::pi;
    switch (where) {
      case Where::kOnRoad:
        out.push_back(moved(moved(on, noise_m(rng), 0.0), noise_m(rng), std::numbers::pi / 2));
        break;
      case Where::kOff200m:
        out.push_back(moved(on, 200.0, bearing));
        break;
      case Where::kOff5km:
        out.push_back(moved(on, 5000.0, bearing));
        break;
      case Where::kAway300km:
        out.push_back(moved(on, 300'000.0, bearing));
        break;
      case Where::kNullIsland:
        out.emplace_back(0.0, 0.0);
        break;
      case Where::kRingCentre:
        out.push_back(moved(kStart, noise_m(rng), bearing));
        break;
    }
  }
  return out;
}

struct Fixture {
  Polyline road = country_road();
  Polyline ring = ring_road(road.size() - 1);
  keplo_router::PlanRouteResponse plan = plan_along(road);
  PolylineIndex road_index{road};
  PolylineIndex ring_index{ring};
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

const Polyline& line_for(Where where) {
  return where == Where::kRingCentre ? fixture().ring : fixture().road;
}
const PolylineIndex& index_for(Where where) {
  return where == Where::kRingCentre ? fixture().ring_index : fixture().road_index;
}

void BM_ProjectIndex(benchmark::State& state, Where where) {
  const PolylineIndex& index = index_for(where);
  const std::vector<LatLonPair> at = positions(line_for(where), where);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = at[k++ % at.size()];
    benchmark::DoNotOptimize(index.project(lat, lon));
  }
  // What the search measured, averaged over the set (outside the timing).
  double boxes = 0.0;
  double segments = 0.0;
  for (const auto& [lat, lon] : at) {
    PolylineSearchCost cost;
    index.project(lat, lon, &cost);
    boxes += static_cast<double>(cost.boxes);
    segments += static_cast<double>(cost.segments);
  }
  state.counters["boxes"] = boxes / static_cast<double>(at.size());
  state.counters["segments"] = segments / static_cast<double>(at.size());
}

void BM_ProjectFullScan(benchmark::State& state, Where where) {
  const Polyline& line = line_for(where);
  const std::vector<LatLonPair> at = positions(line, where);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = at[k++ % at.size()];
    benchmark::DoNotOptimize(keplo_router::project_onto_polyline(line, lat, lon));
  }
  state.counters["segments"] = static_cast<double>(line.size() - 1);
}

// One ETA tick as the session runs it: the snapshot placed on the route, then the update.
void BM_EtaTickIndex(benchmark::State& state, Where where) {
  NavState nav = NavState::from_plan(fixture().plan);
  const std::vector<LatLonPair> at = positions(fixture().road, where);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = at[k++ % at.size()];
    const auto position = keplo_router::read_position(nav, VehicleSnapshot{lat, lon, 55.0, 0.0, false});
    benchmark::DoNotOptimize(keplo_router::eta_update(nav, *position));
  }
}

// The same tick with the full scan in place of the index, as read_position
// placed the car before (without an odometer the projection is the position).
void BM_EtaTickFullScan(benchmark::State& state, Where where) {
  const NavState nav = NavState::from_plan(fixture().plan);
  const std::vector<LatLonPair> at = positions(fixture().road, where);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = at[k++ % at.size()];
    const PolylineProjection projection =
        keplo_router::project_onto_polyline(nav.polyline.points(), lat, lon);
    const NavPosition position{lat, lon, 55.0, projection.along_m, projection.off_route_m};
    benchmark::DoNotOptimize(keplo_router::eta_update(nav, position));
  }
}

void BM_EtaUpdateAlone(benchmark::State& state) {
  const NavState nav = NavState::from_plan(fixture().plan);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> along_m(0.0, nav.route_length_m);
  std::vector<NavPosition> at;
  for (std::size_t k = 0; k < kPositionCount; ++k) at.push_back({47.0, 9.0, 55.0, along_m(rng), 3.0});
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(keplo_router::eta_update(nav, at[k++ % at.size()]));
}

// Once per session: the boxes over the road (the points copied in, as from_plan moves them).
void BM_BuildIndex(benchmark::State& state) {
  for (auto _ : state) {
    Polyline points = fixture().road;
    benchmark::DoNotOptimize(PolylineIndex(std::move(points)));
  }
}

void BM_FromPlan(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    keplo_router::PlanRouteResponse plan = fixture().plan;
    state.ResumeTiming();
    benchmark::DoNotOptimize(NavState::from_plan(std::move(plan)));
  }
}

BENCHMARK_CAPTURE(BM_ProjectIndex, on_road, Where::kOnRoad)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectFullScan, on_road, Where::kOnRoad)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectIndex, off_200m, Where::kOff200m)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectFullScan, off_200m, Where::kOff200m)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectIndex, off_5km, Where::kOff5km)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectFullScan, off_5km, Where::kOff5km)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectIndex, away_300km, Where::kAway300km)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectFullScan, away_300km, Where::kAway300km)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectIndex, null_island, Where::kNullIsland)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectFullScan, null_island, Where::kNullIsland)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectIndex, ring_centre, Where::kRingCentre)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectFullScan, ring_centre, Where::kRingCentre)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EtaTickIndex, on_road, Where::kOnRoad)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EtaTickFullScan, on_road, Where::kOnRoad)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EtaTickIndex, off_5km, Where::kOff5km)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EtaTickFullScan, off_5km, Where::kOff5km)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EtaUpdateAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromPlan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const Fixture& f = fixture();
  const LatLonPair& end = f.road.back();
  std::printf(
      "road: %zu points, %.1f km long, %.1f km from start to end; ring: %zu points, %.1f km long; %zu "
      "maneuvers\n",
      f.road.size(), length_m(f.road) / 1000.0,
      great_circle_distance_m(kStart.first, kStart.second, end.first, end.second) / 1000.0, f.ring.size(),
      length_m(f.ring) / 1000.0, static_cast<std::size_t>(f.plan.maneuvers_size()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
