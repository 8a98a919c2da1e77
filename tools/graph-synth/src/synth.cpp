// generate_network: plan the towns and the roads between them, build streets
// and highways into one description, then drape it over the terrain and the
// country borders.

#include <graph_synth/synth.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include <tolvane_routing/graph_locality.hpp>

#include "city_plan.hpp"
#include "countries.hpp"
#include "highways.hpp"
#include "link_plan.hpp"
#include "network_builder.hpp"
#include "streets.hpp"
#include "terrain.hpp"

namespace graph_synth {

using keplo_support::fail;
using keplo_support::Result;
using tolvane_routing::GraphDescription;

namespace {

// Roads between towns get about this share of the nodes; the spacing of their
// nodes follows from it within kMin/kMaxRoadSpacingKm.
constexpr double kHighwayNodeShare = 0.15;
constexpr double kMaxHighwayNodeShare = 0.5;
constexpr double kMinRoadSpacingKm = 0.5;
// Pieces stay below 6553.5 m, the longest length an edge record holds inline,
// even after the shift of inner points and the bend.
constexpr double kMaxRoadSpacingKm = 4.5;

// Reports a phase's progress about fifty times, and always its start and end.
class PhaseProgress {
 public:
  PhaseProgress(const SynthProgressReporter& reporter, std::string_view phase, std::uint64_t total)
      : reporter_(reporter), phase_(phase), total_(total), step_(std::max<std::uint64_t>(1, total / 50)) {
    if (reporter_) reporter_({phase_, 0, total_});
  }
  void advance(std::uint64_t done) {
    if (reporter_ && done > 0 && done % step_ == 0 && done < total_) reporter_({phase_, done, total_});
  }
  void finish() {
    if (reporter_) reporter_({phase_, total_, total_});
  }

