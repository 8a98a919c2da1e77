#pragma once

// Routino, the general-purpose open router from Debian's packages, as a
// baseline for the route search: its database is prepared from the same
// extract by its `planetsplitter` command, loaded in this process through its
// library (routino.h), and asked for the shortest motor-car route between the
// same points. Only the route calculation is timed; the points are placed on
// Routino's network (Routino_FindWaypoint) beforehand.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <keplo_support/error.hpp>

namespace route_bench {

struct RoutinoQuery {
  double start_lat = 0.0;
  double start_lon = 0.0;
  double end_lat = 0.0;
  double end_lon = 0.0;
};

struct RoutinoFigures {
  std::size_t queries = 0;
  // Start or end with no road near enough for Routino to place a waypoint.
  std::size_t no_waypoint = 0;
  std::size_t no_route = 0;
  double prepare_s = 0.0;
  // Of the queries that found a route, in query order.
  std::vector<double> latencies_ms;
  // Per query: the route's length, or a quiet NaN without a route.
  std::vector<double> lengths_m;
};

// Prepares Routino's database for `extract` in `work_dir` (files named after
// `name`, the command's output in `<name>-planetsplitter.log`) and times each
// query once after `warm_up` untimed ones.
keplo_support::Result<RoutinoFigures> time_routino(const std::filesystem::path& extract,
                                                   const std::filesystem::path& work_dir,
                                                   const std::string& name,
                                                   std::span<const RoutinoQuery> queries,
                                                   std::size_t warm_up);

}  // namespace route_bench
