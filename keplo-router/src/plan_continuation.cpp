/*
 * Plans a route from the car's position through the remaining waypoints to the destination by
 * committing charge stops one at a time. Each pass routes the whole remainder, simulates its
 * energy, projects nearby chargers onto it and turns charge-here pins into forced stations.
 * pick_next_stop then chooses the next stop, if one is needed. A chosen stop is reached by a
 * second, shorter route, whose piece is appended to a CommittedRoute with the via waypoints passed
 * on the way and the stop's charge figures. The next pass starts from that stop at the target
 * charge. When no stop is needed, the target is unreachable, the remainder has no simulated edges,
 * or the commit limit is hit, the committed pieces become an SoC forecast and a PlanRouteResponse.
 */
#include <keplo_router/plan_continuation.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include <keplo_router/charger_power.hpp>
#include <keplo_router/grpc_service.hpp>
#include <keplo_router/multi_leg.hpp>
#include <keplo_router/plan_response.hpp>
#include <keplo_router/sim_edges.hpp>
#include <keplo_support/log.hpp>
#include <spine_overlay/macro_search.hpp>
#include <tolvane_routing/geo.hpp>

namespace keplo_router {
namespace {

// A charge-here pin is released once a committed stop is this close to it.
constexpr double kPinReleaseRadiusM = 100.0;
// A driver-requested charger is tied to a road node up to this far away.
constexpr double kForcedStopSnapRadiusM = 5000.0;

void log_info(std::string message) { keplo_support::log::info(kGrpcServiceTarget, message); }

// Formats an optional node for the log lines, as "Some(42)" or "None".
std::string hint_text(std::optional<std::uint32_t> hint) {
  return hint ? fmt::format("Some({})", *hint) : std::string("None");
}

std::string trimmed(std::string_view text) {
  // The cast keeps a negative char out of std::isspace, which only takes unsigned char values or
  // EOF.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool is_charge_here_pin(const PlanRouteWaypoint& waypoint) { return waypoint.type() == kChargeHerePin; }

// Sums the energy of the hops; 0 for none.
double total_energy_wh(std::span<const SimEdge> hops) {
  return std::accumulate(hops.begin(), hops.end(), 0.0,
                         [](double sum, const SimEdge& hop) { return sum + hop.energy_wh; });
}

std::vector<RouteStop> stops_of(std::span<const PlanRouteWaypoint> waypoints) {
  std::vector<RouteStop> stops;
  stops.reserve(waypoints.size());
  // Only the position is carried over; the third member is value-initialised.
  for (const PlanRouteWaypoint& waypoint : waypoints) stops.push_back({waypoint.latitude(), waypoint.longitude(), {}});
  return stops;
}

// The charger a pin asks for: by its station id, else the nearest usable one close by.
const routing_store::ChargerRecord* charger_for_pin(const PlanRouteWaypoint& pin,
                                                    std::span<const routing_store::ChargerRecord> chargers,
                                                    const std::vector<std::string>& plug_types,
                                                    std::optional<float> max_charge_power_kw) {
  // A station id of 0 means no id. An id that names a charger wins without a plug check here;
  // build_forced_stops_for_remainder does that check afterwards.
  if (pin.station_id() != 0) {
    const auto by_id = std::ranges::find(chargers, pin.station_id(), &routing_store::ChargerRecord::id);
    if (by_id != chargers.end()) return &*by_id;
  }
  const routing_store::ChargerRecord* nearest = nullptr;
  double nearest_m = std::numeric_limits<double>::infinity();
  for (const routing_store::ChargerRecord& charger : chargers) {
    const double distance_m =
        tolvane_routing::great_circle_distance_m(pin.latitude(), pin.longitude(), charger.lat, charger.lon);
    // Written with negations so a NaN distance is skipped; the strict less-than keeps the earlier
    // charger when two are equally near.
    if (!(distance_m <= kPinChargerRadiusM) || !(distance_m < nearest_m)) continue;
    if (!charger_effective_kw_and_display(charger, plug_types, max_charge_power_kw)) continue;
    nearest = &charger;
    nearest_m = distance_m;
  }
  return nearest;
}

// Returns the along-route distance of the station nearest the pin in a straight line, or 0 when
// there are no stations.
double distance_of_nearest_station(const PlanRouteWaypoint& pin, std::span<const RouteStation> stations) {
  double best_distance_m = std::numeric_limits<double>::infinity();
  double along_m = 0.0;
  for (const RouteStation& station : stations) {
    const double distance_m =
        tolvane_routing::great_circle_distance_m(pin.latitude(), pin.longitude(), station.latitude, station.longitude);
    if (distance_m < best_distance_m) {
      best_distance_m = distance_m;
      along_m = station.distance_along_m;
    }
  }
  return along_m;
}

}  // namespace

std::vector<RouteStation> build_forced_stops_for_remainder(
    const tolvane_routing::MappedGraph& graph, std::span<const PlanRouteWaypoint> waypoints,
    std::span<const double> leg_end_distances_m, std::span<const RouteStation> corridor_stations,
    std::span<const routing_store::ChargerRecord> chargers, const std::vector<std::string>& plug_types,
    std::optional<float> max_charge_power_kw, std::vector<std::size_t>* source_index) {
  struct Forced {
    RouteStation station;
    std::size_t waypoint;
  };
  std::vector<Forced> forced;
  // Each pin's index is kept so the caller can map a forced station back to the waypoint it came
  // from.
  for (std::size_t index = 0; index < waypoints.size(); ++index) {
    const PlanRouteWaypoint& pin = waypoints[index];
    if (!is_charge_here_pin(pin)) continue;
    const routing_store::ChargerRecord* charger = charger_for_pin(pin, chargers, plug_types, max_charge_power_kw);
    if (charger == nullptr) {
      log_info(fmt::format("Forced charge stop '{}' at ({:.5f},{:.5f}) station_id={}: no compatible charger found "
                           "(id miss + nothing within {:.0f} m matches plugs)",
                           pin.label(), pin.latitude(), pin.longitude(), pin.station_id(), kPinChargerRadiusM));
      continue;
    }
    // Leg end distances are indexed like the waypoints, so a pin within that range lies where its
    // own leg ends. Past that range, the nearest corridor station stands in.
    const double along_m = index < leg_end_distances_m.size() ? leg_end_distances_m[index]
                                                              : distance_of_nearest_station(pin, corridor_stations);
    std::string label = trimmed(pin.label());
    if (label.empty()) label = station_label_of(*charger);
    // A charger found by id skipped the plug check, so it is checked here. A charger with no
    // usable power is skipped with a log.
    auto power = charger_effective_kw_and_display(*charger, plug_types, max_charge_power_kw);
    if (!power) {
      log_info(fmt::format("Forced charge stop '{}' skipped: no resolvable power for charger id {}", label,
                           charger->id));
      continue;
    }
    // The snap radius lets a charger off the road still get a road node. An offset of 0 and
    // is_user_requested mark the station as placed by the driver.
    forced.push_back({RouteStation{.station_label = std::move(label),
                                   .station_plug_display = std::move(power->second),
                                   .node = spine_overlay::snap_charger_local(graph, charger->lat, charger->lon,
                                                                             kForcedStopSnapRadiusM),
                                   .distance_along_m = along_m,
                                   .latitude = charger->lat,
                                   .longitude = charger->lon,
                                   .station_id = charger->id,
                                   .station_plug_power_kw = power->first,
                                   .offset_m = 0.0,
                                   .is_user_requested = true},
                      index});
  }
  // The sort is stable, so pins at the same distance keep their waypoint order, and source_index
  // below follows the same order.
  std::ranges::stable_sort(forced, {}, [](const Forced& f) { return f.station.distance_along_m; });
  std::vector<RouteStation> stations;
  stations.reserve(forced.size());
  // Cleared so it ends up the same length as the result, with entry k naming the waypoint behind
  // station k.
  if (source_index != nullptr) source_index->clear();
  for (Forced& f : forced) {
    stations.push_back(std::move(f.station));
    if (source_index != nullptr) source_index->push_back(f.waypoint);
  }
  return stations;
}

namespace {

// The route being built from committed pieces, with what the response reports of it.
struct CommittedRoute {
  std::vector<std::int64_t> osm_ids;
  std::vector<std::uint32_t> nodes;
  std::vector<SimEdge> sim_edges;
  // Grows with each append. Via distances are offsets from this length, so a via point must be
  // added before the piece it lies on.
  double length_m = 0.0;
  // Kept in route order; each stop's distance_along_m is measured over the whole committed route.
  std::vector<PlannedChargeStop> stops;
  std::vector<RouteViaWaypoint> via_waypoints;
  // Handed to the forecast assembly at the end.
  std::vector<std::string> warnings;

