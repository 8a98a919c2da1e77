#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <keplo_router/charger_power.hpp>
#include <keplo_router/charger_projection.hpp>
#include <limits>
#include <numbers>
#include <spine_overlay/macro_search.hpp>
#include <tolvane_routing/geo.hpp>

namespace keplo_router {
namespace {

constexpr double kMetresPerDegree = 111000.0;
// Path nodes per box of the early distance filter.
constexpr std::size_t kRunLength = 64;

// The path as the projection measures it.
struct PathGeometry {
  std::vector<double> lat;
  std::vector<double> lon;
  std::vector<double> cumulative_m;
  // Inside a run of flagged edges: both the edge in and the edge out are flagged.
  std::vector<bool> inner;
  double min_lat = std::numeric_limits<double>::infinity();
  double max_lat = -std::numeric_limits<double>::infinity();
  double min_lon = std::numeric_limits<double>::infinity();
  double max_lon = -std::numeric_limits<double>::infinity();

  // Runs of kRunLength consecutive path nodes and their boxes.
  struct RunBox {
    double min_lat, max_lat, min_lon, max_lon;
    // The smallest cosine of a latitude in the box.
    double min_cos_lat;
  };
  std::vector<RunBox> runs;

  std::size_t size() const { return lat.size(); }
  double distance_to_m(std::size_t i, double charger_lat, double charger_lon) const {
    return tolvane_routing::great_circle_distance_m(charger_lat, charger_lon, lat[i], lon[i]);
  }
};

PathGeometry measure_path(const tolvane_routing::MappedGraph& graph, std::span<const std::uint32_t> path) {
  PathGeometry geometry;
  const std::size_t n = path.size();
  geometry.lat.resize(n);
  geometry.lon.resize(n);
  geometry.cumulative_m.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [lat, lon] = graph.node_lat_lon(path[i]);
    geometry.lat[i] = lat;
    geometry.lon[i] = lon;
    if (i > 0) {
      geometry.cumulative_m[i] =
          geometry.cumulative_m[i - 1] +
          tolvane_routing::great_circle_distance_m(geometry.lat[i - 1], geometry.lon[i - 1], lat, lon);
    }
    geometry.min_lat = std::min(geometry.min_lat, geometry.lat[i]);
    geometry.max_lat = std::max(geometry.max_lat, geometry.lat[i]);
    geometry.min_lon = std::min(geometry.min_lon, geometry.lon[i]);
    geometry.max_lon = std::max(geometry.max_lon, geometry.lon[i]);
  }
  std::vector<bool> hop_flagged(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto edge = graph.first_edge_between(path[i], path[i + 1]);
    hop_flagged[i] = edge && graph.edge(*edge).flag_bit1;
  }
  geometry.inner.assign(n, false);
  for (std::size_t j = 0; j + 2 < n; ++j) geometry.inner[j + 1] = hop_flagged[j] && hop_flagged[j + 1];

