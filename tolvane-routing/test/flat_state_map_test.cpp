/*
 * Checks that FlatStateMap drops all states on clear and that trim frees the slots only of a map
 * grown very large.
 */
#include "../src/flat_state_map.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace tolvane_routing::router_detail {
namespace {

struct IdentityHash {
  std::size_t operator()(std::uint32_t key) const { return mix64(key); }
};
using Map = FlatStateMap<std::uint32_t, IdentityHash, UINT32_MAX>;

// Inserts keys 0 to count - 1, each with its key as the distance, and fails if any key was already
// present.
void fill(Map& map, std::uint32_t count) {
  bool inserted = false;
  for (std::uint32_t key = 0; key < count; ++key) {
    map.find_or_insert(key, {static_cast<double>(key), 0}, inserted);
    ASSERT_TRUE(inserted) << key;
  }
}

TEST(FlatStateMap, ForgetsEverySearchAndGivesBackTheMemoryOfHugeOnes) {
  Map map;
  map.clear();
  fill(map, 1000);
  ASSERT_NE(map.find(999), nullptr);
  EXPECT_EQ(map.find(999)->dist, 999.0);
  const std::size_t small = map.slot_count();
  map.trim();
  EXPECT_EQ(map.slot_count(), small) << "a small map is kept for the next search";
  map.clear();
  EXPECT_EQ(map.find(999), nullptr) << "a new search sees none of the old states";

  fill(map, 1u << 21);  // needs 2^22 slots at half load
  EXPECT_GT(map.slot_count(), std::size_t{1} << 21);
  map.trim();
  // After 2^21 states, trim frees every slot, and the emptied map still accepts and finds new
  // keys.
  EXPECT_EQ(map.slot_count(), 0u);
  map.clear();
  EXPECT_EQ(map.find(5), nullptr);
  fill(map, 10);
  EXPECT_EQ(map.find(7)->dist, 7.0);
}

}  // namespace
}  // namespace tolvane_routing::router_detail
