#pragma once

// The roads between towns: motorways as two one-way carriageways with exit and
// entry ramps and, around cities where several meet, a ring motorway joined
// by forks; trunk roads ending in trunk links; and primary to unclassified
// roads from town edge to town edge, some entering through a roundabout.

#include <array>
#include <cstdint>
#include <vector>

#include "city_plan.hpp"
#include "countries.hpp"
#include "link_plan.hpp"
#include "network_builder.hpp"
#include "streets.hpp"

namespace graph_synth {

struct HighwaySpacing {
  double road_km = 0.5;  // between nodes along roads between towns
  double ramp_km = 0.4;
  double ring_km = 0.5;
};

// Length of all roads between towns, each carriageway, ramp and ring counted.
double highway_length_km(const std::vector<CityPlan>& cities, const LinkLayout& layout);

// Nodes the roads between towns will add, closely estimated from the plan.
std::uint64_t estimate_highway_nodes(const std::vector<CityPlan>& cities, const LinkLayout& layout,
                                     const HighwaySpacing& spacing);

class HighwayBuilder {
 public:
  HighwayBuilder(NetworkBuilder& builder, const StreetBuilder& streets, const std::vector<CityPlan>& cities,
                 const LinkLayout& layout, HighwaySpacing spacing, std::uint64_t seed);

  // Rings first: the motorways join them.
  void build_rings();
  void build_link(std::uint32_t link);

 private:
  // Where a motorway end meets its town's ring: the diverge towards the
  // motorway and the merge from it, counter-clockwise ring then clockwise.
  struct RingJoin {
    std::uint32_t diverge_ccw = 0;
    std::uint32_t merge_ccw = 0;
    std::uint32_t diverge_cw = 0;
    std::uint32_t merge_cw = 0;
  };

  void build_ring(std::uint32_t city);
  void build_motorway(std::uint32_t link);
  void attach_motorway_end(std::uint32_t link, std::uint32_t end, std::uint32_t city, std::uint32_t far_city,
                           std::uint32_t before_end, std::uint32_t end_node, std::uint32_t start_node,
                           std::uint32_t exit_number);
  void build_trunk(std::uint32_t link);
  void build_rural_road(std::uint32_t link);
  // A roundabout in front of `city` on the road towards angle_rad; its node
  // facing the town and its node facing away.
  std::pair<std::uint32_t, std::uint32_t> build_roundabout(std::uint32_t city, double angle_rad,
                                                           const RoadStyle& style, std::uint64_t key);

  std::uint32_t gate(std::uint32_t city, double angle_rad) const;
  std::uint32_t destination_label(std::uint32_t city);
  std::uint32_t route_ref(std::uint32_t route);
  // The same ref as a destination ref, which lives in the destinations table.
  std::uint32_t route_destination_ref(std::uint32_t route);
  std::uint64_t key(std::uint32_t link, std::uint64_t part) const;

  NetworkBuilder& builder_;
  const StreetBuilder& streets_;
  const std::vector<CityPlan>& cities_;
  const LinkLayout& layout_;
  HighwaySpacing spacing_;
  std::uint64_t seed_;
  std::vector<RingJoin> ring_joins_;  // per link end: 2 * link + end
  std::vector<std::uint32_t> destination_labels_;
  std::vector<std::uint32_t> route_refs_;
  std::vector<std::uint32_t> route_destination_refs_;
};

}  // namespace graph_synth