  for (std::size_t begin = 0; begin < n; begin += kRunLength) {
    const auto first = static_cast<std::ptrdiff_t>(begin);
    const auto last = static_cast<std::ptrdiff_t>(std::min(n, begin + kRunLength));
    const auto [min_lat, max_lat] =
        std::minmax_element(geometry.lat.begin() + first, geometry.lat.begin() + last);
    const auto [min_lon, max_lon] =
        std::minmax_element(geometry.lon.begin() + first, geometry.lon.begin() + last);
    // The cosine is concave over [-90°, 90°]: its least value in the box is at one of its edges.
    const double min_cos = std::min(std::cos(*min_lat * tolvane_routing::kRadiansPerDegree),
                                    std::cos(*max_lat * tolvane_routing::kRadiansPerDegree));
    geometry.runs.push_back({*min_lat, *max_lat, *min_lon, *max_lon, std::max(min_cos, 0.0)});
  }
  return geometry;
}

// A lower bound of the great-circle distance from a place to every point of
// a box, without trigonometry: from the haversine form, with sin x ≥ 2x/π on
// [0, π/2] and asin y ≥ y. It is at most about 0.64 of the true distance, so
// rounding in either computation cannot turn it into an overestimate. Only
// the latitudes count where the longitudes lie more than half the globe apart.
double distance_lower_bound_m(const PathGeometry::RunBox& box, double lat, double lon, double cos_lat) {
  const double dlat_deg = std::max({box.min_lat - lat, lat - box.max_lat, 0.0});
  const double dlon_deg = std::max({box.min_lon - lon, lon - box.max_lon, 0.0});
  const double farthest_lon_deg = std::max(std::abs(lon - box.min_lon), std::abs(lon - box.max_lon));
  const double dlat = dlat_deg * tolvane_routing::kRadiansPerDegree / std::numbers::pi;
  const double dlon =
      farthest_lon_deg <= 180.0 ? dlon_deg * tolvane_routing::kRadiansPerDegree / std::numbers::pi : 0.0;
  const double a = dlat * dlat + std::max(cos_lat, 0.0) * box.min_cos_lat * dlon * dlon;
  return tolvane_routing::kEarthDiameterM * std::sqrt(a);
}

// Whether no path node can lie within `corridor_m` of the place. A place whose
// coordinates are not numbers is never ruled out here.
bool beyond_corridor(const PathGeometry& geometry, double lat, double lon, double corridor_m) {
  const double cos_lat = std::cos(lat * tolvane_routing::kRadiansPerDegree);
  return std::ranges::all_of(geometry.runs, [&](const PathGeometry::RunBox& box) {
    return distance_lower_bound_m(box, lat, lon, cos_lat) > corridor_m;
  });
}

struct Attachment {
  std::size_t index;
  double distance_m;
};

// The best of every stride-th path node: the first of the nearest.
Attachment nearest_sample(const PathGeometry& geometry, std::size_t stride, double lat, double lon) {
  Attachment best{0, geometry.distance_to_m(0, lat, lon)};
  for (std::size_t i = stride; i < geometry.size(); i += stride) {
    const double d = geometry.distance_to_m(i, lat, lon);
    if (d < best.distance_m) best = {i, d};
  }
  return best;
}

// The same sample, measuring only in runs of the path whose box may hold a
// node nearer than the best so far: every sample of a run farther away could
// not have replaced it, so the first of the nearest is found all the same.
Attachment nearest_sample_by_runs(const PathGeometry& geometry, std::size_t stride, double lat, double lon) {
  const double cos_lat = std::cos(lat * tolvane_routing::kRadiansPerDegree);
  Attachment best{0, geometry.distance_to_m(0, lat, lon)};
  for (std::size_t run = 0; run < geometry.runs.size(); ++run) {
    if (distance_lower_bound_m(geometry.runs[run], lat, lon, cos_lat) > best.distance_m) continue;
    const std::size_t run_begin = run * kRunLength;
    const std::size_t run_end = std::min(geometry.size(), run_begin + kRunLength);
    // The first multiple of the stride in the run, past node 0, which is measured already.
    const std::size_t first = std::max<std::size_t>((run_begin + stride - 1) / stride * stride, stride);
    for (std::size_t i = first; i < run_end; i += stride) {
      const double d = geometry.distance_to_m(i, lat, lon);
      if (d < best.distance_m) best = {i, d};
    }
  }
  return best;
}

// The path node nearest to the charger: the best sample, then refined among
// the nodes around it.
Attachment nearest_path_node(const PathGeometry& geometry, std::size_t stride, double lat, double lon,
                             bool by_runs) {
  Attachment best = by_runs ? nearest_sample_by_runs(geometry, stride, lat, lon)
                            : nearest_sample(geometry, stride, lat, lon);
  const std::size_t coarse = best.index;
  const std::size_t begin = coarse > stride ? coarse - stride : 0;
  const std::size_t end = std::min(geometry.size(), coarse + stride + 1);
  for (std::size_t i = begin; i < end; ++i) {
    const double d = geometry.distance_to_m(i, lat, lon);
    if (d < best.distance_m) best = {i, d};
  }
  return best;
}

// The nearest path node within `window` of `around` that is not inner.
std::optional<Attachment> nearest_outer_node(const PathGeometry& geometry, std::size_t around,
                                             std::size_t window, double lat, double lon) {
  const std::size_t begin = around > window ? around - window : 0;
  const std::size_t end = std::min(geometry.size(), around + window + 1);
  std::optional<Attachment> best;
  for (std::size_t i = begin; i < end; ++i) {
    if (geometry.inner[i]) continue;
    const double d = geometry.distance_to_m(i, lat, lon);
    if (!best || d < best->distance_m) best = Attachment{i, d};
  }
  return best;
}

// Of two stations close together, the one with more power, else the one
// nearer to the route; the kept one on a tie.
bool replaces(const RouteStation& candidate, const RouteStation& kept) {
  if (candidate.station_plug_power_kw != kept.station_plug_power_kw) {
    return candidate.station_plug_power_kw > kept.station_plug_power_kw;
  }
  return candidate.offset_m < kept.offset_m;
}

}  // namespace

ProjectionSampling projection_sampling(std::size_t node_count, double path_length_m) {
  // fmax, so that a length that is not a number counts as one chunk.
  const double chunks = std::trunc(std::fmax(path_length_m / 500.0, 1.0));
  const std::size_t stride =
      chunks > static_cast<double>(node_count) ? 0 : node_count / static_cast<std::size_t>(chunks);
  ProjectionSampling sampling;
  sampling.stride = std::clamp<std::size_t>(stride, 1, 50);
  sampling.window = std::max<std::size_t>(4 * sampling.stride, 20);
  return sampling;
}

