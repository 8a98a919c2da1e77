/*
 * Prices macro edges for a routing profile, finds a cluster path with A* over the overlay's macro
 * adjacency, and snaps graph nodes or positions to skeleton, routable or local nodes.
 * CandidatePricer settles a profile's cost column and avoided toll countries once, and
 * macro_dijkstra calls it for every link it relaxes, while candidate_routing_cost builds a fresh
 * one per call. Each snapping helper asks graph.find_nearest with a node predicate and returns the
 * node of the first hit, widening the radius between tries.
 */
#include <spine_overlay/macro_search.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include <tolvane_routing/geo.hpp>

namespace spine_overlay {

using tolvane_routing::CarProfile;
using tolvane_routing::EvProfile;
using tolvane_routing::MappedGraph;

namespace {

// Both the unusable price and the initial best cost: relaxation needs a strictly smaller g, so an
// edge priced at this never reaches a cluster that is still unreached.
constexpr double kUnreached = std::numeric_limits<double>::max();

// Sets bit b for each country marked avoided whose code has a bit number b; codes without a bit
// number add nothing.
std::uint64_t avoided_country_bits(const tolvane_routing::TollAvoidance& avoid) {
  std::uint64_t bits = 0;
  for (const auto& [code, avoided] : avoid) {
    if (const auto bit = tolvane_routing::country_code_to_bit(code); bit && avoided) bits |= std::uint64_t{1} << *bit;
  }
  return bits;
}

}  // namespace

namespace {

// candidate_routing_cost for one profile, with what the profile decides
// (the cost column, the avoided countries) worked out once rather than for
// every macro edge a search relaxes.
class CandidatePricer {
 public:
  CandidatePricer(const tolvane_routing::RoutingProfile& profile, const SpineOverlay& overlay)
      : overlay_(overlay),
        avoided_(avoided_country_bits(
            std::visit([](const auto& p) -> const auto& { return p.toll_avoid_countries(); }, profile))) {
    // Car profiles read distance or time; every other profile keeps the cost_ev default set on the
    // column_ field.
    if (const auto* car = std::get_if<CarProfile>(&profile)) {
      column_ = car->shortest ? &OverlayCandidate::cost_car_distance : &OverlayCandidate::cost_car_time;
    }
  }

  double operator()(std::uint32_t candidate) const {
    if (candidate >= overlay_.candidate_count()) return kUnreached;
    const OverlayCandidate& macro_edge = overlay_.candidate(candidate);
    // One shared country bit is enough to bar the macro edge.
    if ((avoided_ & macro_edge.country_mask) != 0) return kUnreached;
    const float cost = macro_edge.*column_;
    // A negative or undefined cost can only come from a damaged file; it would
    // let the macro search go round a loop forever, so such an edge is not used.
    if (!(cost >= 0.0f)) return kUnreached;
    return cost;
  }

