#pragma once

// Search state indexed directly by node or edge id, without hashing, in
// pages allocated the first time a search touches them. A search near one
// place touches few pages (ids follow the map's locality), so a thread keeps
// megabytes, not one slot for every edge of a continent. Slots carry the
// generation that wrote them: a new search starts without clearing.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace tolvane_routing::router_detail {

class PagedStates {
 public:
  static constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;

  struct Slot {
    double dist;
    std::uint32_t parent;
    std::uint32_t generation;
  };

  // Starts a search over states 0 .. state_count - 1.
  void begin(std::size_t state_count) {
    pages_.resize((state_count + kPageSize - 1) >> kPageBits);
    if (++generation_ == 0) {
      // After 2^32 searches, stale slots could pass for current ones.
      for (auto& page : pages_) page.reset();
      allocated_ = 0;
      generation_ = 1;
    }
  }

  const Slot* find(std::uint32_t index) const {
    const auto& page = pages_[index >> kPageBits];
    if (page == nullptr) return nullptr;
    const Slot& slot = page[index & kPageMask];
    return slot.generation == generation_ ? &slot : nullptr;
  }

  // The state's slot, unreached (largest double, no parent) if this search has not written it.
  Slot& touch(std::uint32_t index) {
    auto& page = pages_[index >> kPageBits];
    if (page == nullptr) {
      page = std::make_unique<Slot[]>(kPageSize);  // zeroed: generation 0 is never current
      ++allocated_;
    }
    Slot& slot = page[index & kPageMask];
    if (slot.generation != generation_) slot = {std::numeric_limits<double>::max(), kNoParent, generation_};
    return slot;
  }

  // Gives back the pages of a search that roamed far, beyond what common
  // searches need, so that one long search does not weigh on the thread forever.
  void trim(std::size_t keep_pages) {
    if (allocated_ <= keep_pages) return;
    for (auto& page : pages_) page.reset();
    allocated_ = 0;
  }

  std::size_t allocated_bytes() const { return allocated_ * kPageSize * sizeof(Slot); }

 private:
  static constexpr unsigned kPageBits = 10;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  static constexpr std::uint32_t kPageMask = kPageSize - 1;

  std::vector<std::unique_ptr<Slot[]>> pages_;
  std::uint32_t generation_ = 0;
  std::size_t allocated_ = 0;
};

}  // namespace tolvane_routing::router_detail
