// Reads an extract in two passes: turn-restriction relations first, then
// nodes and ways together (node locations are indexed as they stream past,
// and ways arrive after their nodes). Every node of a routable way becomes a
// graph node and every segment an edge, so the graph keeps the roads' true
// shape and every restriction with a via node can be written as edge pairs.

#include <graph_build/osm_import.hpp>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <osmium/area/assembler.hpp>
#include <osmium/area/multipolygon_manager.hpp>
#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/relations/manager_util.hpp>
#include <osmium/tags/tags_filter.hpp>
#include <osmium/visitor.hpp>

#include "country_areas.hpp"

#include <graph_build/osm_tags.hpp>
#include <tolvane_routing/geo.hpp>
#include <tolvane_routing/graph_locality.hpp>

namespace graph_build {
namespace {

using keplo_support::fail;
using keplo_support::Result;
using tolvane_routing::GraphDescription;
using tolvane_routing::GraphEdge;

// A missing key yields an empty view, so callers treat an absent tag and an empty one alike.
std::string_view tag(const osmium::TagList& tags, const char* key) {
  const char* value = tags.get_value_by_key(key);
  return value == nullptr ? std::string_view{} : std::string_view(value);
}

// Holds OSM ids. add_restrictions resolves them later to a way index and a graph node index.
struct Restriction {
  std::int64_t from_way;
  std::int64_t via_node;
  std::int64_t to_way;
  bool only;  // only_* forbids every other turn; no_* forbids this one
};

// Handler for the first pass, which reads relations only. It counts every relation and keeps only
// the node-via restrictions that apply to cars.
class RelationReader : public osmium::handler::Handler {
 public:
  explicit RelationReader(ImportStats& stats) : stats_(stats) {}

  void relation(const osmium::Relation& relation) {
    ++stats_.osm_relations;
    const auto& tags = relation.tags();
    if (tag(tags, "type") != "restriction") return;
    // A motorcar-specific restriction takes precedence over the general restriction tag.
    std::string_view kind = tag(tags, "restriction:motorcar");
    if (kind.empty()) kind = tag(tags, "restriction");
    if (kind.empty()) return;  // restrictions for other vehicles only
    ++stats_.restriction_relations;
    // Matches "motorcar" anywhere in the except value, for example "psv;motorcar". Such relations
    // still count in restriction_relations.
    if (tag(tags, "except").find("motorcar") != std::string_view::npos) {
      ++stats_.restrictions_skipped;
      return;
    }
    // An id of 0 means that member was not seen. With several via members, the last one decides
    // both via and via_is_node. A via that is a way is skipped.
    std::int64_t from = 0, via = 0, to = 0;
    bool via_is_node = true;
    for (const auto& member : relation.members()) {
      const std::string_view role = member.role();
      if (role == "from" && member.type() == osmium::item_type::way) from = member.ref();
      if (role == "to" && member.type() == osmium::item_type::way) to = member.ref();
      if (role == "via") {
        via_is_node = member.type() == osmium::item_type::node;
        via = member.ref();
      }
    }
    // Kinds that start with neither no_ nor only_ are skipped as well.
    if (!via_is_node || from == 0 || to == 0 || via == 0 ||
        !(kind.starts_with("no_") || kind.starts_with("only_"))) {
      ++stats_.restrictions_skipped;
      return;
    }
    restrictions.push_back({from, via, to, kind.starts_with("only_")});
  }

  std::vector<Restriction> restrictions;

 private:
  ImportStats& stats_;
};

// One record per routable way. Its nodes are the slice [first_node, first_node + node_count) of
// way_nodes, and attributes is copied into every edge the way produces.
struct WayRecord {
  std::int64_t osm_id;
  std::uint32_t first_node;  // into RoadReader::way_nodes
  std::uint32_t node_count;
  Direction direction;
  GraphEdge attributes;  // everything but from, to and length
  bool roundabout;
};

// Captured as the way streams past. located is false when the extract lacked the node; lat and lon
// are then 0.
struct WayNode {
  std::int64_t osm_id;
  double lat;
  double lon;
  bool located;
};

// Handler for the second pass. It must come after the location handler in osmium::apply, so that
// way node references already carry their locations.
class RoadReader : public osmium::handler::Handler {
 public:
  RoadReader(GraphDescription& graph, ImportStats& stats, std::uint8_t country, const ProgressReporter& progress)
      : graph_(graph), stats_(stats), country_(country), progress_(progress) {}