  void append(const DistanceRouteResult& piece, std::span<const SimEdge> piece_edges) {
    append_segment(osm_ids, nodes, sim_edges, length_m, piece, piece_edges);
  }
  void add_via(const PlanRouteWaypoint& waypoint, double distance_along_m) {
    RouteViaWaypoint& via = via_waypoints.emplace_back();
    via.set_label(waypoint.label());
    via.set_distance_along_m(distance_along_m);
    via.set_latitude(waypoint.latitude());
    via.set_longitude(waypoint.longitude());
  }
};

double entry_or_zero(std::span<const double> entries, std::size_t index) {
  // A missing entry counts as 0 m into the piece.
  return index < entries.size() ? entries[index] : 0.0;
}

ChargeStop charge_stop_message(const PlannedChargeStop& stop) {
  ChargeStop message;
  message.set_latitude(stop.latitude);
  message.set_longitude(stop.longitude);
  message.set_station_label(stop.station_label);
  message.set_station_id(stop.station_id);
  message.set_arrival_soc_percent(stop.arrival_soc_percent);
  message.set_departure_soc_percent(stop.departure_soc_percent);
  message.set_charge_time_s(stop.charge_time_s);
  message.set_charge_energy_kwh(stop.charge_energy_kwh);
  message.set_is_user_requested(stop.is_user_requested);
  message.set_distance_along_m(stop.distance_along_m);
  message.set_station_plug_power_kw(stop.station_plug_power_kw);
  message.set_station_plug_display(stop.station_plug_display);
  return message;
}

// The polyline point nearest to a position (the first on equal distance).
std::pair<std::size_t, double> nearest_polyline_point(const PlanRouteResponse& response, double lat, double lon) {
  // On an empty polyline this returns index 0 with an infinite distance; the caller returns early
  // in that case.
  std::size_t best = 0;
  double best_m = std::numeric_limits<double>::infinity();
  for (int i = 0; i < response.route_polyline_size(); ++i) {
    const LatLon& point = response.route_polyline(i);
    const double distance_m = tolvane_routing::great_circle_distance_m(lat, lon, point.latitude(), point.longitude());
    if (distance_m < best_m) {
      best_m = distance_m;
      best = static_cast<std::size_t>(i);
    }
  }
  return {best, best_m};
}

// How far each charge stop lies from the drawn route, and its road node too:
// a stop drawn off the line is the first thing a driver notices.
void log_polyline_checks(const PlanRouteResponse& response, std::span<const PlannedChargeStop> stops,
                         const tolvane_routing::MappedGraph& graph) {
  const auto length = response.route_polyline_size();
  // Nothing to measure against; the early return also keeps index 0 below pointing at a real
  // point.
  if (length == 0) return;
  for (const ChargeStop& stop : response.charge_stops()) {
    const auto [index, distance_m] = nearest_polyline_point(response, stop.latitude(), stop.longitude());
    const LatLon& point = response.route_polyline(static_cast<int>(index));
    std::string suffix = ", snap_node=<none>";
    // Matched by station id, so when two stops share a charger, the first committed one supplies
    // the node.
    const auto committed = std::ranges::find(stops, stop.station_id(), &PlannedChargeStop::station_id);
    if (committed != stops.end() && committed->node) {
      const auto [node_lat, node_lon] = graph.node_lat_lon(*committed->node);
      const auto [node_index, node_distance_m] = nearest_polyline_point(response, node_lat, node_lon);
      const LatLon& node_point = response.route_polyline(static_cast<int>(node_index));
      suffix = fmt::format(", snap_node={} ({:.5f},{:.5f}) → polyline[{}/{}]=({:.5f},{:.5f}) is {:.1f} m away",
                           *committed->node, node_lat, node_lon, node_index, length, node_point.latitude(),
                           node_point.longitude(), node_distance_m);
    }
    log_info(fmt::format("POLYLINE-CHECK '{}': pin=({:.5f},{:.5f}) → polyline[{}/{}]=({:.5f},{:.5f}) is {:.1f} m away{}",
                         stop.station_label(), stop.latitude(), stop.longitude(), index, length, point.latitude(),
                         point.longitude(), distance_m, suffix));
  }
}

}  // namespace

spine_overlay::TextResult<PlanRouteResponse> KeploRouterGrpc::plan_continuation(const ContinuationRequest& request,
                                                                                std::stop_token caller_gone) const {
  const SpineRoutingContext& context = *context_;
  const tolvane_routing::MappedGraph& graph = context.graph;
  const ChargeParameters& charge = request.charge;
  // kWh to Wh: 60 kWh becomes 60000 Wh, so 80% is 48000 Wh.
  const double capacity_wh = charge.capacity_kwh * 1000.0;

  // Copied so that passed waypoints and honoured pins can be dropped pass by pass.
  std::vector<PlanRouteWaypoint> remaining = request.waypoints;
  double current_lat = request.start_lat;
  double current_lon = request.start_lon;
  // Empty on the first pass. Afterwards it holds the committed stop's road node, so each search
  // starts where the last piece ended.
  std::optional<std::uint32_t> current_node;
  double current_soc = charge.start_soc_percent;
  CommittedRoute trip;

  // Each pass commits at most one stop, so a trip has at most kMaxChargeCommits stops.
  for (int iteration = 0; iteration < kMaxChargeCommits; ++iteration) {
    log_info(fmt::format(
        "Continuation iter {}: routing from ({:.4f},{:.4f})[node={}] → ({:.4f},{:.4f}) through {} waypoints, "
        "current_soc={:.1f}%",
        iteration, current_lat, current_lon, hint_text(current_node), request.dest_lat, request.dest_lon,
        remaining.size(), current_soc));

    const auto remaining_stops = stops_of(remaining);
    // No end node is given, so the remainder ends at the destination's coordinates.
    auto remainder = route_multi_leg(&context, current_node, remaining_stops, std::nullopt, current_lat, current_lon,
                                     request.dest_lat, request.dest_lon, request.search_profile, caller_gone);
    // A routing error discards all committed pieces and is returned as is.
    if (!remainder) return std::unexpected(std::move(remainder.error()));
    // One entry per remaining waypoint, measured along this remainder from the current position;
    // entry i belongs to remaining[i].
    const std::vector<double>& reach_m = remainder->leg_end_distances_m;

    const auto hops = build_sim_edges(graph, remainder->route.nodes, request.simulation_profile);
    // Without simulated edges nothing can be said about energy. The remainder is appended as is,
    // and planning stops with a warning.
    if (hops.empty()) {
      trip.warnings.push_back(
          fmt::format("Continuation iter {}: no sim edges on remainder; stopping with what we have", iteration));
      trip.append(remainder->route, {});
      break;
    }

    const auto corridor = project_chargers_onto_route(graph, remainder->route.nodes, context.chargers,
                                                      request.plug_types, request.max_charge_power_kw,
                                                      kChargeCorridorWidthM);
    std::vector<std::size_t> forced_source;
    const auto forced = build_forced_stops_for_remainder(graph, remaining, reach_m, corridor, context.chargers,
                                                         request.plug_types, request.max_charge_power_kw,
                                                         &forced_source);
    log_info(fmt::format("  remainder: {:.1f} km, {} sim edges, {} corridor stations, {} forced stops",
                         remainder->route.length_m / 1000.0, hops.size(), corridor.size(), forced.size()));

    // Only the nearest forced station is offered; later pins come up again in later passes.
    const std::optional<RouteStation> nearest_forced =
        forced.empty() ? std::nullopt : std::optional<RouteStation>(forced.front());
    // The pick holds one of three things: a message for an unreachable remainder, NoStopNeeded, or
    // a PickedStop.
    const StopPick pick = pick_next_stop(charge, hops, corridor, nearest_forced, current_soc);

    if (const auto* unreachable = std::get_if<std::string>(&pick)) {
      log_info(fmt::format("  → Unreachable: {}", *unreachable));
      trip.warnings.push_back(*unreachable);
      // The remainder is still appended, so the response shows the whole route along with the
      // warning.
      trip.append(remainder->route, hops);
      break;
    }
    if (std::holds_alternative<NoStopNeeded>(pick)) {
      log_info(fmt::format("  → Reached: appending final remainder ({:.1f} km)", remainder->route.length_m / 1000.0));
      // Via distances are taken before the remainder is appended, because they are offsets from
      // the committed length.
      for (std::size_t i = 0; i < remaining.size(); ++i) {
        const PlanRouteWaypoint& waypoint = remaining[i];
        // A pin reached without a stop gets only a warning and is not added as a via point.
        if (is_charge_here_pin(waypoint)) {
          trip.warnings.push_back(fmt::format(
              "Manual charge-here pin '{}' at ({:.5f},{:.5f}) was reached without committing a charge stop "
              "(route had enough SOC); shown only as via waypoint",
              waypoint.label(), waypoint.latitude(), waypoint.longitude()));
        } else {
          trip.add_via(waypoint, trip.length_m + entry_or_zero(reach_m, i));
        }
      }
      trip.append(remainder->route, hops);
      break;
    }

    const PickedStop& picked = std::get<PickedStop>(pick);
    const RouteStation& station = picked.station;
    log_info(fmt::format("  → Commit ({}): '{}' @ {:.1f} km in remainder, arrival {:.1f}%",
                         picked.is_forced ? "forced" : "auto", station.station_label,
                         station.distance_along_m / 1000.0, picked.arrival_soc_percent));

    // The waypoints the remaining route reaches before the stop are driven on the way there.
    std::vector<PlanRouteWaypoint> passed_plain;
    std::vector<PlanRouteWaypoint> still_ahead;
    // The pin this stop was built from, as an index into `remaining` and then into `still_ahead`.
    std::optional<std::size_t> forced_pin;
    // forced_source.front() is the waypoint behind forced.front(), the station that was offered as
    // nearest_forced.
    if (picked.is_forced && !forced_source.empty()) forced_pin = forced_source.front();
    std::optional<std::size_t> forced_pin_ahead;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      // A waypoint is passed only when its leg ends before the stop. One ending exactly at the
      // stop, or without a leg end, stays ahead. Passed pins are dropped, and passed plain
      // waypoints become via legs of the segment.
      const bool passed = i < reach_m.size() && reach_m[i] < station.distance_along_m;
      if (!passed) {
        if (forced_pin == i) forced_pin_ahead = still_ahead.size();
        still_ahead.push_back(remaining[i]);
      } else if (!is_charge_here_pin(remaining[i])) {
        passed_plain.push_back(remaining[i]);
      }
    }

    // The stop's road node, when it has one, is both the end of this segment and the start of the
    // next pass; otherwise the charger's own position is used.
    double target_lat = station.latitude;
    double target_lon = station.longitude;
    if (station.node) {
      const auto [node_lat, node_lon] = graph.node_lat_lon(*station.node);
      target_lat = node_lat;
      target_lon = node_lon;
    }
    const auto passed_stops = stops_of(passed_plain);
    // This second search covers only the stretch to the stop, through the waypoints passed on the
    // way, and ends on the stop's node when it has one.
    auto segment = route_multi_leg(&context, current_node, passed_stops, station.node, current_lat, current_lon,
                                   target_lat, target_lon, request.search_profile, caller_gone);
    if (!segment) return std::unexpected(std::move(segment.error()));
    // Arrival charge is computed on these edges, not on the remainder the stop was chosen from, so
    // it can differ from the planner's prediction.
    const auto segment_hops = build_sim_edges(graph, segment->route.nodes, request.simulation_profile);
    const double distance_before_m = trip.length_m;
    for (std::size_t k = 0; k < passed_plain.size(); ++k) {
      // Offsets into the segment are added to the committed length from before the segment.
      trip.add_via(passed_plain[k], distance_before_m + entry_or_zero(segment->leg_end_distances_m, k));
    }
    trip.append(segment->route, segment_hops);

    // With 60000 Wh capacity at 80% (48000 Wh) and 30000 Wh spent on the segment, 18000 Wh remain,
    // which is 30%.
    const double arrival_wh = capacity_wh * current_soc / 100.0 - total_energy_wh(segment_hops);
    const double arrival_soc = arrival_wh / capacity_wh * 100.0;
    const double full_route_m = distance_before_m + segment->route.length_m;
    const double target_wh = capacity_wh * charge.target_soc_percent / 100.0;
    // Charging from 18000 Wh to an 80% target of 48000 Wh adds 30 kWh; arriving above the target
    // charges nothing rather than a negative amount.
    const double charge_kwh = std::max(target_wh - arrival_wh, 0.0) / 1000.0;
    // The floor keeps a charger with no listed power from dividing by zero. At 50 kW, 30 kWh takes
    // 2160 s plus the fixed stop overhead.
    const double power_kw = std::max(station.station_plug_power_kw, kMinChargePowerKw);
    const double charge_time_s = charge_kwh / power_kw * 3600.0 + kChargeStopOverheadS;
    log_info(fmt::format(
        "  Charge commit #{}: '{}' @ {:.1f} km (full route), arrival {:.1f}% (planner predicted {:.1f}%), dep "
        "{:.1f}%, {:.1f} kW, {:.0f}s",
        trip.stops.size() + 1, station.station_label, full_route_m / 1000.0, arrival_soc, picked.arrival_soc_percent,
        charge.target_soc_percent, power_kw, charge_time_s));
    // The stop is committed anyway; the warning tells the client that this stretch cannot be
    // driven as planned.
    if (arrival_soc < 0.0) {
      // The road to the stop differs from the stretch the stop was chosen on
      // and takes more than the battery holds.
      trip.warnings.push_back(fmt::format("Battery runs empty before charge stop '{}' at {:.1f} km (arrival {:.1f}%)",
                                          station.station_label, full_route_m / 1000.0, arrival_soc));
    }
    trip.stops.push_back(PlannedChargeStop{.station_label = station.station_label,
                                           .station_plug_display = station.station_plug_display,
                                           .node = station.node,
                                           .latitude = station.latitude,
                                           .longitude = station.longitude,
                                           .station_id = station.station_id,
                                           .distance_along_m = full_route_m,
                                           .arrival_soc_percent = arrival_soc,
                                           .departure_soc_percent = charge.target_soc_percent,
                                           .charge_time_s = charge_time_s,
                                           .charge_energy_kwh = charge_kwh,
                                           .station_plug_power_kw = power_kw,
                                           .is_user_requested = station.is_user_requested && picked.is_forced});

    if (picked.is_forced && station.is_user_requested) {
      // The pin is honoured: the stop stands for it, and for another pin right beside it.
      const auto beside = std::ranges::find_if(still_ahead, [&](const PlanRouteWaypoint& waypoint) {
        return is_charge_here_pin(waypoint) &&
               tolvane_routing::great_circle_distance_m(station.latitude, station.longitude, waypoint.latitude(),
                                                        waypoint.longitude()) < kPinReleaseRadiusM;
      });
      if (beside != still_ahead.end()) {
        // Removing an entry shifts those after it. For example, a forced pin at index 3 moves to 2
        // when index 1 is removed. If the removed entry was the forced pin itself, nothing is left
        // to erase below.
        const auto removed = static_cast<std::size_t>(beside - still_ahead.begin());
        still_ahead.erase(beside);
        if (forced_pin_ahead && *forced_pin_ahead == removed) {
          forced_pin_ahead.reset();
        } else if (forced_pin_ahead && *forced_pin_ahead > removed) {
          --*forced_pin_ahead;
        }
      }
      // A pin whose station id names a charger farther away would otherwise ask for the same stop again.
      if (forced_pin_ahead) still_ahead.erase(still_ahead.begin() + static_cast<std::ptrdiff_t>(*forced_pin_ahead));
    }
    // From here on, passed plain waypoints exist only as via points, and passed or honoured pins
    // are gone.
    remaining = std::move(still_ahead);
    current_lat = target_lat;
    current_lon = target_lon;
    current_node = station.node;
    // The next pass assumes the car leaves the stop at the target charge, matching the stop's
    // recorded departure value.
    current_soc = charge.target_soc_percent;

    // This pass committed a stop, but the loop ends before routing on, so the trip ends at that
    // stop.
    if (iteration + 1 == kMaxChargeCommits) {
      trip.warnings.push_back(fmt::format(
          "Planning stopped after {} charge stops; the route ends at '{}' and does not reach the destination",
          kMaxChargeCommits, station.station_label));
    }
  }

