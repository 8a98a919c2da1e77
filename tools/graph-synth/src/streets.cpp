/*
 * Lays one town's streets into the NetworkBuilder. The town is a rotated, jittered grid of
 * crossings whose rows may differ in width, with a class, a name and possibly a one-way direction
 * per line, short driveways off hashed crossings, and a few turn restrictions where main streets
 * cross. build fills a Grid, then calls add_nodes, add_edges and add_turn_rules in that order.
 * Crossings take consecutive node ids from first_node in row-major order, followed by two nodes
 * per driveway. add_edges records for each crossing its first edge and the directions it leaves
 * in, and add_turn_rules finds edges from those records. Edge nodes collected per town let gate
 * choose where outside roads join.
 */
#include "streets.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "names.hpp"
#include "random.hpp"

namespace graph_synth {

namespace {

// One bit per direction, in the same order add_edges appends a crossing's edges; add_turn_rules
// relies on this to locate an edge by counting the lower bits present.
constexpr std::uint8_t kEast = 1;
constexpr std::uint8_t kWest = 2;
constexpr std::uint8_t kNorth = 4;
constexpr std::uint8_t kSouth = 8;

constexpr std::uint64_t kRowAxis = 0;
constexpr std::uint64_t kColumnAxis = 1;

enum class OneWay : std::uint8_t { no, east, west };

// Class of a whole row or column dd lines from the centre line.
std::uint8_t line_class(std::int64_t dd, std::uint32_t period, std::uint32_t town_nodes) {
  const std::int64_t d = dd < 0 ? -dd : dd;
  // The distance is counted both ways from the centre line. With period 4 in a town of 5000
  // crossings, d = 0 and d = 8 are secondary, d = 4 is tertiary and d = 3 is residential. The
  // centre line becomes primary only from 8000 crossings; below that it falls through to the
  // period tests.
  if (d == 0 && town_nodes >= 8000) return road::kPrimary;
  if (d % (2 * period) == 0 && town_nodes >= 3000) return road::kSecondary;
  if (d % period == 0) return road::kTertiary;
  return road::kResidential;
}

std::uint8_t main_lanes(std::uint8_t road_class) { return road_class == road::kPrimary ? 4 : 2; }

// Negative offsets wrap to large unsigned values, which still give distinct hash keys.
std::uint64_t u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }

}  // namespace

// In the unrotated frame, row r grows northward. Each row holds columns lo(r) to hi(r), centred on
// column half_cols, and its crossings are numbered one after another. local is therefore a
// row-major index within the town, and node adds the town's first node id to it.
struct StreetBuilder::Grid {
  std::int64_t half_rows = 0;
  std::int64_t half_cols = 0;
  std::uint32_t first_node = 0;
  std::uint32_t grid_nodes = 0;
  std::vector<std::int64_t> half_width;  // per row
  std::vector<std::uint32_t> row_first;  // index within the town of the row's first crossing
  std::vector<std::uint8_t> row_class;
  std::vector<std::uint8_t> col_class;
  std::vector<OneWay> row_one_way;
  std::vector<std::uint32_t> row_name;
  std::vector<std::uint32_t> col_name;
  std::uint8_t residential_kmh = 30;

  std::int64_t rows() const { return 2 * half_rows + 1; }
  std::int64_t cols() const { return 2 * half_cols + 1; }
  std::int64_t lo(std::int64_t r) const { return half_cols - half_width[static_cast<std::size_t>(r)]; }
  std::int64_t hi(std::int64_t r) const { return half_cols + half_width[static_cast<std::size_t>(r)]; }
  bool covers(std::int64_t r, std::int64_t c) const {
    return r >= 0 && r < rows() && c >= lo(r) && c <= hi(r);
  }
  std::uint32_t local(std::int64_t r, std::int64_t c) const {
    return row_first[static_cast<std::size_t>(r)] + static_cast<std::uint32_t>(c - lo(r));
  }
  std::uint32_t node(std::int64_t r, std::int64_t c) const { return first_node + local(r, c); }
  bool main_row(std::int64_t r) const { return row_class[static_cast<std::size_t>(r)] != road::kResidential; }
  bool main_col(std::int64_t c) const { return col_class[static_cast<std::size_t>(c)] != road::kResidential; }
  // Both vertical neighbours exist: the crossing is inside the town, not on its edge.
  bool interior(std::int64_t r, std::int64_t c) const { return covers(r - 1, c) && covers(r + 1, c); }
};

