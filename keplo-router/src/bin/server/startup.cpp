/*
 * Turns the parsed command line into a running routing service. run_server calls the helpers in a
 * fixed order: precheck settings, vehicle configuration, routing profile and charge information,
 * charger overlay, spine routing context, telemetry subscriber, gRPC service, listen address,
 * server. Each step that can fail returns its error at once, so no later step runs after a
 * failure. The profile is shared with the service and passed as a raw pointer to the routing
 * context; run_server keeps it alive while the server waits.
 */
#include "startup.hpp"

#include <sys/stat.h>

#include <keplo_router/grpc_server.hpp>
#include <keplo_router/grpc_service.hpp>
#include <keplo_router/socket_address.hpp>
#include <keplo_router/spine.hpp>
#include <keplo_router/telemetry_sub.hpp>
#include <keplo_router/vehicle_config.hpp>
#include <keplo_support/log.hpp>

namespace keplo_router_server {

namespace log = keplo_support::log;
using keplo_support::Result;

keplo_router::PrecheckSettings precheck_settings_from(const Cli& cli) {
  keplo_router::PrecheckSettings settings;
  settings.gps_max_age_ms = cli.gps_max_age_ms;
  // When missing CAN data is allowed, can_max_age_ms keeps PrecheckSettings' own default and no
  // CAN timestamp is required.
  if (!cli.allow_missing_can) {
    settings.can_max_age_ms = cli.can_max_age_ms;
  }
  settings.require_can_timestamp = !cli.allow_missing_can;
  return settings;
}

keplo_router::NavigationSettings navigation_settings_from(const Cli& cli) {
  // Intervals beyond what a duration holds are clamped rather than wrapped.
  const auto millis = [](std::uint64_t value) {
    // The largest count the signed rep can hold; for example, 2^64−1 becomes milliseconds::max()
    // instead of a negative duration after the cast.
    constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(value, kMax)));
  };
  // The values are positional, so their order must follow NavigationSettings.
  return {millis(cli.nav_update_interval_ms),   millis(cli.offroute_watchdog_interval_ms),
          cli.offroute_threshold_m,             cli.offroute_debounce_ticks,
          millis(cli.soc_watchdog_interval_ms), cli.soc_replan_delta_pct,
          cli.soc_replan_reserve_margin_pct,    cli.soc_hard_reserve_pct};
}

Result<std::optional<tolvane_routing::EvConfig>> load_vehicle_config(const Cli& cli) {
  if (cli.distance_only) {
    return std::optional<tolvane_routing::EvConfig>{};
  }
  // Starts from the built-in EvConfig, which is kept when neither a vehicle file nor a vehicle
  // name is given.
  Result<tolvane_routing::EvConfig> loaded = tolvane_routing::EvConfig{};
  if (cli.vehicle_yaml) {
    loaded = keplo_router::load_ev_config_yaml(*cli.vehicle_yaml);
  } else if (cli.vehicle_name) {
    loaded = keplo_router::load_ev_config_named(cli.config_dir, *cli.vehicle_name);
  }
  // A failed load is returned as an error and never falls back to the defaults.
  if (!loaded) {
    return std::move(loaded.error());
  }
  return std::optional(std::move(*loaded));
}

std::shared_ptr<const tolvane_routing::RoutingProfile> build_routing_profile(
    const std::optional<tolvane_routing::EvConfig>& vehicle_config) {
  if (!vehicle_config) {
    return std::make_shared<const tolvane_routing::RoutingProfile>(tolvane_routing::CarProfile::car_short());
  }
  return std::make_shared<const tolvane_routing::RoutingProfile>(
      tolvane_routing::EvProfile::from_config(*vehicle_config));
}

std::optional<std::filesystem::path> charger_overlay_to_load(const Cli& cli) {
  // An empty path counts as unset and logs nothing.
  if (!cli.charger_overlay || cli.charger_overlay->empty()) {
    return std::nullopt;
  }
  struct stat metadata {};
  // Any stat failure, including a permission error, is treated as a missing file; only existence
  // is checked.
  if (::stat(cli.charger_overlay->c_str(), &metadata) != 0) {
    log::warn(kLogTarget, "charger overlay path set but file missing; continuing without charger stops",
              {{"path", cli.charger_overlay->string()}});
    return std::nullopt;
  }
  return cli.charger_overlay;
}

Result<SpinePaths> require_spine_paths(const Cli& cli) {
  if (!cli.spine_global_graph || !cli.spine_overlay) {
    // Checked after the vehicle configuration, so a bad vehicle file is reported first.
    return keplo_support::fail("--spine-global-graph and --spine-overlay are required");
  }
  return SpinePaths{*cli.spine_global_graph, *cli.spine_overlay};
}

Result<void> run_server(const Cli& cli) {
  const auto precheck = precheck_settings_from(cli);

  auto vehicle_config = load_vehicle_config(cli);
  if (!vehicle_config) return std::move(vehicle_config.error());

  const auto profile = build_routing_profile(*vehicle_config);

  std::optional<keplo_router::VehicleChargeInfo> vehicle_charge_info;
  if (*vehicle_config) {
    vehicle_charge_info = keplo_router::VehicleChargeInfo::from_config(**vehicle_config);
  }

  const auto charger_overlay = charger_overlay_to_load(cli);

  auto spine_paths = require_spine_paths(cli);
  if (!spine_paths) return std::move(spine_paths.error());
  // An empty landmarks path is passed as none, the same as an unset one.
  auto context = keplo_router::SpineRoutingContext::load_with_chargers(
      spine_paths->global_graph, spine_paths->overlay, charger_overlay, profile.get(),
      cli.search_landmarks && !cli.search_landmarks->empty() ? cli.search_landmarks : std::nullopt);
  if (!context) return std::move(context.error());

  // Runs in the background for the life of the process; nothing waits for a connection.
  const auto telemetry = keplo_router::start_telemetry_subscriber(cli.compute_node);
  log::info(kLogTarget, "telemetry subscriber started", {{"compute_node", cli.compute_node}});

  const auto service = keplo_router::KeploRouterGrpc::spine_only(
      *context, precheck, profile, navigation_settings_from(cli), std::move(vehicle_charge_info),
      cli.spine_min_trip_km, telemetry->handle());

  auto address = keplo_router::parse_socket_address(cli.listen);
  if (!address) return std::move(address.error());
  log::info(kLogTarget, "keplo-router-server listening", {{"addr", address->to_string()}});

  auto server = keplo_router::RunningServer::start(service, *address);
  if (!server) return std::move(server.error());
  (*server)->wait();
  // Reached only once wait() returns.
  return keplo_support::fail("gRPC server stopped serving");
}

}  // namespace keplo_router_server
