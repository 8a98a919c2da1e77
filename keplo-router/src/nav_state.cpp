#include <keplo_router/nav_state.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <keplo_router/maneuver.hpp>
#include <keplo_support/log.hpp>

namespace keplo_router {
namespace {

// Dead reckoning is trusted while it stays this close to the GPS projection.
constexpr double kOdometerAgreementM = 40.0;
// The battery assumed when the plan and the charge spent so far imply none.
constexpr double kFallbackCapacityWh = 17600.0;
// The smallest charge spent counted, so charging on the way implies a very
// large battery instead of a division by zero or a negative one.
constexpr double kMinSpentSocPercent = 0.1;
// A car this close past a planned charge stop with less charge than the plan
// leaves it with is taken to be charging there.
constexpr double kChargeStopZoneM = 500.0;
// Within a stretch between charge stops, the charge spent so far says how big
// the battery is only once this share of the stretch is driven and at least
// one point spent; before that the plan's own battery is used.
constexpr double kLearnAfterShare = 0.05;
constexpr double kLearnAfterSpentPercent = 1.0;

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

double plan_time_s(const NavState& state) { return finite_or_zero(state.plan.total_time_s()); }
double plan_energy_wh(const NavState& state) { return finite_or_zero(state.plan.total_energy_wh()); }
// 0 for a plan without legs.
double departure_soc_percent(const PlanRouteResponse& plan) {
  return plan.legs().empty() ? 0.0 : finite_or_zero(plan.legs(0).departure_soc_percent());
}

// 0,0 is what the snapshot holds until the first GPS fix.
bool is_no_fix(double latitude, double longitude) { return latitude == 0.0 && longitude == 0.0; }

// The along-route distance to report for a projection, with the odometer
// (when usable) carrying it between GPS fixes; keeps the anchor in step.
double smoothed_along_m(NavState& state, std::optional<double> odometer_km, double projected_m) {
  if (!odometer_km) {
    state.odometer_anchor.reset();
    return projected_m;
  }
  if (!state.odometer_anchor) {
    state.odometer_anchor = OdometerAnchor{*odometer_km, projected_m};
    return projected_m;
  }
  const OdometerAnchor& anchor = *state.odometer_anchor;
  const double reckoned_m = anchor.anchor_along_m + (*odometer_km - anchor.anchor_odometer_km) * 1000.0;
  // Not std::clamp: a hand-built state with a negative length must not make it undefined.
  const double clamped_m = std::max(0.0, std::min(reckoned_m, state.route_length_m));
  if (std::fabs(clamped_m - projected_m) <= kOdometerAgreementM) return clamped_m;
  state.odometer_anchor = OdometerAnchor{*odometer_km, projected_m};
  return projected_m;
}

void set_window(NavigationUpdate& update, const UpcomingWindow& window) {
  update.set_next_instruction(window.instruction);
  update.set_distance_to_next_maneuver_m(window.distance_to_next_maneuver_m);
  update.set_next_maneuver_id(window.next_maneuver_id);
  update.mutable_upcoming_maneuvers()->Assign(window.maneuvers.begin(), window.maneuvers.end());
}

UpcomingWindow window_at(const NavState& state, double along_route_m) {
  return upcoming_window(state.maneuvers, along_route_m, kUpcomingManeuverWindow);
}

// The battery the plan was made with: the energy of a stretch over the charge it spends.
std::optional<double> planned_capacity_wh(double energy_wh, double departure_percent, double arrival_percent) {
  const double spent_percent = departure_percent - arrival_percent;
  if (!(energy_wh > 0.0) || !(spent_percent > 0.0) || !std::isfinite(energy_wh / spent_percent)) return std::nullopt;
  return energy_wh / spent_percent * 100.0;
}

// The stretch between charge stops (or the start and the destination) the car is on.
struct Stretch {
  const RouteLeg* leg = nullptr;
  double start_m = 0.0;
  double length_m = 0.0;
};

Stretch stretch_at(const PlanRouteResponse& plan, double along_route_m) {
  Stretch stretch;
  for (int i = 0; i < plan.legs_size(); ++i) {
    stretch.leg = &plan.legs(i);
    const double distance_m = plan.legs(i).distance_m();
    stretch.length_m = std::isfinite(distance_m) && distance_m > 0.0 ? distance_m : 0.0;
    if (i + 1 == plan.legs_size() || along_route_m < stretch.start_m + stretch.length_m) break;
    stretch.start_m += stretch.length_m;
  }
  return stretch;
}

// With charge stops ahead the destination's charge depends on them, not on
// the battery now: what matters is the charge on reaching the end of the
// stretch the car is on, against what the plan expects there.
ArrivalForecast forecast_with_stops(const NavState& state, double soc_percent, double along_route_m) {
  const Stretch stretch = stretch_at(state.plan, along_route_m);
  const RouteLeg& leg = *stretch.leg;
  const double energy_wh = finite_or_zero(leg.energy_wh());
  const double departure_percent = finite_or_zero(leg.departure_soc_percent());
  const double arrival_percent = finite_or_zero(leg.arrival_soc_percent());
  const double left_share = stretch.length_m > 0.0
                                ? std::clamp((stretch.start_m + stretch.length_m - along_route_m) / stretch.length_m,
                                             0.0, 1.0)
                                : 0.0;
  double soc = soc_percent;
  const bool after_a_stop = stretch.leg != &state.plan.legs(0);
  if (after_a_stop && along_route_m - stretch.start_m < kChargeStopZoneM && soc < departure_percent) {
    soc = departure_percent;  // still charging at the stop
  }
  double capacity_wh = planned_capacity_wh(energy_wh, departure_percent, arrival_percent).value_or(kFallbackCapacityWh);
  const double used_wh = energy_wh * (1.0 - left_share);
  const double spent_percent = departure_percent - soc;
  if (1.0 - left_share >= kLearnAfterShare && spent_percent >= kLearnAfterSpentPercent && used_wh > 0.0) {
    capacity_wh = used_wh / spent_percent * 100.0;
  }
  return {soc - energy_wh * left_share / capacity_wh * 100.0, arrival_percent};
}

// The ETA update and the charge re-plan notice differ only in their kind.
NavigationUpdate progress_update(std::int32_t kind, const NavState& state, const NavPosition& position) {
  const double fraction = remaining_fraction(state, position.along_route_m);
  NavigationUpdate update;
  update.set_update_kind(kind);
  update.set_remaining_distance_m(remaining_m(state, position.along_route_m));
  update.set_remaining_time_s(plan_time_s(state) * fraction);
  update.set_remaining_energy_wh(plan_energy_wh(state) * fraction);
  update.set_current_soc_percent(position.soc_percent);
  update.set_predicted_arrival_soc_percent(
      forecast_arrival(state, position.soc_percent, position.along_route_m).predicted_percent);
  set_window(update, window_at(state, position.along_route_m));
  return update;
}

}  // namespace

NavState NavState::from_plan(PlanRouteResponse plan) {
  NavState state;
  std::vector<std::pair<double, double>> points;
  points.reserve(static_cast<std::size_t>(plan.route_polyline_size()));
  for (const LatLon& point : plan.route_polyline()) {
    // A point that is not finite would make every distance after it NaN.
    if (std::isfinite(point.latitude()) && std::isfinite(point.longitude())) {
      points.emplace_back(point.latitude(), point.longitude());
    }
  }
  state.polyline = PolylineIndex(std::move(points));
  const double total_m = plan.total_distance_m();
  state.route_length_m = std::isfinite(total_m) && total_m >= 0.0 ? total_m : state.polyline.length_m();
  state.planned_arrival_soc_percent = finite_or_zero(plan.arrival_soc_percent());
  state.maneuvers.assign(plan.maneuvers().begin(), plan.maneuvers().end());
  state.plan = std::move(plan);
  return state;
}

std::optional<NavPosition> read_position(NavState& state, const std::optional<VehicleSnapshot>& snapshot) {
  double latitude = 0.0;
  double longitude = 0.0;
  double soc_percent = 0.0;
  std::optional<double> odometer_km;
  if (snapshot) {
    latitude = snapshot->latitude;
    longitude = snapshot->longitude;
    soc_percent = finite_or_zero(snapshot->soc_percent);
    const double odometer = snapshot->odometer_fused_km;
    if (snapshot->source_ok && std::isfinite(odometer) && odometer >= 0.0) odometer_km = odometer;
  }
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) latitude = longitude = 0.0;
  const auto& points = state.polyline.points();
  if (is_no_fix(latitude, longitude) && !points.empty()) std::tie(latitude, longitude) = points.front();
  if (is_no_fix(latitude, longitude)) return std::nullopt;