StreetBuilder::StreetBuilder(NetworkBuilder& builder, const CountryMap& countries, std::uint64_t seed,
                             double triple_chance)
    : builder_(builder), countries_(countries), seed_(seed), triple_chance_(triple_chance) {}

void StreetBuilder::build(const CityPlan& city, std::uint32_t city_index) {
  Grid grid;
  grid.half_rows = city.half_rows;
  grid.half_cols = city.half_cols;
  grid.first_node = builder_.node_count();
  grid.grid_nodes = city.grid_nodes;
  const auto rows = static_cast<std::size_t>(grid.rows());
  const auto cols = static_cast<std::size_t>(grid.cols());
  grid.half_width.resize(rows);
  grid.row_first.resize(rows);
  // Prefix sums of the row widths: half widths 1, 2 and 1 give rows of 3, 5 and 3 crossings
  // starting at 0, 3 and 8, with 11 in all. city.grid_nodes is expected to equal this total, since
  // the driveway nodes and first_edge_ are placed and sized by it.
  std::uint32_t running = 0;
  for (std::int64_t r = 0; r < grid.rows(); ++r) {
    const auto i = static_cast<std::size_t>(r);
    grid.half_width[i] = city.row_half_width(r - grid.half_rows);
    grid.row_first[i] = running;
    running += static_cast<std::uint32_t>(2 * grid.half_width[i] + 1);
  }

  const Language language = countries_.region(city.region).traits->language;
  const std::uint64_t town_key = hash_key({seed_, city_index});
  tolvane_routing::LabelTable& names = builder_.graph().names;
  // Only the centre line of a main class draws from the main-street list. The key holds the axis
  // and the signed distance, so a row and a column at the same distance get separate names.
  const auto line_name = [&](std::uint64_t axis, std::int64_t d, std::uint8_t road_class) {
    return names.intern(street_name(language, hash_key({town_key, axis, u64(d)}),
                                    d == 0 && road_class != road::kResidential));
  };
  grid.row_class.resize(rows);
  grid.row_one_way.resize(rows);
  grid.row_name.resize(rows);
  for (std::int64_t r = 0; r < grid.rows(); ++r) {
    const auto i = static_cast<std::size_t>(r);
    const std::int64_t dr = r - grid.half_rows;
    grid.row_class[i] = line_class(dr, city.main_period, city.grid_nodes);
    grid.row_name[i] = line_name(kRowAxis, dr, grid.row_class[i]);
    // Only residential rows in towns of at least 150 crossings can be one-way, with a 30% chance
    // each. The direction alternates with the parity of dr; since -1 % 2 is -1 in C++, dr = -1
    // goes west, like dr = 1.
    const bool one_way = grid.row_class[i] == road::kResidential && city.grid_nodes >= 150 &&
                         hash_unit({town_key, salt(Salt::street_line), u64(r)}) < 0.3;
    grid.row_one_way[i] = !one_way ? OneWay::no : (dr % 2 == 0 ? OneWay::east : OneWay::west);
  }
  grid.col_class.resize(cols);
  grid.col_name.resize(cols);
  for (std::int64_t c = 0; c < grid.cols(); ++c) {
    const auto i = static_cast<std::size_t>(c);
    grid.col_class[i] = line_class(c - grid.half_cols, city.main_period, city.grid_nodes);
    grid.col_name[i] = line_name(kColumnAxis, c - grid.half_cols, grid.col_class[i]);
  }
  // The same salt without a row index gives one town-wide draw: 60% of towns set side streets to
  // 30 km/h, the rest to 50.
  grid.residential_kmh = hash_unit({town_key, salt(Salt::street_line)}) < 0.6 ? 30 : 50;

  add_nodes(city, city_index, grid);
  add_edges(city, city_index, grid);
  add_turn_rules(city_index, grid);
}