std::string station_label_of(const routing_store::ChargerRecord& charger) {
  if (charger.operator_name) return *charger.operator_name;
  if (charger.network) return *charger.network;
  return fmt::format("Station #{}", charger.id);
}

namespace {

std::vector<RouteStation> project(const tolvane_routing::MappedGraph& graph,
                                  std::span<const std::uint32_t> path,
                                  std::span<const routing_store::ChargerRecord> chargers,
                                  const std::vector<std::string>& vehicle_plugs,
                                  std::optional<float> power_limit_kw, double corridor_width_m, bool fast) {
  if (path.size() < 2 || chargers.empty()) return {};
  // Only the router's paths come here, but a node the graph lacks must not be read.
  if (std::ranges::any_of(path, [&](std::uint32_t node) { return node >= graph.node_count(); })) return {};

  const PathGeometry geometry = measure_path(graph, path);
  const auto [stride, window] = projection_sampling(geometry.size(), geometry.cumulative_m.back());
  const double margin_deg = corridor_width_m / kMetresPerDegree;

  std::vector<RouteStation> stations;
  for (const routing_store::ChargerRecord& charger : chargers) {
    if (charger.lat < geometry.min_lat - margin_deg || charger.lat > geometry.max_lat + margin_deg ||
        charger.lon < geometry.min_lon - margin_deg || charger.lon > geometry.max_lon + margin_deg) {
      continue;
    }
    if (!vehicle_plugs.empty() && !charger_has_compatible_plug(charger, vehicle_plugs)) continue;
    // The fast form rules out at once a charger that no path node lies within the corridor of,
    // and skips, in the nearest-node search, stretches of path too far away to matter.
    if (fast && beyond_corridor(geometry, charger.lat, charger.lon, corridor_width_m)) continue;

    Attachment attachment = nearest_path_node(geometry, stride, charger.lat, charger.lon, fast);
    if (attachment.distance_m > corridor_width_m) continue;
    if (geometry.inner[attachment.index]) {
      const auto outer = nearest_outer_node(geometry, attachment.index, window, charger.lat, charger.lon);
      if (!outer || outer->distance_m > corridor_width_m) continue;
      attachment = *outer;
    }

    auto power = charger_effective_kw_and_display(charger, vehicle_plugs, power_limit_kw);
    if (!power) continue;
    const auto snapped =
        spine_overlay::snap_charger_local(graph, charger.lat, charger.lon, kStationSnapRadiusM);
    if (!snapped) continue;

    stations.push_back(RouteStation{.station_label = station_label_of(charger),
                                    .station_plug_display = std::move(power->second),
                                    .node = *snapped,
                                    .distance_along_m = geometry.cumulative_m[attachment.index],
                                    .latitude = charger.lat,
                                    .longitude = charger.lon,
                                    .station_id = charger.id,
                                    .station_plug_power_kw = power->first,
                                    .offset_m = attachment.distance_m,
                                    .is_user_requested = false});
  }

  // A total order, so that a distance that is not a number cannot upset the sort.
  std::ranges::stable_sort(stations, [](const RouteStation& a, const RouteStation& b) {
    return std::strong_order(a.distance_along_m, b.distance_along_m) < 0;
  });

  std::vector<RouteStation> kept;
  for (RouteStation& station : stations) {
    if (!kept.empty() && station.distance_along_m - kept.back().distance_along_m < kStationThinningM) {
      if (replaces(station, kept.back())) kept.back() = std::move(station);
    } else {
      kept.push_back(std::move(station));
    }
  }
  return kept;
}

}  // namespace

std::vector<RouteStation> project_chargers_onto_route(const tolvane_routing::MappedGraph& graph,
                                                      std::span<const std::uint32_t> path,
                                                      std::span<const routing_store::ChargerRecord> chargers,
                                                      const std::vector<std::string>& vehicle_plugs,
                                                      std::optional<float> power_limit_kw,
                                                      double corridor_width_m) {
  return project(graph, path, chargers, vehicle_plugs, power_limit_kw, corridor_width_m, true);
}

std::vector<RouteStation> project_chargers_onto_route_reference(
    const tolvane_routing::MappedGraph& graph, std::span<const std::uint32_t> path,
    std::span<const routing_store::ChargerRecord> chargers, const std::vector<std::string>& vehicle_plugs,
    std::optional<float> power_limit_kw, double corridor_width_m) {
  return project(graph, path, chargers, vehicle_plugs, power_limit_kw, corridor_width_m, false);
}

}  // namespace keplo_router
