#pragma once

// The streets of the towns: a grid of crossings clipped to the town's
// ellipse, main streets every few blocks, one-way residential rows, living
// streets and alleys, driveways, and no-left-turn rules at main crossings.

#include <cstdint>
#include <vector>

#include "city_plan.hpp"
#include "countries.hpp"
#include "network_builder.hpp"

namespace graph_synth {

class StreetBuilder {
 public:
  // `triple_chance`: share of main crossings that get a node-triple rule.
  StreetBuilder(NetworkBuilder& builder, const CountryMap& countries, std::uint64_t seed,
                double triple_chance);

  // Towns must be built in index order, each once.
  void build(const CityPlan& city, std::uint32_t city_index);

  // The crossing on the town's edge where a road towards `angle_rad` leaves
  // it, on a main street when one is near.
  std::uint32_t gate(const CityPlan& city, std::uint32_t city_index, double angle_rad) const;

 private:
  struct EdgeNode {
    std::uint32_t node;
    float x_km;  // from the town centre
    float y_km;
    bool main;
  };

  // A town's grid while it is being built; rows are dr = r - half_rows.
  struct Grid;

  void add_nodes(const CityPlan& city, std::uint32_t city_index, const Grid& grid);
  void add_edges(const CityPlan& city, std::uint32_t city_index, const Grid& grid);
  void add_turn_rules(std::uint32_t city_index, const Grid& grid);

  NetworkBuilder& builder_;
  const CountryMap& countries_;
  std::uint64_t seed_;
  double triple_chance_;
  std::vector<EdgeNode> edge_nodes_;
  std::vector<std::uint32_t> edge_nodes_start_{0};  // per town, into edge_nodes_
  // Per grid node of the town being built: its first edge and which of the
  // four directions (bits east, west, north, south) have an edge.
  std::vector<std::uint32_t> first_edge_;
  std::vector<std::uint8_t> directions_;
};

}  // namespace graph_synth
