#pragma once

// The graph file's road class and access codes under the names the generator
// thinks in.

#include <cstdint>

#include <tolvane_routing/graph_format.hpp>

namespace graph_synth::road {

inline constexpr std::uint8_t kMotorway = 0;
inline constexpr std::uint8_t kMotorwayLink = 1;
inline constexpr std::uint8_t kTrunk = 2;
inline constexpr std::uint8_t kTrunkLink = 3;
inline constexpr std::uint8_t kPrimary = 4;
inline constexpr std::uint8_t kSecondary = 6;
inline constexpr std::uint8_t kTertiary = 8;
inline constexpr std::uint8_t kUnclassified = 10;
inline constexpr std::uint8_t kResidential = 11;
inline constexpr std::uint8_t kService = 12;
inline constexpr std::uint8_t kLivingStreet = 13;

static_assert(tolvane_routing::kRoadClassNames[kMotorway] == "motorway");
static_assert(tolvane_routing::kRoadClassNames[kMotorwayLink] == "motorway_link");
static_assert(tolvane_routing::kRoadClassNames[kTrunk] == "trunk");
static_assert(tolvane_routing::kRoadClassNames[kTrunkLink] == "trunk_link");
static_assert(tolvane_routing::kRoadClassNames[kPrimary] == "primary");
static_assert(tolvane_routing::kRoadClassNames[kSecondary] == "secondary");
static_assert(tolvane_routing::kRoadClassNames[kTertiary] == "tertiary");
static_assert(tolvane_routing::kRoadClassNames[kUnclassified] == "unclassified");
static_assert(tolvane_routing::kRoadClassNames[kResidential] == "residential");
static_assert(tolvane_routing::kRoadClassNames[kService] == "service");
static_assert(tolvane_routing::kRoadClassNames[kLivingStreet] == "living_street");

// Access classes: 1 to 3 may be driven to reach a destination on them, 4 only
// next to a route's ends, 6 never.
inline constexpr std::uint8_t kAccessOpen = 0;
inline constexpr std::uint8_t kAccessDestination = 1;
inline constexpr std::uint8_t kAccessCustomers = 2;
inline constexpr std::uint8_t kAccessDelivery = 3;
inline constexpr std::uint8_t kAccessPrivate = 4;
inline constexpr std::uint8_t kAccessNo = 6;

// Node junction kinds read by guidance.
inline constexpr std::uint8_t kJunctionRoundabout = 1;
inline constexpr std::uint8_t kJunctionFork = 4;

}  // namespace graph_synth::road