  const PolylineProjection projection = state.polyline.project(latitude, longitude);
  return NavPosition{latitude, longitude, soc_percent,
                     smoothed_along_m(state, odometer_km, projection.along_m), projection.off_route_m};
}

std::optional<NavPosition> read_position(NavState& state, const std::optional<TelemetryHandle>& telemetry) {
  std::optional<VehicleSnapshot> snapshot;
  if (telemetry) snapshot = telemetry->snapshot();
  return read_position(state, snapshot);
}

double remaining_m(const NavState& state, double along_route_m) {
  return std::max(state.route_length_m - along_route_m, 0.0);
}

double remaining_fraction(const NavState& state, double along_route_m) {
  return state.route_length_m > 0.0 ? remaining_m(state, along_route_m) / state.route_length_m : 1.0;
}

double predicted_arrival_soc_percent(const NavState& state, double soc_percent, double fraction) {
  const double total_wh = plan_energy_wh(state);
  double capacity_wh = kFallbackCapacityWh;
  if (!state.plan.legs().empty()) {
    const double used_wh = total_wh * (1.0 - fraction);
    const double departure_percent = departure_soc_percent(state.plan);
    if (used_wh > 0.0 && departure_percent > 0.0) {
      const double implied_wh =
          used_wh / std::max(departure_percent - soc_percent, kMinSpentSocPercent) * 100.0;
      // A few Wh over an absurd charge difference can underflow to 0, which would divide by zero.
      if (implied_wh > 0.0) capacity_wh = implied_wh;
    } else if (used_wh <= 0.0) {
      // Nothing driven yet says nothing about the battery; the plan knows it.
      capacity_wh =
          planned_capacity_wh(total_wh, departure_percent, state.planned_arrival_soc_percent).value_or(capacity_wh);
    }
  }
  return soc_percent - (total_wh * fraction / capacity_wh) * 100.0;
}