void StreetBuilder::add_nodes(const CityPlan& city, std::uint32_t city_index, const Grid& grid) {
  const std::uint64_t town_key = hash_key({seed_, city_index});
  const double block = city.block_km;
  for (std::int64_t r = 0; r < grid.rows(); ++r) {
    const bool main_row = grid.main_row(r);
    for (std::int64_t c = grid.lo(r); c <= grid.hi(r); ++c) {
      // Main streets run nearly straight; side streets wander a little.
      const std::uint64_t h = hash_key({town_key, salt(Salt::street_jitter), u64(r), u64(c)});
      // Two values come from one hash, h and mix64(h). The x jitter follows whether the column is
      // main and the y jitter whether the row is, so a main line stays within ±4% of a block
      // across its own direction.
      const double jitter_x = (grid.main_col(c) ? 0.04 : 0.16) * block * (unit_from_hash(h) * 2.0 - 1.0);
      const double jitter_y = (main_row ? 0.04 : 0.16) * block * (unit_from_hash(mix64(h)) * 2.0 - 1.0);
      const Point local{static_cast<double>(c - grid.half_cols) * block + jitter_x,
                        static_cast<double>(r - grid.half_rows) * block + jitter_y};
      const Point offset = rotate(local, city.rotation_rad);
      const std::uint32_t node = builder_.add_node(city.centre + offset);
      // Crossings at a row's ends, or missing a neighbour above or below, are kept with their
      // offset from the centre and whether a main street passes, for gate to choose from.
      const bool on_edge = c == grid.lo(r) || c == grid.hi(r) || !grid.interior(r, c);
      if (on_edge) {
        edge_nodes_.push_back({node, static_cast<float>(offset.x_km), static_cast<float>(offset.y_km),
                               main_row || grid.main_col(c)});
      }
    }
  }
  // Closes this town's range in edge_nodes_. gate reads entries city_index and city_index + 1 as
  // its bounds, so towns are expected to be built in index order.
  edge_nodes_start_.push_back(static_cast<std::uint32_t>(edge_nodes_.size()));

  // Driveways: two nodes reaching into the block beside their crossing.
  for (std::uint32_t k = 0; k < city.spur_count; ++k) {
    const std::uint64_t h = hash_key({town_key, salt(Salt::spur), k});
    // The crossing is the hash modulo the crossing count, and add_edges recomputes the same hash
    // to find it again. Bits 40 and 41 pick the block quadrant, and the near node is added before
    // the far one.
    const std::uint32_t root = grid.first_node + static_cast<std::uint32_t>(h % grid.grid_nodes);
    const Point base = builder_.position(root);
    const double sx = (h >> 40) & 1u ? 1.0 : -1.0;
    const double sy = (h >> 41) & 1u ? 1.0 : -1.0;
    builder_.add_node(base + rotate({0.28 * block * sx, 0.32 * block * sy}, city.rotation_rad));
    builder_.add_node(base + rotate({0.5 * block * sx, 0.42 * block * sy}, city.rotation_rad));
  }
}