  // Only tagged nodes matter. Exit refs and ele values are recorded by OSM id for any node,
  // whether or not it ends up on a road.
  void node(const osmium::Node& node) {
    // Reports progress every 5,000,000 nodes. The way counter reports every 500,000 ways.
    if (++stats_.osm_nodes % 5'000'000 == 0) report();
    const auto& tags = node.tags();
    if (tags.empty()) return;
    if (tag(tags, "highway") == "motorway_junction") {
      if (const auto ref = tag(tags, "ref"); !ref.empty()) exit_refs[node.id()] = graph_.exit_refs.intern(ref);
    }
    if (const auto elevation = elevation_m_from_tag(tag(tags, "ele"))) elevations[node.id()] = *elevation;
  }

  void way(const osmium::Way& way) {
    if (++stats_.osm_ways % 500'000 == 0) report();
    const auto& tags = way.tags();
    const std::string_view highway = tag(tags, "highway");
    const auto road_class = road_class_from_highway(highway);
    // Drops highway values that have no road class, and ways too short to form a segment.
    if (!road_class || way.nodes().size() < 2) return;
    const std::string_view junction = tag(tags, "junction");
    // Ways tagged area=yes are excluded even when their highway value has a class.
    if (tag(tags, "area") == "yes") return;
    ++stats_.routable_ways;

    WayRecord record{};
    record.osm_id = way.id();
    // The offset is taken before this way's nodes are appended below.
    record.first_node = static_cast<std::uint32_t>(way_nodes.size());
    record.node_count = static_cast<std::uint32_t>(way.nodes().size());
    record.direction = direction_from_tags(highway, tag(tags, "oneway"), junction);
    record.roundabout = junction == "roundabout" || junction == "circular";
    GraphEdge& edge = record.attributes;
    edge.road_class = *road_class;
    // A missing or unparsable maxspeed is stored as 0.
    edge.maxspeed_kmh = maxspeed_kmh_from_tag(tag(tags, "maxspeed")).value_or(0);
    edge.toll = tag(tags, "toll") == "yes";
    edge.access = access_class_from_tags(tag(tags, "access"), tag(tags, "motor_vehicle"), tag(tags, "motorcar"));
    edge.country = country_;
    // Interns each string into the graph's tables. destination and destination:ref share one
    // table.
    edge.ref = graph_.refs.intern(tag(tags, "ref"));
    edge.name = graph_.names.intern(tag(tags, "name"));
    edge.destination = graph_.destinations.intern(tag(tags, "destination"));
    edge.destination_ref = graph_.destinations.intern(tag(tags, "destination:ref"));
    edge.lanes = lanes_from_tag(tag(tags, "lanes"));
    ways.push_back(record);

    for (const auto& node_ref : way.nodes()) {
      const osmium::Location location = node_ref.location();
      // Unlocated nodes store 0,0. for_each_segment_of skips any segment that touches them.
      way_nodes.push_back({node_ref.ref(), location.valid() ? location.lat_without_check() : 0.0,
                           location.valid() ? location.lon_without_check() : 0.0, location.valid()});
    }
  }

  // Read by GraphAssembler after the pass. Indexes into way_nodes come from WayRecord::first_node.
  std::vector<WayRecord> ways;
  std::vector<WayNode> way_nodes;
  // Keyed by OSM node id. GraphAssembler keeps only the ids that became graph nodes.
  std::unordered_map<std::int64_t, std::uint32_t> exit_refs;
  std::unordered_map<std::int64_t, float> elevations;

 private:
  void report() {
    if (progress_) {
      progress_(fmt::format("read {} nodes, {} ways ({} routable)", stats_.osm_nodes, stats_.osm_ways,
                            stats_.routable_ways));
    }
  }

  GraphDescription& graph_;
  ImportStats& stats_;
  std::uint8_t country_;
  // A reference, so the reporter must outlive the reader, as it does in import_osm.
  const ProgressReporter& progress_;
};

// The graph assembled from the ways: nodes in OSM id order, edges per segment.
class GraphAssembler {
 public:
  // The calls must come in this order: add_nodes, add_edges, assign_countries if needed,
  // mark_forks, add_restrictions. add_edges needs node_ids_, and add_restrictions reuses the in_
  // and out_ lists that mark_forks builds.
  GraphAssembler(GraphDescription& graph, ImportStats& stats, const RoadReader& roads)
      : graph_(graph), stats_(stats), roads_(roads) {}