ArrivalForecast forecast_arrival(const NavState& state, double soc_percent, double along_route_m) {
  if (state.plan.legs_size() > 1) return forecast_with_stops(state, soc_percent, along_route_m);
  const double fraction = remaining_fraction(state, along_route_m);
  return {predicted_arrival_soc_percent(state, soc_percent, fraction), state.planned_arrival_soc_percent};
}

NavigationUpdate initial_update(const NavState& state) {
  NavigationUpdate update;
  update.set_update_kind(kUpdateKindEta);
  update.set_remaining_distance_m(state.route_length_m);
  update.set_remaining_time_s(plan_time_s(state));
  update.set_remaining_energy_wh(plan_energy_wh(state));
  update.set_current_soc_percent(departure_soc_percent(state.plan));
  update.set_predicted_arrival_soc_percent(state.planned_arrival_soc_percent);
  set_window(update, window_at(state, 0.0));
  return update;
}

NavigationUpdate eta_update(const NavState& state, const NavPosition& position) {
  return progress_update(kUpdateKindEta, state, position);
}

NavigationUpdate offroute_notice(const NavState& state, const NavPosition& position) {
  NavigationUpdate update;
  update.set_update_kind(kUpdateKindOffRoute);
  update.set_remaining_distance_m(remaining_m(state, position.along_route_m));
  update.set_current_soc_percent(position.soc_percent);
  update.set_predicted_arrival_soc_percent(state.planned_arrival_soc_percent);
  const UpcomingWindow window = window_at(state, position.along_route_m);
  set_window(update, window);
  // Off the route the next maneuver's text and distance mean nothing.
  update.set_next_instruction("Re-routing...");
  update.set_distance_to_next_maneuver_m(0.0);
  return update;
}

