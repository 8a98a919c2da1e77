#pragma once

// Constants of the graph file format shared by the reader and the writer:
// magic bytes, record sizes per version, and the road class and country tables.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane_routing {

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoEdge = 0xFFFFFFFFu;

namespace graph_format {

inline constexpr std::uint32_t kMinVersion = 1;
inline constexpr std::uint32_t kMaxVersion = 7;
inline constexpr std::uint64_t kHeaderSize = 64;
inline constexpr std::string_view kMagic = "TLVG";
inline constexpr std::string_view kReverseMagic = "RCSR";
inline constexpr std::string_view kMainComponentMagic = "MCCM";
inline constexpr std::string_view kRefPoolMagic = "TREF";
inline constexpr std::string_view kNamePoolMagic = "TNAM";
inline constexpr std::string_view kDestinationPoolMagic = "TDST";
inline constexpr std::string_view kExitRefPoolMagic = "TJXR";

// Header field offsets.
inline constexpr std::uint64_t kVersionOffset = 4;
inline constexpr std::uint64_t kNodeCountOffset = 8;
inline constexpr std::uint64_t kEdgeCountOffset = 12;
inline constexpr std::uint64_t kCellSizeOffset = 16;
inline constexpr std::uint64_t kGridLat0Offset = 20;
inline constexpr std::uint64_t kGridLon0Offset = 24;
inline constexpr std::uint64_t kGridRowsOffset = 28;
inline constexpr std::uint64_t kGridColsOffset = 32;
inline constexpr std::uint64_t kLongLengthCountOffset = 36;
inline constexpr std::uint64_t kRestrictionPayloadOffset = 40;
inline constexpr std::uint64_t kRestrictionPairCountOffset = 48;
inline constexpr std::uint64_t kRestrictionTripleCountOffset = 52;
inline constexpr std::uint64_t kReverseAdjacencyOffset = 56;

constexpr std::uint32_t node_record_size(std::uint32_t version) {
  return version >= 7 ? 20 : version == 6 ? 16 : 12;
}
constexpr std::uint32_t edge_record_size(std::uint32_t version) {
  return version >= 7 ? 32 : version == 6 ? 18 : 14;
}

// Edge flag bits.
inline constexpr std::uint8_t kFlagToll = 1u << 0;
inline constexpr std::uint8_t kFlagBit1 = 1u << 1;
inline constexpr std::uint8_t kFlagElevation = 1u << 3;
inline constexpr std::uint8_t kFlagLongLength = 1u << 4;
inline constexpr unsigned kAccessShift = 5;

}  // namespace graph_format

inline constexpr std::uint8_t kRoadClassCount = 14;
inline constexpr std::array<std::string_view, kRoadClassCount> kRoadClassNames = {
    "motorway",       "motorway_link", "trunk",       "trunk_link",   "primary",
    "primary_link",   "secondary",     "secondary_link", "tertiary",  "tertiary_link",
    "unclassified",   "residential",   "service",     "living_street"};

// Codes 1 to 46 in the file; bit numbers 0 to 45 in country masks.
inline constexpr std::uint8_t kCountryCount = 46;
inline constexpr std::array<std::string_view, kCountryCount> kCountryCodes = {
    "AT", "BE", "CH", "CZ", "DE", "DK", "ES", "FI", "FR", "GB", "HR", "HU", "IE", "IT", "LU", "NL",
    "NO", "PL", "PT", "RO", "SE", "SI", "SK", "BA", "BG", "GR", "LT", "LV", "EE", "RS", "ME", "MK",
    "AL", "XK", "BY", "UA", "MD", "AD", "MC", "LI", "SM", "VA", "MT", "CY", "IS", "TR"};

// Road class code for a class name; none for anything else.
std::optional<std::uint8_t> road_class_code(std::string_view name);

// Bit number (0 = AT ... 45 = TR) of an upper-case two-letter country code.
std::optional<std::uint32_t> country_code_to_bit(std::string_view code);

}  // namespace tolvane_routing
