#pragma once

// The single-threaded core of a navigation session: where the car is along
// the planned route, the updates it is sent, and the off-route and
// state-of-charge watchdogs' state. The session's thread calls these on every
// tick; nothing here blocks, sends or shares state.
//
// Numbers a plan brings that are not finite never reach an update: the
// polyline keeps only its finite points, a route length that is not finite or
// negative is the polyline's own length, and the other totals, the first
// leg's departure charge and the planned arrival charge count as 0. A GPS fix
// that is not finite counts as no fix, a state of charge that is not finite as
// no state of charge (0).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <keplo_router.pb.h>

#include <keplo_router/polyline_index.hpp>
#include <keplo_router/service_settings.hpp>
#include <keplo_router/vehicle_snapshot.hpp>

namespace keplo_router {

inline constexpr std::string_view kNavSessionTarget = "keplo_router::nav_session";

// NavigationUpdate.update_kind values.
inline constexpr std::int32_t kUpdateKindEta = 1;
inline constexpr std::int32_t kUpdateKindOffRoute = 2;
inline constexpr std::int32_t kUpdateKindSocReplan = 3;

// Maneuvers an update shows from the next one on.
inline constexpr std::size_t kUpcomingManeuverWindow = 10;

// The odometer reading and the along-route distance when dead reckoning last
// started over.
struct OdometerAnchor {
  double anchor_odometer_km = 0.0;
  double anchor_along_m = 0.0;
  friend bool operator==(const OdometerAnchor&, const OdometerAnchor&) = default;
};

struct NavPosition {
  double latitude = 0.0, longitude = 0.0, soc_percent = 0.0, along_route_m = 0.0, off_route_m = 0.0;
};

struct NavState {
  PlanRouteResponse plan;
  // (lat, lon), with the boxes that place a position on it without measuring
  // every segment on every tick.
  PolylineIndex polyline;
  double route_length_m = 0.0;
  double planned_arrival_soc_percent = 0.0;
  std::optional<OdometerAnchor> odometer_anchor;
  std::uint32_t offroute_ticks = 0;
  bool reroute_sent = false;
  bool soc_replan_sent = false;
  // The plan's maneuvers copied once into one array, which the upcoming
  // window is taken from on every update.
  std::vector<ManeuverInstruction> maneuvers;

  static NavState from_plan(PlanRouteResponse plan);
};

// Where the car is now, from one snapshot (nullopt: the session has no
// telemetry), placed on the route as project_onto_polyline places it. Without
// a GPS fix the route start stands in for the car; with neither, nothing. A
// usable odometer smooths the along-route distance while it agrees with the
// GPS projection within 40 m, and re-anchors when not.
std::optional<NavPosition> read_position(NavState& state, const std::optional<VehicleSnapshot>& snapshot);
// Takes one snapshot of the handle, if there is one.
std::optional<NavPosition> read_position(NavState& state, const std::optional<TelemetryHandle>& telemetry);

// Route left ahead of `along_route_m`, never negative.
double remaining_m(const NavState& state, double along_route_m);
// The share of the route left: remaining over the route length, 1 for a route of no length.
double remaining_fraction(const NavState& state, double along_route_m);
// The charge left on arrival, spending the rest of the plan's energy at the
// capacity implied by the charge spent so far (17,600 Wh when nothing tells).
// Before anything is driven, the battery the plan was made with.
double predicted_arrival_soc_percent(const NavState& state, double soc_percent, double fraction);

// The charge predicted where the car next arrives, and what the plan expects
// there. Without charge stops that is the destination (as above). With charge
// stops, the destination's charge depends on the stops, not on the battery
// now; the forecast is for the end of the stretch the car is on (the next stop,
// or the destination after the last one), at the plan's battery size until the
// charge spent on the stretch tells better, and a car just past a stop with
// less than the plan leaves it with is taken to be charging there.
struct ArrivalForecast {
  double predicted_percent = 0.0;
  double planned_percent = 0.0;
};
ArrivalForecast forecast_arrival(const NavState& state, double soc_percent, double along_route_m);

NavigationUpdate initial_update(const NavState& state);                                  // kind 1 at 0 m
NavigationUpdate eta_update(const NavState& state, const NavPosition& position);         // kind 1
NavigationUpdate offroute_notice(const NavState& state, const NavPosition& position);    // kind 2
NavigationUpdate soc_replan_notice(const NavState& state, const NavPosition& position);  // kind 3

// One check of a watchdog: counts and arms or re-arms it, logs the notice
// line, and returns the notice the session is to send, or nothing. One notice
// per excursion: the off-route one re-arms within half the threshold, the
// state-of-charge one above the reserve floor and within half the allowed drift.
std::optional<NavigationUpdate> offroute_check(NavState& state, const NavPosition& position,
                                               const NavigationSettings& settings);
std::optional<NavigationUpdate> soc_check(NavState& state, const NavPosition& position,
                                          const NavigationSettings& settings);

// A timer period as the log shows it: seconds from one second on ("1s",
// "1.5s", "30s"), milliseconds below ("500ms").
std::string format_cadence(std::chrono::milliseconds period);

// The line that opens a session's log.
std::string session_started_message(const PlanRouteResponse& plan, const NavigationSettings& settings);

}  // namespace keplo_router