NavigationUpdate soc_replan_notice(const NavState& state, const NavPosition& position) {
  return progress_update(kUpdateKindSocReplan, state, position);
}

// The flags are set as the notice is handed over: if it cannot be queued the
// session ends, so they are never read again.
std::optional<NavigationUpdate> offroute_check(NavState& state, const NavPosition& position,
                                               const NavigationSettings& settings) {
  const double threshold_m = settings.offroute_threshold_m;
  if (position.off_route_m > threshold_m) {
    if (state.offroute_ticks < std::numeric_limits<std::uint32_t>::max()) ++state.offroute_ticks;
    if (state.offroute_ticks >= settings.offroute_debounce_ticks && !state.reroute_sent) {
      keplo_support::log::info(
          kNavSessionTarget,
          fmt::format(
              "Off-route watchdog: {:.0f} m off polyline for {} consecutive ticks (threshold {:.0f} m), "
              "emitting reroute",
              position.off_route_m, state.offroute_ticks, threshold_m));
      state.reroute_sent = true;
      return offroute_notice(state, position);
    }
  } else if (position.off_route_m < threshold_m * 0.5) {
    state.offroute_ticks = 0;
    state.reroute_sent = false;
  }
  return std::nullopt;
}

std::optional<NavigationUpdate> soc_check(NavState& state, const NavPosition& position,
                                          const NavigationSettings& settings) {
  const ArrivalForecast forecast = forecast_arrival(state, position.soc_percent, position.along_route_m);
  const double predicted = forecast.predicted_percent;
  const double drift = predicted - forecast.planned_percent;
  const double floor = settings.soc_hard_reserve_pct + settings.soc_replan_reserve_margin_pct;
  const bool triggered = predicted < floor || std::fabs(drift) > settings.soc_replan_delta_pct;
  if (triggered && !state.soc_replan_sent) {
    // Adding +0 turns a drift of -0 into +0, which the log shows as "+0.0".
    keplo_support::log::info(
        kNavSessionTarget,
        fmt::format("SOC watchdog: predicted arrival {:.1f}% (planned {:.1f}%, drift {:+.1f}%, reserve floor "
                    "{:.1f}%) \u2014 emitting charge re-plan",
                    predicted, forecast.planned_percent, drift + 0.0, floor));
    state.soc_replan_sent = true;
    return soc_replan_notice(state, position);
  }
  if (predicted > floor && std::fabs(drift) < settings.soc_replan_delta_pct * 0.5) {
    state.soc_replan_sent = false;
  }
  return std::nullopt;
}

std::string format_cadence(std::chrono::milliseconds period) {
  const auto ms = period.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
}

std::string session_started_message(const PlanRouteResponse& plan, const NavigationSettings& settings) {
  return fmt::format(
      "Navigation session started: {} legs, {:.0f} m total, arrival SOC {:.1f}%; watchdogs: ETA every {}, "
      "off-route every {} (>{:.0f}m \u00d7 {} ticks), SOC every {} (\u0394{:.1f}%, reserve+{:.1f}%)",
      plan.legs_size(), plan.total_distance_m(), plan.arrival_soc_percent(),
      format_cadence(settings.nav_update_interval), format_cadence(settings.offroute_watchdog_interval),
      settings.offroute_threshold_m, settings.offroute_debounce_ticks,
      format_cadence(settings.soc_watchdog_interval), settings.soc_replan_delta_pct,
      settings.soc_replan_reserve_margin_pct);
}

}  // namespace keplo_router