  // Built over all committed edges and stops from the starting charge. Its legs, stops, profile
  // and totals are what the response reports.
  SocForecastResult forecast = assemble_committed_forecast(charge.capacity_kwh, charge.start_soc_percent,
                                                           charge.reserve_percent, trip.sim_edges, trip.stops,
                                                           std::move(trip.warnings));
  PlanRouteResponse response;
  response.set_success(true);
  response.set_message("ok");
  response.set_precheck_failure(KEPLO_ROUTE_PRECHECK_NONE);
  response.set_route_mode(3);
  // Path profiles come from the committed node list.
  add_path_profiles(response, &context, trip.nodes);
  response.mutable_osm_node_ids()->Assign(trip.osm_ids.begin(), trip.osm_ids.end());
  for (const ForecastLeg& leg : forecast.legs) {
    RouteLeg* message = response.add_legs();
    message->set_distance_m(leg.distance_m);
    message->set_time_s(leg.time_s);
    message->set_energy_wh(leg.energy_wh);
    message->set_departure_soc_percent(leg.departure_soc_percent);
    message->set_arrival_soc_percent(leg.arrival_soc_percent);
  }
  // Stops come from the forecast, not straight from trip.stops.
  for (const PlannedChargeStop& stop : forecast.charge_stops) *response.add_charge_stops() = charge_stop_message(stop);
  for (const SocPoint& point : forecast.soc_profile) {
    SocSample* sample = response.add_soc_profile();
    sample->set_distance_m(point.distance_m);
    sample->set_soc_percent(point.soc_percent);
  }
  for (std::string& warning : forecast.warnings) response.add_warnings(std::move(warning));
  // Via waypoints come from the trip itself; the forecast is not given them.
  for (RouteViaWaypoint& via : trip.via_waypoints) *response.add_via_waypoints() = std::move(via);
  response.set_total_distance_m(forecast.total_distance_m);
  response.set_total_time_s(forecast.total_time_s);
  response.set_total_energy_wh(forecast.total_energy_wh);
  response.set_arrival_soc_percent(forecast.arrival_soc_percent);

  log_info(fmt::format("Continuation done: {:.1f} km, {} committed stops, arrival {:.1f}%", trip.length_m / 1000.0,
                       trip.stops.size(), forecast.arrival_soc_percent));
  // Runs last, on the finished response, so the logged indices match the polyline the client
  // receives.
  log_polyline_checks(response, trip.stops, graph);
  return response;
}

}  // namespace keplo_router