void StreetBuilder::add_edges(const CityPlan& city, std::uint32_t city_index, const Grid& grid) {
  const std::uint64_t town_key = hash_key({seed_, city_index});
  first_edge_.assign(grid.grid_nodes, 0);
  directions_.assign(grid.grid_nodes, 0);

  // The driveways in the order of their crossings, so every edge is added
  // while its tail node is the current one.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spurs;  // (crossing within the town, spur)
  spurs.reserve(city.spur_count);
  for (std::uint32_t k = 0; k < city.spur_count; ++k) {
    spurs.emplace_back(
        static_cast<std::uint32_t>(hash_key({town_key, salt(Salt::spur), k}) % grid.grid_nodes), k);
  }
  // Sorting by crossing, then by driveway number, lets the main loop append a crossing's driveway
  // edges right after its street edges, so edges come out ordered by tail node.
  std::ranges::sort(spurs);
  const std::uint32_t spur_base = grid.first_node + grid.grid_nodes;
  const auto spur_style = [&](std::uint32_t k) {
    const double u = hash_unit({town_key, salt(Salt::spur), k, 1});
    // With u = 0.55 the driveway is private; below 0.4 it is open, and from 0.7 it is closed.
    return RoadStyle{.road_class = road::kService,
                     .maxspeed_kmh = 20,
                     .access = u < 0.4   ? road::kAccessOpen
                               : u < 0.7 ? road::kAccessPrivate
                                         : road::kAccessNo};
  };

  const auto main_style = [&](std::uint8_t road_class, std::uint32_t name) {
    return RoadStyle{
        .road_class = road_class, .maxspeed_kmh = 50, .lanes = main_lanes(road_class), .name = name};
  };
  // A side-street segment: mostly residential, some living streets and
  // alleys, a few only for residents or deliveries. Both directions share it.
  const auto side_style = [&](std::uint64_t axis, std::int64_t r, std::int64_t c, std::uint32_t name,
                              bool one_way) {
    const std::uint64_t h = hash_key({town_key, salt(Salt::street_segment), axis, u64(r), u64(c)});
    const double u = unit_from_hash(h);
    RoadStyle style{.road_class = road::kResidential,
                    .maxspeed_kmh = grid.residential_kmh,
                    .lanes = static_cast<std::uint8_t>(one_way ? 1 : 0),
                    .name = name};
    if (u < 0.04) {
      style.road_class = road::kLivingStreet;
      style.maxspeed_kmh = 10;
    } else if (u < 0.07) {
      style.road_class = road::kService;
      style.maxspeed_kmh = 20;
    }
    const double v = unit_from_hash(mix64(h));
    // About 1.2% of segments get access code 1, 2 or 3, chosen from the top hash bits.
    if (v < 0.012) style.access = static_cast<std::uint8_t>(road::kAccessDestination + (h >> 60) % 3);
    return style;
  };
  const auto row_style = [&](std::int64_t r, std::int64_t c, bool one_way) {
    const auto i = static_cast<std::size_t>(r);
    return grid.main_row(r) ? main_style(grid.row_class[i], grid.row_name[i])
                            : side_style(kRowAxis, r, c, grid.row_name[i], one_way);
  };
  const auto col_style = [&](std::int64_t r, std::int64_t c) {
    const auto i = static_cast<std::size_t>(c);
    return grid.main_col(c) ? main_style(grid.col_class[i], grid.col_name[i])
                            : side_style(kColumnAxis, r, c, grid.col_name[i], false);
  };
  // Segment (r, c)-(r, c + 1) of a one-way row is one-way only between
  // crossings inside the town. The two-way columns and the two-way segments
  // along the town's edge then connect everything both ways, whatever the rows do.
  const auto row_segment_one_way = [&](std::int64_t r, std::int64_t c) {
    return grid.row_one_way[static_cast<std::size_t>(r)] != OneWay::no && grid.interior(r, c) &&
           grid.interior(r, c + 1);
  };

  std::size_t next_spur = 0;
  for (std::int64_t r = 0; r < grid.rows(); ++r) {
    const OneWay one_way = grid.row_one_way[static_cast<std::size_t>(r)];
    for (std::int64_t c = grid.lo(r); c <= grid.hi(r); ++c) {
      const std::uint32_t local = grid.local(r, c);
      const std::uint32_t node = grid.first_node + local;
      // Every edge leaving this crossing is appended from here on: east, west, north, south, then
      // its driveways. Crossings are visited in local order.
      first_edge_[local] = builder_.edge_count();
      std::uint8_t directions = 0;
      if (c < grid.hi(r)) {
        const bool segment_one_way = row_segment_one_way(r, c);
        // A one-way segment keeps only the edge in the row's direction. The row neighbours are
        // node ± 1 because a row's crossings are numbered consecutively.
        if (!segment_one_way || one_way == OneWay::east) {
          builder_.add_edge(node, node + 1, row_style(r, c, segment_one_way));
          directions |= kEast;
        }
      }
      if (c > grid.lo(r)) {
        const bool segment_one_way = row_segment_one_way(r, c - 1);
        if (!segment_one_way || one_way == OneWay::west) {
          // This is keyed by the segment's west end, like the eastward edge, so both directions
          // share one style; the southward edge does the same with r − 1.
          builder_.add_edge(node, node - 1, row_style(r, c - 1, segment_one_way));
          directions |= kWest;
        }
      }
      if (grid.covers(r + 1, c)) {
        builder_.add_edge(node, grid.node(r + 1, c), col_style(r, c));
        directions |= kNorth;
      }
      if (grid.covers(r - 1, c)) {
        builder_.add_edge(node, grid.node(r - 1, c), col_style(r - 1, c));
        directions |= kSouth;
      }
      directions_[local] = directions;
      for (; next_spur < spurs.size() && spurs[next_spur].first == local; ++next_spur) {
        const std::uint32_t k = spurs[next_spur].second;
        // The driveway's near node is at spur_base + kNodesPerSpur × k, following the order in
        // which add_nodes appended the driveways.
        builder_.add_edge(node, spur_base + kNodesPerSpur * k, spur_style(k));
      }
    }
  }
  // The driveway nodes follow all crossings, so their edges come last: near to crossing, then near
  // to far and back.
  for (std::uint32_t k = 0; k < city.spur_count; ++k) {
    const std::uint32_t root =
        grid.first_node +
        static_cast<std::uint32_t>(hash_key({town_key, salt(Salt::spur), k}) % grid.grid_nodes);
    const std::uint32_t near = spur_base + kNodesPerSpur * k;
    const RoadStyle style = spur_style(k);
    builder_.add_edge(near, root, style);
    builder_.add_edge(near, near + 1, style);
    builder_.add_edge(near + 1, near, style);
  }
}