 private:
  const SynthProgressReporter& reporter_;
  std::string_view phase_;
  std::uint64_t total_;
  std::uint64_t step_;
};

Result<void> check_options(const SynthOptions& options) {
  if (options.target_nodes < kMinTargetNodes || options.target_nodes > kMaxTargetNodes) {
    return fail("the node count must be between {} and {}, not {}", kMinTargetNodes, kMaxTargetNodes,
                options.target_nodes);
  }
  if (!(options.extent_km >= kMinExtentKm && options.extent_km <= kMaxExtentKm)) {
    return fail("the extent must be between {} and {} km, not {}", kMinExtentKm, kMaxExtentKm,
                options.extent_km);
  }
  // A margin beyond the square for ring roads and bends.
  const double half_lat = options.extent_km * 0.6 / kKmPerDegree;
  if (!(std::abs(options.center_lat) + half_lat <= 85.0)) {
    return fail("a network of {} km around latitude {} would reach beyond 85°", options.extent_km,
                options.center_lat);
  }
  const double edge_lat = std::abs(options.center_lat) + half_lat;
  const double half_lon =
      options.extent_km * 0.6 / (kKmPerDegree * std::cos(edge_lat * tolvane_routing::kRadiansPerDegree));
  if (!(std::abs(options.center_lon) + half_lon <= 180.0)) {
    return fail("a network of {} km around longitude {} would cross the antimeridian", options.extent_km,
                options.center_lon);
  }
  return {};
}

// Main crossings in all towns, roughly: the share that gets node-triple rules follows from it.
double main_crossings(const std::vector<CityPlan>& cities) {
  double crossings = 0.0;
  for (const CityPlan& city : cities) {
    const double period = city.main_period;
    crossings += 0.6 * (2.0 * city.half_rows / period + 1.0) * (2.0 * city.half_cols / period + 1.0);
  }
  return crossings;
}

// Elevation from the terrain and the country from the borders, per node, then
// onto the edges along with what depends on the country: motorway tolls and speed.
void drape(NetworkBuilder& builder, const CountryMap& countries, const Terrain& terrain,
           const SynthProgressReporter& reporter) {
  GraphDescription& graph = builder.graph();
  const std::uint64_t node_count = graph.nodes.size();
  const std::uint64_t edge_count = graph.edges.size();
  PhaseProgress progress(reporter, kPhaseElevation, node_count + edge_count);
  std::vector<float> elevation(node_count);
  std::vector<std::uint8_t> region(node_count);
  for (std::uint32_t n = 0; n < node_count; ++n) {
    const Point p = builder.position(n);
    elevation[n] = terrain.elevation_m(p);
    region[n] = countries.region_at(p);
    progress.advance(n);
  }
  for (std::uint64_t e = 0; e < edge_count; ++e) {
    tolvane_routing::GraphEdge& edge = graph.edges[e];
    edge.elevation_m = {{elevation[edge.from], elevation[edge.to]}};
    const CountryMap::Region& country = countries.region(region[edge.from]);
    edge.country = country.file_code;
    if (edge.road_class == road::kMotorway) {
      edge.toll = country.traits->toll_motorways;
      if (edge.maxspeed_kmh == 0) edge.maxspeed_kmh = country.traits->motorway_kmh;
    }
    progress.advance(node_count + e);
  }
  progress.finish();
}

}  // namespace

Result<GraphDescription> generate_network(const SynthOptions& options,
                                          const SynthProgressReporter& reporter) {
  if (auto checked = check_options(options); !checked) return std::move(checked.error());
  const auto target = static_cast<double>(options.target_nodes);

  PhaseProgress planning(reporter, kPhaseCities, 3);
  const CountryMap countries = CountryMap::generate(options.seed, options.extent_km);
  auto planned = plan_cities(options, countries);
  if (!planned) return std::move(planned.error());
  std::vector<CityPlan> cities = std::move(*planned);
  planning.advance(1);

  // Size the roads between towns first; the towns get the rest of the nodes.
  LinkLayout layout = plan_links(cities, countries, options.seed);
  HighwaySpacing spacing;
  spacing.road_km = std::clamp(highway_length_km(cities, layout) / (kHighwayNodeShare * target),
                               kMinRoadSpacingKm, kMaxRoadSpacingKm);
  spacing.ring_km = std::min(spacing.road_km, 1.0);
  const std::uint64_t highway_nodes = estimate_highway_nodes(cities, layout, spacing);
  if (static_cast<double>(highway_nodes) > kMaxHighwayNodeShare * target) {
    return fail("{} nodes are too few for an extent of {} km: the roads between towns alone need about {}",
                options.target_nodes, options.extent_km, highway_nodes);
  }
  resize_cities(cities, target - static_cast<double>(highway_nodes));
  planning.advance(2);
  // Town sizes moved a little; plan the roads again for where the towns now end.
  layout = plan_links(cities, countries, options.seed);
  const std::uint64_t town_nodes = total_city_nodes(cities);
  const std::uint64_t road_nodes = estimate_highway_nodes(cities, layout, spacing);
  planning.finish();

  NetworkBuilder builder(LocalFrame(options.center_lat, options.center_lon), options.seed);
  // A town node has at most four street edges, a road node about two; untouched
  // reserve costs address space only.
  builder.reserve(town_nodes + road_nodes + road_nodes / 8 + 1024,
                  4 * town_nodes + (road_nodes * 9) / 4 + 16 * layout.links.size() + 1024);

  const double triple_chance = std::clamp(12.0 / std::max(1.0, main_crossings(cities)), 0.01, 0.25);
  StreetBuilder streets(builder, countries, options.seed, triple_chance);
  PhaseProgress street_progress(reporter, kPhaseStreets, cities.size());
  for (std::uint32_t c = 0; c < cities.size(); ++c) {
    streets.build(cities[c], c);
    street_progress.advance(c);
  }
  street_progress.finish();

  HighwayBuilder highways(builder, streets, cities, layout, spacing, options.seed);
  PhaseProgress highway_progress(reporter, kPhaseHighways, layout.links.size());
  highways.build_rings();
  for (std::uint32_t l = 0; l < layout.links.size(); ++l) {
    highways.build_link(l);
    highway_progress.advance(l);
  }
  highway_progress.finish();

  drape(builder, countries, Terrain(options.seed, options.extent_km), reporter);
  GraphDescription graph = std::move(builder.graph());
  tolvane_routing::order_nodes_by_locality(graph);
  return graph;
}

}  // namespace graph_synth
