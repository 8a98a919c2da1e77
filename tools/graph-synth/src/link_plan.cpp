/*
 * Decides which towns are joined by which class of road, then chains the links into numbered
 * routes. plan_links runs one LinkPlanner::plan, which fills the candidates for each class in
 * turn, from motorway down: a Euclidean spanning tree plus near neighbours, with the pairs that
 * come out too short pushed down to the next class. The shared joined_ set gives each pair of
 * towns one link only, in the first class that took it. After all links exist, chain_routes
 * numbers routes and exits, and add_rings continues the motorway numbering for ring roads, so the
 * two must run in that order.
 */
#include "link_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "random.hpp"
#include "road_classes.hpp"

namespace graph_synth {

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

// Puts the smaller index first, so a pair found from either town compares equal in sort, unique
// and joined_.
Pair ordered(std::uint32_t a, std::uint32_t b) { return a < b ? Pair{a, b} : Pair{b, a}; }

// Euclidean minimum spanning tree of the first n towns (Prim, quadratic: n is
// at most a few tens of thousands and this runs once).
std::vector<Pair> spanning_tree(const std::vector<CityPlan>& cities, std::uint32_t n) {
  std::vector<Pair> tree;
  // With fewer than two towns there is no edge; otherwise the tree has exactly n - 1 pairs.
  if (n < 2) return tree;
  std::vector<double> best(n, std::numeric_limits<double>::infinity());
  std::vector<std::uint32_t> parent(n, 0);
  std::vector<std::uint8_t> done(n, 0);
  std::uint32_t current = 0;
  done[0] = 1;
  for (std::uint32_t step = 1; step < n; ++step) {
    std::uint32_t next = 0;
    double next_distance = std::numeric_limits<double>::infinity();
    for (std::uint32_t j = 0; j < n; ++j) {
      if (done[j]) continue;
      const double d = distance_km(cities[current].centre, cities[j].centre);
      if (d < best[j]) {
        best[j] = d;
        parent[j] = current;
      }
      if (best[j] < next_distance) {
        next_distance = best[j];
        next = j;
      }
    }
    done[next] = 1;
    tree.push_back(ordered(parent[next], next));
    current = next;
  }
  return tree;
}

// The k nearest of the first n towns to each of them, nearest first, found
// through buckets of about one town each.
std::vector<std::vector<std::uint32_t>> nearest_towns(const std::vector<CityPlan>& cities, std::uint32_t n,
                                                      std::uint32_t k) {
  std::vector<std::vector<std::uint32_t>> result(n);
  if (n < 2) return result;
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = min_x;
  double max_x = -min_x;
  double max_y = -min_x;
  for (std::uint32_t i = 0; i < n; ++i) {
    min_x = std::min(min_x, cities[i].centre.x_km);
    max_x = std::max(max_x, cities[i].centre.x_km);
    min_y = std::min(min_y, cities[i].centre.y_km);
    max_y = std::max(max_y, cities[i].centre.y_km);
  }
  // The floor of 1 km keeps the cell size above zero when all towns share one point.
  const double span = std::max({max_x - min_x, max_y - min_y, 1.0});
  // About one town per bucket: n = 10 gives a 4 × 4 grid.
  const auto side = static_cast<std::int64_t>(std::max(1.0, std::ceil(std::sqrt(static_cast<double>(n)))));
  // The small extra width, together with the clamp in cell_of, keeps the towns at the maximum
  // coordinate inside the last row and column.
  const double cell = span / static_cast<double>(side) * 1.0001;
  const auto cell_of = [&](Point p) {
    return std::pair<std::int64_t, std::int64_t>{
        std::min(side - 1, static_cast<std::int64_t>((p.y_km - min_y) / cell)),
        std::min(side - 1, static_cast<std::int64_t>((p.x_km - min_x) / cell))};
  };
  std::vector<std::vector<std::uint32_t>> buckets(static_cast<std::size_t>(side * side));
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto [r, c] = cell_of(cities[i].centre);
    buckets[static_cast<std::size_t>(r * side + c)].push_back(i);
  }
  std::vector<std::pair<double, std::uint32_t>> found;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Point p = cities[i].centre;
    const auto [r0, c0] = cell_of(p);
    found.clear();
    // Visits the cells at Chebyshev distance `ring` from the town's own cell. Reaching ring ==
    // side covers the whole grid, so a town is never missed.
    for (std::int64_t ring = 0; ring <= side; ++ring) {
      for (std::int64_t r = r0 - ring; r <= r0 + ring; ++r) {
        for (std::int64_t c = c0 - ring; c <= c0 + ring; ++c) {
          if (std::max(std::abs(r - r0), std::abs(c - c0)) != ring) continue;
          if (r < 0 || c < 0 || r >= side || c >= side) continue;
          for (const std::uint32_t j : buckets[static_cast<std::size_t>(r * side + c)]) {
            if (j != i) found.emplace_back(distance_km(p, cities[j].centre), j);
          }
        }
      }
      // Whatever lies beyond this ring is at least ring * cell away.
      if (found.size() >= k) {
        std::ranges::sort(found);
        // A town in a cell not yet visited lies at least ring * cell away, so once the k-th
        // nearest found is that close, nothing beyond can beat it.
        if (found[k - 1].first <= static_cast<double>(ring) * cell) break;
      }
    }
    std::ranges::sort(found);
    // Gives fewer than k towns only when fewer than k other towns exist.
    for (std::size_t m = 0; m < std::min<std::size_t>(k, found.size()); ++m)
      result[i].push_back(found[m].second);
  }
  return result;
}