void StreetBuilder::add_turn_rules(std::uint32_t city_index, const Grid& grid) {
  const std::uint64_t town_key = hash_key({seed_, city_index});
  tolvane_routing::GraphDescription& graph = builder_.graph();
  // The edge leaving crossing `local` in `direction`, if there is one.
  const auto edge_towards = [&](std::uint32_t local, std::uint8_t direction) -> std::optional<std::uint32_t> {
    const std::uint8_t present = directions_[local];
    if ((present & direction) == 0) return std::nullopt;
    // A crossing's edges follow the bit order, so the wanted edge is offset by the number of
    // present directions below it. With west, north and south present, north is first_edge_ + 1.
    const auto before =
        static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(present & (direction - 1u))));
    return first_edge_[local] + before;
  };
  // Only crossings of a main row and a main column qualify, away from the grid border and with
  // neighbours both above and below.
  for (std::int64_t r = 1; r + 1 < grid.rows(); ++r) {
    if (!grid.main_row(r)) continue;
    for (std::int64_t c = grid.lo(r) + 1; c < grid.hi(r); ++c) {
      if (!grid.main_col(c) || !grid.interior(r, c)) continue;
      const double u = hash_unit({town_key, salt(Salt::crossing), u64(r), u64(c)});
      const std::uint32_t here = grid.local(r, c);
      // u below 0.25 gives an edge pair, and the next triple_chance of the range gives an OSM-id
      // triple; otherwise there is no rule. With triple_chance 0.1, u = 0.3 gives a triple and u =
      // 0.4 gives none.
      if (u < 0.25) {
        // No left turn for traffic heading north: from the crossing to the
        // south into the street to the west.
        const auto from = edge_towards(grid.local(r - 1, c), kNorth);
        const auto to = edge_towards(here, kWest);
        if (from && to) graph.restriction_pairs.push_back({*from, *to});
      } else if (u < 0.25 + triple_chance_) {
        // The same rule for traffic heading east, by OSM node ids.
        graph.restriction_triples.push_back({graph.nodes[grid.node(r, c - 1)].osm_id,
                                             graph.nodes[grid.first_node + here].osm_id,
                                             graph.nodes[grid.node(r + 1, c)].osm_id});
      }
    }
  }
}

std::uint32_t StreetBuilder::gate(const CityPlan& city, std::uint32_t city_index, double angle_rad) const {
  const double ux = std::cos(angle_rad);
  const double uy = std::sin(angle_rad);
  const double radius = city.max_radius_km();
  // Each of this town's edge nodes is scored by its offset projected on the direction, divided by
  // the town's radius, with 0.1 taken off side streets. At a radius of 2 km, a main node 1.6 km
  // out (0.8) beats a side node 1.75 km out (0.775), and ties keep the earlier node.
  std::uint32_t best = edge_nodes_[edge_nodes_start_[city_index]].node;
  double best_score = -1e300;
  for (std::uint32_t i = edge_nodes_start_[city_index]; i < edge_nodes_start_[city_index + 1]; ++i) {
    const EdgeNode& candidate = edge_nodes_[i];
    const double score = (candidate.x_km * ux + candidate.y_km * uy) / radius - (candidate.main ? 0.0 : 0.1);
    if (score > best_score) {
      best_score = score;
      best = candidate.node;
    }
  }
  return best;
}

}  // namespace graph_synth
