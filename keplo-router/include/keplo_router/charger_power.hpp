#pragma once

// Whether a vehicle can plug in at a charger, how much power it gets there,
// and the short connector text shown to the driver.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <routing_store/charger_records.hpp>

namespace keplo_router {

// An empty vehicle list accepts every plug; "type2" and "type2_cable" fit each other.
bool offer_matches_vehicle(std::string_view plug, const std::vector<std::string>& vehicle_plugs);

// Callers pass a non-empty vehicle list (they treat an empty one as compatible).
bool charger_has_compatible_plug(const routing_store::ChargerRecord& charger,
                                 const std::vector<std::string>& vehicle_plugs);

// The usable power in kW and the display text, or none for a charger the vehicle cannot use.
std::optional<std::pair<double, std::string>> charger_effective_kw_and_display(
    const routing_store::ChargerRecord& charger, const std::vector<std::string>& vehicle_plugs,
    std::optional<float> limit_kw);

// The display name of a connector's plug text, compared exactly.
std::string_view plug_display_name(std::string_view plug);

}  // namespace keplo_router