  // Only endpoints of usable segments become nodes. The ids are sorted and deduplicated, so a
  // node's index is its position; for example, 42,7,42,9 becomes 7,9,42, and node 42 gets index 2.
  void add_nodes() {
    std::vector<std::int64_t> ids;
    for_each_segment([&](const WayRecord&, const WayNode& a, const WayNode& b) {
      ids.push_back(a.osm_id);
      ids.push_back(b.osm_id);
    });
    std::ranges::sort(ids);
    const auto [last, end] = std::ranges::unique(ids);
    ids.erase(last, end);
    node_ids_ = std::move(ids);
    graph_.nodes.resize(node_ids_.size());
    // A node shared by several ways is visited once per occurrence, each time writing the same
    // position.
    for (const WayNode& node : roads_.way_nodes) {
      if (!node.located) continue;
      if (const auto index = node_index(node.osm_id)) {
        graph_.nodes[*index].lat = node.lat;
        graph_.nodes[*index].lon = node.lon;
        graph_.nodes[*index].osm_id = node.osm_id;
      }
    }
    // Only exit refs on graph nodes are counted.
    for (const auto& [osm_id, label] : roads_.exit_refs) {
      if (const auto index = node_index(osm_id)) {
        graph_.nodes[*index].exit_ref = label;
        ++stats_.exit_refs;
      }
    }
  }

  // Without a country for the whole extract, each edge takes the country whose
  // boundary holds its tail node.
  void assign_countries(const CountryAreas& areas) {
    // Computed once per node, because many edges share a tail node.
    std::vector<std::uint8_t> node_country(graph_.nodes.size());
    for (std::size_t n = 0; n < graph_.nodes.size(); ++n) {
      node_country[n] = areas.country_at(graph_.nodes[n].lat, graph_.nodes[n].lon);
    }
    for (GraphEdge& edge : graph_.edges) edge.country = node_country[edge.from];
  }

  // Adds one edge per travel direction of each segment. way_index counts every way, including ways
  // that yield no segment, so it stays equal to the way's index in roads_.ways, which
  // add_restrictions relies on.
  void add_edges() {
    std::uint32_t way_index = 0;
    for (const WayRecord& way : roads_.ways) {
      for_each_segment_of(way, [&](const WayNode& a, const WayNode& b) {
        // Dereferencing is sound because add_nodes took every endpoint that for_each_segment_of
        // visits.
        const std::uint32_t from = *node_index(a.osm_id);
        const std::uint32_t to = *node_index(b.osm_id);
        GraphEdge edge = way.attributes;
        edge.length_m = tolvane_routing::great_circle_distance_m(a.lat, a.lon, b.lat, b.lon);
        const auto from_elevation = roads_.elevations.find(a.osm_id);
        const auto to_elevation = roads_.elevations.find(b.osm_id);
        // Set only when both ends carry an ele tag. The pair is ordered tail then head.
        if (from_elevation != roads_.elevations.end() && to_elevation != roads_.elevations.end()) {
          edge.elevation_m = {{from_elevation->second, to_elevation->second}};
        }
        if (way.direction != Direction::backward) add_edge(edge, from, to, way_index);
        if (way.direction != Direction::forward) {
          // The forward copy has already been added, so swapping here keeps the first elevation at
          // the reverse edge's tail.
          if (edge.elevation_m) std::swap(edge.elevation_m->first, edge.elevation_m->second);
          add_edge(edge, to, from, way_index);
        }
        // junction_kind 1 marks a roundabout node. Such nodes are counted once after all ways are
        // processed.
        if (way.roundabout) {
          graph_.nodes[from].junction_kind = 1;
          graph_.nodes[to].junction_kind = 1;
        }
      });
      ++way_index;
    }
    for (const auto& node : graph_.nodes) stats_.roundabout_nodes += node.junction_kind == 1 ? 1 : 0;
  }