class LinkPlanner {
 public:
  // Per-town vectors are sized up front because the degree counts and ring routes are indexed by
  // town.
  LinkPlanner(const std::vector<CityPlan>& cities, const CountryMap& countries, std::uint64_t seed)
      : cities_(cities), countries_(countries), seed_(seed) {
    layout_.motorway_degree.assign(cities.size(), 0);
    layout_.ring_route.assign(cities.size(), kNoRoute);
  }

  LinkLayout plan() {
    const auto count = static_cast<std::uint32_t>(cities_.size());
    const double n = static_cast<double>(count);
    // About 8% of the towns get motorways, and at least 3. For 100 towns that is 8 motorway towns
    // and 25 trunk towns. For 20 towns the 8% rounds to 2 and is raised to 3, and trunk towns
    // become max(5, 3 + 3) = 6.
    const std::uint32_t motorway_towns =
        std::clamp(static_cast<std::uint32_t>(std::lround(n * 0.08)), 3u, count);
    const std::uint32_t trunk_towns = std::clamp(
        std::max(static_cast<std::uint32_t>(std::lround(n * 0.25)), motorway_towns + 3), 3u, count);

    // Motorways: a tree over the largest cities plus each one's two nearest.
    std::vector<Pair> motorway = spanning_tree(cities_, motorway_towns);
    add_nearest(motorway, motorway_towns, 2, 10.0);
    // joined_ is still empty here, so this only sorts and removes duplicates.
    normalise(motorway);
    std::vector<Pair> trunk;
    // Degrees are counted over all candidates first, because a town with two or more motorways
    // ends them at its ring, and that changes the length checked next.
    count_motorway_degrees(motorway);
    std::vector<Pair> kept;
    for (const Pair& p : motorway) {
      // Motorways that would be shorter than 3 km between their ends become trunk candidates
      // instead.
      if (motorway_length_km(p) >= kMinMotorwayKm) {
        kept.push_back(p);
      } else {
        trunk.push_back(p);
      }
    }
    // Towns that lost a motorway may lose their ring, which only brings the
    // remaining motorway ends closer: the kept ones stay long enough.
    count_motorway_degrees(kept);
    for (const Pair& p : kept) add_link(p, road::kMotorway);

    // The demoted motorway pairs join the trunk candidates. normalise then drops any pair already
    // built as a motorway.
    add_nearest(trunk, trunk_towns, 2, 3.0);
    normalise(trunk);
    // Starting from the tree over all towns means every town gets at least one link of some class.
    // Tree pairs already joined by a faster road are removed by normalise below.
    std::vector<Pair> other = spanning_tree(cities_, count);
    for (const Pair& p : trunk) {
      if (trunk_length_km(p) >= kMinTrunkKm) {
        add_link(p, road::kTrunk);
      } else {
        other.push_back(p);
      }
    }
    add_nearest(other, count, 3, 2.2);
    normalise(other);
    // The town's index in the list decides whether it counts as large: the first trunk_towns are
    // large.
    for (const Pair& p : other) {
      const bool a_large = p.first < trunk_towns;
      const bool b_large = p.second < trunk_towns;
      // The larger the towns, the more important the road between them.
      const double u = hash_unit({seed_, salt(Salt::links), p.first, p.second});
      // Both towns large gives primary. One large gives primary below 0.6, else secondary. Neither
      // large gives secondary below 0.4, tertiary below 0.8, else unclassified. For example, u =
      // 0.5 between two small towns gives tertiary.
      std::uint8_t road_class = road::kPrimary;
      if (a_large != b_large) {
        road_class = u < 0.6 ? road::kPrimary : road::kSecondary;
      } else if (!a_large) {
        road_class = u < 0.4 ? road::kSecondary : u < 0.8 ? road::kTertiary : road::kUnclassified;
      }
      add_link(p, road_class);
    }

    chain_routes();
    add_rings();
    place_roundabouts();
    // layout_ is moved out, so plan is meant to run once per planner.
    return std::move(layout_);
  }