 private:
  const SpineOverlay& overlay_;
  std::uint64_t avoided_;
  float OverlayCandidate::*column_ = &OverlayCandidate::cost_ev;
};

}  // namespace

double candidate_routing_cost(const tolvane_routing::RoutingProfile& profile, const SpineOverlay& overlay,
                              std::uint32_t candidate) {
  return CandidatePricer(profile, overlay)(candidate);
}

std::optional<MacroPath> macro_dijkstra(const SpineOverlay& overlay, const MappedGraph& /*graph*/,
                                        const tolvane_routing::RoutingProfile& profile, std::uint32_t from,
                                        std::uint32_t to) {
  // Answered before the range check, as a one-cluster path with no hops.
  if (from == to) return MacroPath{{from}, {}};
  const std::uint32_t clusters = overlay.cluster_count();
  if (from >= clusters || to >= clusters) return std::nullopt;

  double scale = 1.0;
  // Dividing metres by the top speed turns the distance estimate into the least possible seconds,
  // matching the time column; other profiles compare metres directly.
  if (const auto* car = std::get_if<CarProfile>(&profile); car != nullptr && !car->shortest) {
    scale = 1.0 / car->max_speed_ms();  // metres into seconds
  }
  const auto [goal_lat, goal_lon] = overlay.cluster_center(to);
  const auto h = [&](std::uint32_t cluster) {
    const auto [lat, lon] = overlay.cluster_center(cluster);
    const double estimate = scale * tolvane_routing::great_circle_distance_m(lat, lon, goal_lat, goal_lon);
    return std::isfinite(estimate) ? estimate : 0.0;
  };

  std::vector<double> best(clusters, kUnreached);
  std::vector<std::uint32_t> predecessor(clusters, kNoCluster);
  std::vector<std::uint32_t> via(clusters, kNoCluster);
  struct Entry {
    double f;
    double g;
    std::uint32_t cluster;
  };
  // Greater-than comparison makes the priority queue pop the smallest f first.
  const auto order = [](const Entry& a, const Entry& b) { return a.f > b.f; };
  std::priority_queue<Entry, std::vector<Entry>, decltype(order)> queue(order);
  const CandidatePricer price(profile, overlay);
  best[from] = 0.0;
  queue.push({h(from), 0.0, from});
  while (!queue.empty()) {
    const Entry current = queue.top();
    queue.pop();
    // Lazy deletion: an entry pushed before its cluster got a cheaper g is stale and skipped.
    if (current.g > best[current.cluster]) continue;
    // Stops as soon as the goal is popped; best[to] then holds its final cost.
    if (current.cluster == to) break;
    // Open has dropped every link to a cluster or candidate the overlay does not have.
    for (const MacroLink& link : overlay.macro_adjacency(current.cluster)) {
      const double g = current.g + price(link.candidate);
      if (best[link.neighbour] > g) {
        best[link.neighbour] = g;
        predecessor[link.neighbour] = current.cluster;
        via[link.neighbour] = link.candidate;
        queue.push({g + h(link.neighbour), g, link.neighbour});
      }
    }
  }
  if (best[to] == kUnreached) return std::nullopt;

  MacroPath path{{to}, {}};
  for (std::uint32_t cluster = to; cluster != from;) {
    const std::uint32_t previous = predecessor[cluster];
    // Either a broken predecessor chain, or a chain longer than the cluster count that can only be
    // going round, ends the search with no path instead of looping.
    if (previous == kNoCluster || path.clusters.size() > clusters) return std::nullopt;
    path.candidates.push_back(via[cluster]);
    path.clusters.push_back(previous);
    cluster = previous;
  }
  std::ranges::reverse(path.clusters);
  std::ranges::reverse(path.candidates);
  return path;
}

std::optional<std::uint32_t> nearest_skeleton_node(const MappedGraph& graph, const SpineOverlay& overlay,
                                                   std::uint32_t node) {
  const auto [lat, lon] = graph.node_lat_lon(node);
  const auto on_skeleton = [&](std::uint32_t n) { return overlay.is_skeleton_node(n); };
  // The first radius that finds any skeleton node wins, so the answer is the nearest within that
  // ring, and nothing beyond 150 km is tried.
  for (const double radius : {5000.0, 15000.0, 50000.0, 150000.0}) {
    if (const auto found = graph.find_nearest(lat, lon, radius, on_skeleton)) return found->node;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> snap_global_routable(const MappedGraph& graph, double lat, double lon,
                                                  double radius_m) {
  const auto found =
      graph.find_nearest(lat, lon, radius_m, [&](std::uint32_t n) { return graph.is_routable_snap_node(n); });
  if (!found) return std::nullopt;
  return found->node;
}

bool is_local_node(const MappedGraph& graph, std::uint32_t node) { return graph.is_local_charger_node(node); }

std::optional<std::uint32_t> snap_charger_local(const MappedGraph& graph, double lat, double lon,
                                                double max_radius_m) {
  const auto local = [&](std::uint32_t n) { return is_local_node(graph, n); };
  // Holds the last radius searched, so a cap below a rung is searched once: with max 400, the
  // tries are 150, 300, then 400, and then the search gives up.
  double previous = 0.0;
  for (const double ladder : {150.0, 300.0, 600.0, 1000.0, 1500.0, 2500.0, 5000.0}) {
    const double radius = std::min(ladder, max_radius_m);
    if (radius <= previous) continue;
    if (const auto found = graph.find_nearest(lat, lon, radius, local)) return found->node;
    previous = radius;
    if (radius >= max_radius_m) return std::nullopt;
  }
  // Only reached when the cap exceeds 5000 m, giving one last search at the full radius.
  if (max_radius_m > previous) {
    if (const auto found = graph.find_nearest(lat, lon, max_radius_m, local)) return found->node;
  }
  return std::nullopt;
}

}  // namespace spine_overlay