  // Roundabout nodes are skipped. For example, a node reached by a one-way motorway edge from A
  // that leaves to both B and C gets onward = 2 and is marked 4. An edge back to A on a two-way
  // road is not counted.
  void mark_forks() {
    // A fork: a motorway or trunk node where the road divides into two or more
    // ways onward that do not lead back where the traffic came from.
    build_adjacency();
    for (std::uint32_t node = 0; node < graph_.nodes.size(); ++node) {
      if (graph_.nodes[node].junction_kind != 0) continue;
      std::vector<std::uint32_t> sources;
      for (const std::uint32_t e : in_[node]) {
        if (is_major(graph_.edges[e])) sources.push_back(graph_.edges[e].from);
      }
      if (sources.empty()) continue;
      std::uint32_t onward = 0;
      for (const std::uint32_t e : out_[node]) {
        const GraphEdge& edge = graph_.edges[e];
        if (is_major(edge) && std::ranges::find(sources, edge.to) == sources.end()) ++onward;
      }
      if (onward >= 2) {
        graph_.nodes[node].junction_kind = 4;
        ++stats_.fork_nodes;
      }
    }
  }

  // Uses the in_ and out_ lists built by mark_forks, and edge_way_ to tell which way each edge
  // came from.
  void add_restrictions(const std::vector<Restriction>& restrictions) {
    std::unordered_map<std::int64_t, std::uint32_t> way_index;
    // emplace keeps the first index when an OSM way id appears more than once.
    for (std::uint32_t i = 0; i < roads_.ways.size(); ++i) way_index.emplace(roads_.ways[i].osm_id, i);
    const auto find_way = [&](std::int64_t osm_id) -> std::optional<std::uint32_t> {
      const auto found = way_index.find(osm_id);
      if (found == way_index.end()) return std::nullopt;
      return found->second;
    };
    for (const Restriction& restriction : restrictions) {
      const auto via = node_index(restriction.via_node);
      const auto from_way = find_way(restriction.from_way);
      const auto to_way = find_way(restriction.to_way);
      if (!via || !from_way || !to_way) {
        ++stats_.restrictions_skipped;
        continue;
      }
      std::size_t written = 0;
      for (const std::uint32_t in : in_[*via]) {
        if (edge_way_[in] != *from_way) continue;
        for (const std::uint32_t out : out_[*via]) {
          // For no_, the pair is written when the out edge belongs to to_way. For only_, every out
          // edge not on to_way is written, including the turn back onto from_way.
          if ((edge_way_[out] == *to_way) != restriction.only) {
            graph_.restriction_pairs.push_back({in, out});
            ++written;
          }
        }
      }
      // An only_* turn that is the sole way on forbids nothing and is still honoured.
      if (written > 0 || restriction.only) {
        ++stats_.restrictions_used;
      } else {
        ++stats_.restrictions_skipped;
      }
    }
    // Overlapping restrictions can produce the same pair, so duplicates are removed after sorting.
    std::ranges::sort(graph_.restriction_pairs);
    const auto [last, end] = std::ranges::unique(graph_.restriction_pairs);
    graph_.restriction_pairs.erase(last, end);
  }

 private:
  // Road class codes up to 3 count as major.
  static bool is_major(const GraphEdge& edge) { return edge.road_class <= 3; }

  // Binary search on the sorted ids. It returns nothing for an id that is not a graph node.
  std::optional<std::uint32_t> node_index(std::int64_t osm_id) const {
    const auto found = std::ranges::lower_bound(node_ids_, osm_id);
    if (found == node_ids_.end() || *found != osm_id) return std::nullopt;
    return static_cast<std::uint32_t>(found - node_ids_.begin());
  }

  template <typename Visit>
  void for_each_segment_of(const WayRecord& way, const Visit& visit) const {
    for (std::uint32_t i = 0; i + 1 < way.node_count; ++i) {
      const WayNode& a = roads_.way_nodes[way.first_node + i];
      const WayNode& b = roads_.way_nodes[way.first_node + i + 1];
      // A node missing from the extract cuts the way; a repeated node is no segment.
      if (a.located && b.located && a.osm_id != b.osm_id) visit(a, b);
    }
  }

  template <typename Visit>
  void for_each_segment(const Visit& visit) const {
    for (const WayRecord& way : roads_.ways) {
      for_each_segment_of(way, [&](const WayNode& a, const WayNode& b) { visit(way, a, b); });
    }
  }

  // edge_way_ grows in step with graph_.edges, so an edge index also indexes edge_way_.
  void add_edge(GraphEdge edge, std::uint32_t from, std::uint32_t to, std::uint32_t way) {
    edge.from = from;
    edge.to = to;
    graph_.edges.push_back(edge);
    edge_way_.push_back(way);
  }