 private:
  // Each of the first n towns to its k nearest among them, unless the link
  // would be longer than `stretch` times the distance to its nearest.
  void add_nearest(std::vector<Pair>& pairs, std::uint32_t n, std::uint32_t k, double stretch) const {
    // The stretch is measured against each town's own nearest. With the nearest at 4 km and
    // stretch 2.2, a second neighbour is kept only within 8.8 km. Both i→j and j→i may be added,
    // and normalise removes the duplicate.
    const auto nearest = nearest_towns(cities_, n, k);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (nearest[i].empty()) continue;
      const double closest = distance_km(cities_[i].centre, cities_[nearest[i][0]].centre);
      for (const std::uint32_t j : nearest[i]) {
        if (distance_km(cities_[i].centre, cities_[j].centre) <= stretch * closest)
          pairs.push_back(ordered(i, j));
      }
    }
  }

  // Sorted, without duplicates and without pairs a faster road already joins.
  void normalise(std::vector<Pair>& pairs) const {
    // unique only removes adjacent duplicates, so the sort must come first.
    std::ranges::sort(pairs);
    const auto [first, last] = std::ranges::unique(pairs);
    pairs.erase(first, last);
    std::erase_if(pairs, [&](const Pair& p) { return joined_.contains(p); });
  }

  void count_motorway_degrees(const std::vector<Pair>& motorways) {
    // Reset first so the count can be rerun on the kept motorways alone.
    std::ranges::fill(layout_.motorway_degree, 0u);
    for (const auto& [a, b] : motorways) {
      ++layout_.motorway_degree[a];
      ++layout_.motorway_degree[b];
    }
  }

  // The length between the two motorway ends, not between the centres. For example, 20 km between
  // centres, a ring end at 4.2 km and a plain end at 2 + 1 km leave 12.8 km. Town b's side faces
  // back along angle + π.
  double motorway_length_km(const Pair& p) const {
    const CityPlan& a = cities_[p.first];
    const CityPlan& b = cities_[p.second];
    const double angle = angle_of(a.centre, b.centre);
    return distance_km(a.centre, b.centre) -
           motorway_end_radius_km(a, layout_.motorway_degree[p.first], angle) -
           motorway_end_radius_km(b, layout_.motorway_degree[p.second], angle + std::numbers::pi);
  }

  // For centres 5 km apart with radii of 1.5 km and 1.2 km, the result is 5 - 2.7 - 1.6 = 0.7 km.
  // That is under kMinTrunkKm, so the pair drops to the lower classes.
  double trunk_length_km(const Pair& p) const {
    const CityPlan& a = cities_[p.first];
    const CityPlan& b = cities_[p.second];
    const double angle = angle_of(a.centre, b.centre);
    return distance_km(a.centre, b.centre) - a.radius_towards_km(angle) -
           b.radius_towards_km(angle + std::numbers::pi) - 2.0 * kTrunkEndGapKm;
  }

  void add_link(const Pair& p, std::uint8_t road_class) {
    // Recording the pair makes every later normalise skip it, so a slower class never duplicates
    // it.
    joined_.insert(p);
    layout_.links.push_back({.a = p.first, .b = p.second, .road_class = road_class});
  }

  // Follows the straightest unassigned link of the same class from `city`,
  // arriving with heading `heading`, for as long as one turns by less than 70°.
  void extend(std::uint32_t route, std::uint32_t city, double heading, std::uint8_t road_class,
              std::vector<std::pair<std::uint32_t, bool>>& steps) {
    // Ends because each pass takes a link that had no route, and every link can be taken only
    // once.
    for (;;) {
      std::uint32_t best = kNoRoute;
      double best_turn = 70.0 * std::numbers::pi / 180.0;
      for (const std::uint32_t l : incident_[city]) {
        const LinkPlan& link = layout_.links[l];
        if (link.route != kNoRoute || link.road_class != road_class) continue;
        const std::uint32_t other = link.a == city ? link.b : link.a;
        const double turn =
            std::abs(wrap_angle(angle_of(cities_[city].centre, cities_[other].centre) - heading));
        if (turn < best_turn) {
          best_turn = turn;
          best = l;
        }
      }
      if (best == kNoRoute) return;
      LinkPlan& link = layout_.links[best];
      link.route = route;
      // `forward` records that the walk left through the link's a end, which tells the caller
      // whether a and b must be swapped.
      const bool forward = link.a == city;
      steps.emplace_back(best, forward);
      const std::uint32_t other = forward ? link.b : link.a;
      heading = angle_of(cities_[city].centre, cities_[other].centre);
      city = other;
    }
  }

  void chain_routes() {
    incident_.assign(cities_.size(), {});
    for (std::uint32_t l = 0; l < layout_.links.size(); ++l) {
      incident_[layout_.links[l].a].push_back(l);
      incident_[layout_.links[l].b].push_back(l);
    }
    // Trunk and primary roads share one number range, as they share prefixes.
    std::uint32_t motorway_number = 0;
    std::uint32_t main_number = 0;
    std::uint32_t secondary_number = 0;
    std::vector<std::pair<std::uint32_t, bool>> ahead;
    std::vector<std::pair<std::uint32_t, bool>> behind;
    for (std::uint32_t l = 0; l < layout_.links.size(); ++l) {
      LinkPlan& start = layout_.links[l];
      // Links already taken by an earlier route are skipped, as are classes ranked after
      // road::kTertiary, which keep kNoRoute.
      if (start.route != kNoRoute || start.road_class > road::kTertiary) continue;
      const auto route = static_cast<std::uint32_t>(layout_.routes.size());
      start.route = route;
      const std::uint8_t road_class = start.road_class;
      ahead.clear();
      behind.clear();
      const double heading = angle_of(cities_[start.a].centre, cities_[start.b].centre);
      extend(route, start.b, heading, road_class, ahead);
      extend(route, start.a, heading + std::numbers::pi, road_class, behind);

      // Route order: the links behind (reversed), the start link, the links ahead.
      std::vector<std::pair<std::uint32_t, bool>> order;
      // The behind walk ran away from the start, so it is reversed and each direction flipped so
      // that every link runs the same way as the start link.
      for (auto it = behind.rbegin(); it != behind.rend(); ++it) order.emplace_back(it->first, !it->second);
      order.emplace_back(l, true);
      order.insert(order.end(), ahead.begin(), ahead.end());
      for (std::uint32_t position = 0; position < order.size(); ++position) {
        LinkPlan& link = layout_.links[order[position].first];
        // After the swap, a comes before b along the route.
        if (!order[position].second) std::swap(link.a, link.b);
        // Neighbouring links share the exit number at their common town. A route of three links
        // gets exits 1–2, 2–3 and 3–4.
        link.exit_at_a = position + 1;
        link.exit_at_b = position + 2;
      }

      // The country of the route's first town sets the prefix for the whole route.
      const CountryTraits& traits =
          *countries_.region(cities_[layout_.links[order.front().first].a].region).traits;
      std::string_view prefix;
      std::uint32_t number = 0;
      // Tertiary routes match no branch, so they get no number and an empty ref.
      if (road_class == road::kMotorway) {
        prefix = traits.motorway_prefix;
        number = ++motorway_number;
      } else if (road_class == road::kTrunk || road_class == road::kPrimary) {
        prefix = road_class == road::kTrunk ? traits.trunk_prefix : traits.primary_prefix;
        number = ++main_number;
      } else if (road_class == road::kSecondary) {
        prefix = traits.secondary_prefix;
        number = ++secondary_number;
      }
      // A number is used up even when the prefix is empty and no ref is written.
      layout_.routes.push_back(
          {road_class, prefix.empty() ? std::string() : fmt::format("{}{}", prefix, number)});
    }
    // Ring numbers continue after the last motorway number, so chain_routes must run before
    // add_rings.
    motorway_numbers_ = motorway_number;
  }

  void add_rings() {
    std::uint32_t number = motorway_numbers_;
    for (std::uint32_t c = 0; c < cities_.size(); ++c) {
      // motorway_degree here holds the counts of the kept motorways only, the second count in
      // plan.
      if (layout_.motorway_degree[c] < 2) continue;
      const std::string_view prefix = countries_.region(cities_[c].region).traits->motorway_prefix;
      layout_.ring_route[c] = static_cast<std::uint32_t>(layout_.routes.size());
      // With 5 motorway routes, the first ring is numbered 6.
      ++number;
      layout_.routes.push_back(
          {road::kMotorway, prefix.empty() ? std::string() : fmt::format("{}{}", prefix, number)});
    }
  }

  void place_roundabouts() {
    for (std::uint32_t l = 0; l < layout_.links.size(); ++l) {
      LinkPlan& link = layout_.links[l];
      // Classes ranked before road::kPrimary get no roundabouts.
      if (link.road_class < road::kPrimary) continue;
      const double chance = link.road_class <= road::kSecondary ? 0.15 : 0.08;
      // Each end is drawn from its own hash, keyed by link index and end, so the result does not
      // depend on the order of the loop.
      link.roundabout_at_a = hash_unit({seed_, salt(Salt::roundabout), l, 0}) < chance;
      link.roundabout_at_b = hash_unit({seed_, salt(Salt::roundabout), l, 1}) < chance;
    }
  }

  const std::vector<CityPlan>& cities_;
  const CountryMap& countries_;
  std::uint64_t seed_;
  LinkLayout layout_;
  // Pairs already given a link of some class, in ordered form.
  std::set<Pair> joined_;
  // Links per town. Filled by chain_routes and read by extend.
  std::vector<std::vector<std::uint32_t>> incident_;
  std::uint32_t motorway_numbers_ = 0;
};

}  // namespace

double ring_radius_km(const CityPlan& city) { return city.max_radius_km() + kRingGapKm; }

double motorway_end_radius_km(const CityPlan& city, std::uint32_t motorway_degree, double angle_rad) {
  // A town with a ring ends every motorway at the ring radius, whatever the direction; otherwise
  // the end lies 1 km beyond the edge towards the other town.
  return motorway_degree >= 2 ? ring_radius_km(city) : city.radius_towards_km(angle_rad) + kMotorwayEndGapKm;
}

LinkLayout plan_links(const std::vector<CityPlan>& cities, const CountryMap& countries, std::uint64_t seed) {
  return LinkPlanner(cities, countries, seed).plan();
}

}  // namespace graph_synth
