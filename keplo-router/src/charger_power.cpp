/*
 * Decides which charger plugs fit the vehicle, and what power and label a charger offers it. Plug
 * names are compared after normalise trims Unicode white space and lowercases ASCII letters, and
 * same_plug treats type2 and type2_cable as interchangeable. A charger's per-connector offers are
 * used when it has any. Otherwise, its comma-separated plug_types string and its separate power
 * fields stand in. charger_effective_kw_and_display combines these to pick the best matching
 * power, caps that power at an optional limit, rejects anything under 0.05 kW, and builds the
 * label from the matching offers.
 */
#include <keplo_router/charger_power.hpp>

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace keplo_router {
namespace {

// Unicode white space, as UTF-8 sequences, trimmed from both ends of plug names.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string normalise(std::string_view name) {
  bool trimmed = true;
  // Repeats until a pass removes nothing, so mixed runs such as " \t CCS\r\n" are fully trimmed
  // and become "ccs".
  while (trimmed && !name.empty()) {
    trimmed = false;
    for (const std::string_view space : kWhiteSpace) {
      if (name.starts_with(space)) {
        name.remove_prefix(space.size());
        trimmed = true;
      }
      if (name.ends_with(space)) {
        name.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  std::string lower(name);
  // Only the bytes A–Z are changed, so the bytes of multi-byte UTF-8 sequences pass through
  // untouched.
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower;
}

// Expects both names already normalised; the type2 and type2_cable pairing holds in both
// directions.
bool same_plug(std::string_view a, std::string_view b) {
  return a == b || (a == "type2" && b == "type2_cable") || (a == "type2_cable" && b == "type2");
}

}  // namespace

std::string_view plug_display_name(std::string_view plug) {
  // Compared exactly, without normalising: "Type2" or any unknown name comes back unchanged, as a
  // view of the caller's string.
  if (plug == "ccs") return "CCS";
  if (plug == "type2") return "Typ 2 Dose";
  if (plug == "type1") return "Typ 1";
  if (plug == "schuko") return "Schuko";
  if (plug == "chademo") return "CHAdeMO";
  if (plug == "type2_cable") return "Typ 2 Stecker";
  return plug;
}

bool offer_matches_vehicle(std::string_view plug, const std::vector<std::string>& vehicle_plugs) {
  // A vehicle with no plug list accepts every offer.
  if (vehicle_plugs.empty()) return true;
  const std::string offered = normalise(plug);
  return std::ranges::any_of(vehicle_plugs, [&](const std::string& own) { return same_plug(normalise(own), offered); });
}

bool charger_has_compatible_plug(const routing_store::ChargerRecord& charger,
                                 const std::vector<std::string>& vehicle_plugs) {
  // When offers exist, plug_types is ignored, even if no offer matches.
  if (!charger.connector_offers.empty()) {
    return std::ranges::any_of(charger.connector_offers, [&](const routing_store::ConnectorOffer& offer) {
      return offer_matches_vehicle(offer.plug, vehicle_plugs);
    });
  }
  if (!charger.plug_types) return false;
  std::vector<std::string> items;
  std::string_view rest = *charger.plug_types;
  // Splits on commas and drops items left empty after trimming; for example, "CCS, ,Type2" gives
  // ccs and type2.
  while (true) {
    const auto comma = rest.find(',');
    if (std::string item = normalise(rest.substr(0, comma)); !item.empty()) items.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // An empty vehicle list matches nothing here, unlike offer_matches_vehicle.
  for (const std::string& own : vehicle_plugs) {
    const std::string vehicle_plug = normalise(own);
    if (std::ranges::any_of(items, [&](const std::string& item) { return same_plug(vehicle_plug, item); })) {
      return true;
    }
  }
  return false;
}

std::optional<std::pair<double, std::string>> charger_effective_kw_and_display(
    const routing_store::ChargerRecord& charger, const std::vector<std::string>& vehicle_plugs,
    std::optional<float> limit_kw) {
  constexpr float kMinimumKw = 0.05f;
  const auto& offers = charger.connector_offers;
  float raw_kw = 0.0f;
  if (!offers.empty()) {
    bool any = vehicle_plugs.empty();
    for (const auto& offer : offers) {
      if (!offer_matches_vehicle(offer.plug, vehicle_plugs)) continue;
      any = true;
      raw_kw = std::max(raw_kw, offer.power_kw);
    }
    if (!any) return std::nullopt;
  } else {
    // power_kw counts whenever the plug check passes. The cable figure also counts for a vehicle
    // with plain type2: vehicle ["type2"], type2_max 11, type2_cable_max 22 gives 22.
    if (!vehicle_plugs.empty() && !charger_has_compatible_plug(charger, vehicle_plugs)) return std::nullopt;
    std::vector<float> values;
    if (charger.power_kw) values.push_back(*charger.power_kw);
    if (charger.type2_max_kw && offer_matches_vehicle("type2", vehicle_plugs)) values.push_back(*charger.type2_max_kw);
    if (charger.type2_cable_max_kw &&
        (offer_matches_vehicle("type2_cable", vehicle_plugs) || offer_matches_vehicle("type2", vehicle_plugs))) {
      values.push_back(*charger.type2_cable_max_kw);
    }
    if (values.empty()) return std::nullopt;
    raw_kw = std::ranges::max(values);
  }
  // The negated comparison also rejects a NaN power.
  if (!(raw_kw >= kMinimumKw)) return std::nullopt;
  // For example, raw 150 kW with a limit of 50 gives 50, while a limit of 0 is rejected by the
  // next check.
  const float usable_kw = limit_kw ? std::min(raw_kw, *limit_kw) : raw_kw;
  if (!(usable_kw >= kMinimumKw)) return std::nullopt;

  // The label lists offer powers rather than the capped power, and it stays empty when the charger
  // has no offers.
  std::string display;
  for (const auto& offer : offers) {
    if (!offer_matches_vehicle(offer.plug, vehicle_plugs)) continue;
    if (!display.empty()) display += " \u00B7 ";
    // Power is rounded to whole kW; a count of two or more adds "× count", as in "CCS 150 kW × 2".
    display += offer.count >= 2
                   ? fmt::format("{} {:.0f} kW \u00D7 {}", plug_display_name(offer.plug), offer.power_kw, offer.count)
                   : fmt::format("{} {:.0f} kW", plug_display_name(offer.plug), offer.power_kw);
  }
  return std::pair{static_cast<double>(usable_kw), std::move(display)};
}

}  // namespace keplo_router
