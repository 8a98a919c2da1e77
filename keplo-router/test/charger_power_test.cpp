/*
 * Tests plug matching and the choice of charging power and display text for a ChargerRecord.
 * Connector offers decide when a record has them; otherwise its plug list and per-type powers do.
 * The cases pin down trimming, lower-casing, type2 cable fit, power limits, and rejected results.
 */
#include <keplo_router/charger_power.hpp>

#include <gtest/gtest.h>

namespace keplo_router {
namespace {

using routing_store::ChargerRecord;
using routing_store::ConnectorOffer;

// Only the offers are set; every other field keeps its default.
ChargerRecord with_offers(std::vector<ConnectorOffer> offers) {
  ChargerRecord charger;
  charger.connector_offers = std::move(offers);
  return charger;
}

TEST(ChargerPlugs, NamesAreTrimmedLowerCasedAndType2FitsTheCable) {
  // Leading spaces and a trailing no-break space must be trimmed and the case folded before
  // matching.
  const std::vector<std::string> vehicle = {"  Type2_Cable\u00A0"};
  EXPECT_TRUE(offer_matches_vehicle("type2", vehicle));
  EXPECT_TRUE(offer_matches_vehicle("TYPE2", vehicle));
  EXPECT_TRUE(offer_matches_vehicle(" type2_cable ", vehicle));
  EXPECT_FALSE(offer_matches_vehicle("ccs", vehicle));
  // An empty vehicle plug list accepts any offer.
  EXPECT_TRUE(offer_matches_vehicle("anything", {}));

  ChargerRecord listed;
  // Entries are comma-separated and may be blank; " , " holds no entry, so nothing matches, and
  // neither does a default record.
  listed.plug_types = " CCS, ,Type2 ";
  EXPECT_TRUE(charger_has_compatible_plug(listed, {"type2_cable"}));
  EXPECT_TRUE(charger_has_compatible_plug(listed, {"ccs"}));
  EXPECT_FALSE(charger_has_compatible_plug(listed, {"chademo"}));
  listed.plug_types = " , ";
  EXPECT_FALSE(charger_has_compatible_plug(listed, {"ccs"}));
  EXPECT_FALSE(charger_has_compatible_plug(ChargerRecord{}, {"ccs"}));
  // With offers the plug list is not consulted.
  ChargerRecord offered = with_offers({{"ccs", 1, 50.0f}});
  offered.plug_types = "chademo";
  EXPECT_FALSE(charger_has_compatible_plug(offered, {"chademo"}));
}

TEST(ChargerPower, PowerLimitsAndDisplayTexts) {
  const ChargerRecord mixed = with_offers({{"type2", 1, 22.0f}, {"ccs", 1, 150.0f}});
  const auto ccs_only = charger_effective_kw_and_display(mixed, {"ccs"}, std::nullopt);
  ASSERT_TRUE(ccs_only);
  EXPECT_EQ(ccs_only->first, 150.0);
  EXPECT_EQ(ccs_only->second, "CCS 150 kW");

  // The limit caps the usable power at 50 while the display still shows the charger's own 150 kW.
  const auto limited = charger_effective_kw_and_display(mixed, {"ccs"}, 50.0f);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->first, 50.0);
  EXPECT_EQ(limited->second, "CCS 150 kW");

  // With no vehicle plugs the highest offer counts, and the display lists every offer in the given
  // order, joined by a middle dot.
  const auto any_plug = charger_effective_kw_and_display(mixed, {}, std::nullopt);
  ASSERT_TRUE(any_plug);
  EXPECT_EQ(any_plug->first, 150.0);
  EXPECT_EQ(any_plug->second, "Typ 2 Dose 22 kW \u00B7 CCS 150 kW");

  // A count of 2 adds "× 2" and a count of 0 adds nothing; only names found in the table are
  // rewritten.
  const auto pair = charger_effective_kw_and_display(with_offers({{"chademo", 2, 300.0f}, {"CCS", 0, 50.0f}}), {},
                                                     std::nullopt);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->second, "CHAdeMO 300 kW \u00D7 2 \u00B7 CCS 50 kW");  // "CCS" is not in the table

  EXPECT_FALSE(charger_effective_kw_and_display(mixed, {"chademo"}, std::nullopt));
  // Both an offer of 0.04 kW and a limit of 0.01 kW give no result.
  EXPECT_FALSE(charger_effective_kw_and_display(with_offers({{"ccs", 1, 0.04f}}), {"ccs"}, std::nullopt));
  EXPECT_FALSE(charger_effective_kw_and_display(mixed, {"ccs"}, 0.01f));
}

TEST(ChargerPower, WithoutOffersTheRecordPowersCount) {
  ChargerRecord charger;
  charger.power_kw = 11.0f;
  charger.type2_max_kw = 22.0f;
  charger.plug_types = "Type2";
  // Without offers, a type2 vehicle gets the type2 maximum of 22 kW rather than the 11 kW record
  // power, and the display text is empty.
  const auto type2 = charger_effective_kw_and_display(charger, {"type2"}, std::nullopt);
  ASSERT_TRUE(type2);
  EXPECT_EQ(type2->first, 22.0);
  EXPECT_EQ(type2->second, "");

  // The cable power counts for a type2 vehicle too; an incompatible vehicle gets nothing.
  ChargerRecord cable;
  cable.type2_cable_max_kw = 43.0f;
  cable.plug_types = "type2_cable";
  EXPECT_EQ(charger_effective_kw_and_display(cable, {"type2"}, std::nullopt)->first, 43.0);
  EXPECT_FALSE(charger_effective_kw_and_display(cable, {"ccs"}, std::nullopt));
  EXPECT_FALSE(charger_effective_kw_and_display(ChargerRecord{}, {}, std::nullopt));
}

}  // namespace
}  // namespace keplo_router
