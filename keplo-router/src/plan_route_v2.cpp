// PlanRouteV2: the trip with charge stops when chargers are loaded, else the
// trip as routed with the state of charge along it. Every refusal and failure
// is an answer the driver reads, never an error status.

#include <keplo_router/grpc_service.hpp>
#include <keplo_router/multi_leg.hpp>
#include <keplo_router/plan_inputs.hpp>
#include <keplo_router/plan_response.hpp>
#include <keplo_router/sim_edges.hpp>

namespace keplo_router {
namespace {

// The profiles are held by reference, so an instance must not outlive them; plan_route_v2 builds
// each instance within the call that uses it.
struct DirectPlanInputs {
  const tolvane_routing::RoutingProfile& search_profile;
  const tolvane_routing::RoutingProfile& simulation_profile;
  double capacity_kwh = 0.0;
  double initial_soc_percent = 0.0;
};

// The trip routed leg by leg, without charging: one leg from start to
// destination, the state of charge after every hop.
PlanRouteResponse plan_direct(const SpineRoutingContext* context, const PlanRouteRequest& request,
                              const DirectPlanInputs& inputs, std::stop_token caller_gone) {
  std::vector<RouteStop> stops;
  // One route stop per request waypoint, in request order, with its third field left empty.
  stops.reserve(static_cast<std::size_t>(request.waypoints_size()));
  for (const PlanRouteWaypoint& waypoint : request.waypoints()) {
    stops.push_back({waypoint.latitude(), waypoint.longitude(), std::nullopt});
  }
  const auto& from = request.current_position();
  const auto& to = request.destination();
  auto trip = route_multi_leg(context, std::nullopt, stops, std::nullopt, from.latitude(), from.longitude(),
                              to.latitude(), to.longitude(), inputs.search_profile, std::move(caller_gone));
  // A routing failure becomes a refused plan in the response, not an error status.
  if (!trip) return refused_plan(std::move(trip.error()));
  const DistanceRouteResult& route = trip->route;

  std::vector<SimEdge> hops;
  // Without a context there are no simulated hops, and the router's own time and energy stand.
  if (context != nullptr) hops = build_sim_edges(context->graph, route.nodes, inputs.simulation_profile);
  double time_s = route.time_s;
  double energy_wh = route.energy_wh;
  // build_sim_edges gives no hops when the simulation profile holds no EvProfile or the path has
  // under two nodes. Otherwise the hop sums replace the router's totals, so time, energy and the
  // profile below all follow the simulation profile.
  if (!hops.empty()) {
    time_s = 0.0;
    energy_wh = 0.0;
    for (const SimEdge& hop : hops) {
      time_s += hop.time_s;
      energy_wh += hop.energy_wh;
    }
  }
  const double capacity_wh = inputs.capacity_kwh * 1000.0;
  const double initial = inputs.initial_soc_percent;
  // The charge drops by the energy's share of capacity: with 60 kWh, 80% at the start and 12,000
  // Wh used, arrival is 80 - 12000 / 60000 * 100 = 60%.
  const double arrival = initial - energy_wh / capacity_wh * 100.0;

  PlanRouteResponse response;
  response.set_success(true);
  response.set_message("ok");
  response.set_precheck_failure(KEPLO_ROUTE_PRECHECK_NONE);
  response.set_route_mode(3);
  response.set_total_distance_m(route.length_m);
  response.set_total_time_s(time_s);
  response.set_total_energy_wh(energy_wh);
  response.set_arrival_soc_percent(arrival);
  // Waypoints do not split the answer: the whole trip is one leg ending at the destination's
  // label.
  RouteLeg* leg = response.add_legs();
  leg->set_end_label(to.label());
  leg->set_distance_m(route.length_m);
  leg->set_time_s(time_s);
  leg->set_energy_wh(energy_wh);
  leg->set_departure_soc_percent(initial);
  leg->set_arrival_soc_percent(arrival);

  const auto add_sample = [&](double distance_m, double soc_percent) {
    SocSample* sample = response.add_soc_profile();
    sample->set_distance_m(distance_m);
    sample->set_soc_percent(soc_percent);
  };
  add_sample(0.0, initial);
  if (hops.empty()) {
    // With no hops, the profile is just the start and the arrival at the route's length.
    add_sample(route.length_m, arrival);
  } else {
    double along_m = 0.0;
    double used_wh = 0.0;
    for (const SimEdge& hop : hops) {
      along_m += hop.length_m;
      used_wh += hop.energy_wh;
      // Each sample is the energy still held after the hops so far, as a share of capacity; after
      // the last hop it matches the arrival value above.
      add_sample(along_m, (capacity_wh * initial / 100.0 - used_wh) / capacity_wh * 100.0);
    }
  }
  response.mutable_osm_node_ids()->Assign(route.osm_ids.begin(), route.osm_ids.end());
  add_path_profiles(response, context, route.nodes);
  return response;
}

}  // namespace

// Checks run in a fixed order: position, destination, the request's other problems, then the
// battery values derived from the request, vehicle info and telemetry. Each failed check returns a
// readable refused plan, and routing starts only after all of them pass.
RpcOutcome<PlanRouteResponse> KeploRouterGrpc::plan_route_v2(const PlanRouteRequest& request,
                                                              std::stop_token caller_gone) const {
  if (!request.has_current_position()) {
    // Only a missing position carries a precheck code; the other refusals here pass just a
    // message.
    return refused_plan("missing current_position", KEPLO_ROUTE_PRECHECK_GPS_MISSING_OR_STALE);
  }
  if (!request.has_destination()) return refused_plan("missing destination");
  if (auto problem = plan_request_problem(request)) return refused_plan(std::move(*problem));

  const tolvane_routing::RoutingProfile search_profile = search_profile_for(*profile_, request);
  const tolvane_routing::RoutingProfile simulation_profile = simulation_profile_for(search_profile, request);
  const double capacity_kwh = battery_capacity_kwh_for(vehicle_charge_info_, request);
  const double initial_soc = initial_soc_percent_for(request, telemetry_);
  if (auto problem = battery_problem(capacity_kwh, initial_soc)) return refused_plan(std::move(*problem));

  // With no loaded context or no chargers, the answer is the plain trip with its charge along it
  // and no charge stops.
  if (context_ == nullptr || context_->chargers.empty()) {
    return plan_direct(context_.get(), request,
                       {search_profile, simulation_profile, capacity_kwh, initial_soc}, std::move(caller_gone));
  }

  // Reserve, target, charge power and plug types come from the vehicle's charge info and its
  // capacity.
  const ChargeSettings settings = charge_settings_for(vehicle_charge_info_, capacity_kwh);
  ContinuationRequest trip{
      .waypoints = {request.waypoints().begin(), request.waypoints().end()},
      .search_profile = search_profile,
      .simulation_profile = simulation_profile,
      .charge = {.capacity_kwh = capacity_kwh,
                 .start_soc_percent = initial_soc,
                 .reserve_percent = settings.reserve_percent,
                 .target_soc_percent = settings.target_percent},
      .start_lat = request.current_position().latitude(),
      .start_lon = request.current_position().longitude(),
      .dest_lat = request.destination().latitude(),
      .dest_lon = request.destination().longitude(),
      .max_charge_power_kw = settings.max_charge_power_kw,
      .plug_types = settings.plug_types,
  };
  auto planned = plan_continuation(trip, std::move(caller_gone));
  if (!planned) return refused_plan(std::move(planned.error()));
  return std::move(*planned);
}

}  // namespace keplo_router