  // Lists outgoing and incoming edge indices per node, in edge order.
  void build_adjacency() {
    out_.assign(graph_.nodes.size(), {});
    in_.assign(graph_.nodes.size(), {});
    for (std::uint32_t e = 0; e < graph_.edges.size(); ++e) {
      out_[graph_.edges[e].from].push_back(e);
      in_[graph_.edges[e].to].push_back(e);
    }
  }

  GraphDescription& graph_;
  ImportStats& stats_;
  const RoadReader& roads_;
  std::vector<std::int64_t> node_ids_;
  std::vector<std::uint32_t> edge_way_;
  std::vector<std::vector<std::uint32_t>> out_;
  std::vector<std::vector<std::uint32_t>> in_;
};

}  // namespace

// Validates the country code, reads the relations, then reads nodes and ways together while
// assembling boundary areas, then builds nodes, edges, countries, forks and restriction pairs.
// Without a country, boundary relations are read in an extra pass through the file.
Result<ImportResult> import_osm(const std::filesystem::path& input, const ImportOptions& options,
                                const ProgressReporter& progress) {
  std::uint8_t country = 0;
  if (!options.country.empty()) {
    country = tolvane_routing::country_file_code(options.country);
    // country_file_code returns 0 for a code it does not know.
    if (country == 0) return fail("unknown country code \"{}\" (expected an upper-case code such as AT)", options.country);
  }
  if (!std::filesystem::is_regular_file(input)) {
    return fail("{} is not a readable file", input.string());
  }

  ImportResult result;
  try {
    RelationReader relations(result.stats);
    {
      osmium::io::Reader reader(input.string(), osmium::osm_entity_bits::relation);
      osmium::apply(reader, relations);
      reader.close();
    }
    if (progress) progress(fmt::format("read {} relations ({} turn restrictions)", result.stats.osm_relations,
                                       result.stats.restriction_relations));

    // National boundaries are only assembled when no country is given for the whole extract.
    osmium::TagsFilter boundaries(false);
    // With a country given, the filter matches nothing, and prepare_for_lookup readies the manager
    // without a read, so its handler can still join the pass below.
    if (country == 0) boundaries.add_rule(true, "boundary", "administrative");
    osmium::area::MultipolygonManager<osmium::area::Assembler> boundary_manager({}, boundaries);
    if (country == 0) {
      osmium::relations::read_relations(osmium::io::File(input.string()), boundary_manager);
    } else {
      boundary_manager.prepare_for_lookup();
    }
    CountryAreas countries;

    using LocationIndex = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
    // Holds every node location of the extract in memory, so ways can be resolved as they stream
    // past.
    LocationIndex index;
    osmium::handler::NodeLocationsForWays<LocationIndex> locations(index);
    // A way referencing a node absent from the extract gets an invalid location instead of an
    // exception. RoadReader records it as unlocated.
    locations.ignore_errors();
    RoadReader roads(result.graph, result.stats, country, progress);
    {
      osmium::io::Reader reader(input.string(), osmium::osm_entity_bits::node | osmium::osm_entity_bits::way);
      // The location handler comes first so RoadReader sees located way nodes. Completed boundary
      // areas are handed to countries as they are built.
      osmium::apply(reader, locations, roads, boundary_manager.handler([&](osmium::memory::Buffer&& areas) {
                      osmium::apply(areas, countries);
                    }));
      reader.close();
    }
    if (progress) progress(fmt::format("read {} nodes, {} ways ({} routable)", result.stats.osm_nodes,
                                       result.stats.osm_ways, result.stats.routable_ways));

    GraphAssembler assembler(result.graph, result.stats, roads);
    assembler.add_nodes();
    assembler.add_edges();
    // Replaces the country 0 that RoadReader gave every edge.
    if (country == 0) {
      assembler.assign_countries(countries);
      result.stats.country_boundaries = countries.size();
    }
    assembler.mark_forks();
    assembler.add_restrictions(relations.restrictions);
  } catch (const std::exception& error) {
    return fail("{}", error.what()).context("read OpenStreetMap data from {}", input.string());
  }
  // Raised when no way gave a segment with two located, distinct nodes.
  if (result.graph.nodes.empty()) {
    return fail("{} holds no roads a car can drive on", input.string());
  }
  tolvane_routing::order_nodes_by_locality(result.graph);
  return result;
}

}  // namespace graph_build
