#pragma once

// Start-up in its fixed order: settings, vehicle configuration, charger overlay
// presence, routing data, service object, listener. Each step is one call so the
// order reads from top to bottom in run_server().

#include <filesystem>
#include <memory>
#include <optional>

#include <keplo_router/service_settings.hpp>
#include <keplo_support/error.hpp>
#include <tolvane_routing/config.hpp>
#include <tolvane_routing/profile.hpp>

#include "cli.hpp"

namespace keplo_router_server {

inline constexpr std::string_view kLogTarget = "keplo_router_server";

keplo_router::PrecheckSettings precheck_settings_from(const Cli& cli);
keplo_router::NavigationSettings navigation_settings_from(const Cli& cli);

// The vehicle configuration, or none in distance-only mode. A vehicle file beats
// a vehicle name, which beats the built-in defaults.
keplo_support::Result<std::optional<tolvane_routing::EvConfig>> load_vehicle_config(const Cli& cli);

// The charger overlay to load, if any. A path that names nothing is logged and
// skipped: the server then plans without charge stops.
std::optional<std::filesystem::path> charger_overlay_to_load(const Cli& cli);

// The EV profile from the vehicle configuration, or the shortest-distance car
// profile when there is none (distance-only mode).
std::shared_ptr<const tolvane_routing::RoutingProfile> build_routing_profile(
    const std::optional<tolvane_routing::EvConfig>& vehicle_config);

struct SpinePaths {
  std::filesystem::path global_graph;
  std::filesystem::path overlay;
};

keplo_support::Result<SpinePaths> require_spine_paths(const Cli& cli);


// Runs start-up and then serves until the process ends. Returns only on failure.
keplo_support::Result<void> run_server(const Cli& cli);

}  // namespace keplo_router_server
