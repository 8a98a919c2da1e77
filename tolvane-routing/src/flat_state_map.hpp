#pragma once

// An open-addressing hash map from search states to their distance and parent,
// for the restricted searches whose state spaces (node × incoming edge, or
// previous node × node) are too large to index densely. Slots carry the
// generation that wrote them, so one map is reused across queries on a thread
// without clearing.

#include <bit>
#include <cstdint>
#include <vector>

namespace tolvane_routing::router_detail {

// `kNoParent` is a state no search reaches; it marks the start's missing
// parent, so that a slot needs no flag of its own (an edge state's slot is
// then 32 bytes, two to a cache line).
template <typename State, typename Hash, State kNoParent>
class FlatStateMap {
 public:
  struct Value {
    double dist;
    State parent;
    bool has_parent() const { return !(parent == kNoParent); }
  };
  static constexpr State no_parent() { return kNoParent; }
  static constexpr std::size_t slot_bytes() { return sizeof(Slot); }

  void clear() {
    ++generation_;
    size_ = 0;
    if (slots_.empty() || generation_ == 0) {
      slots_.assign(std::max<std::size_t>(slots_.size(), 1024), Slot{});
      generation_ = 1;
    }
  }

  // Gives the memory of a map that grew past what common searches need back
  // to the system: an exhaustive search of a large graph can grow it to
  // gigabytes, which a thread should not keep for the rest of its life.
  void trim() {
    if (slots_.size() <= kKeptSlots) return;
    std::vector<Slot>().swap(slots_);
    generation_ = 0;
    size_ = 0;
  }

  std::size_t slot_count() const { return slots_.size(); }

  // Call clear() before the first search and after trim().
  Value* find(const State& state) {
    for (std::size_t i = index(state);; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.generation != generation_) return nullptr;
      if (slot.state == state) return &slot.value;
    }
  }

  // The value of `state`, inserted with `initial` when absent.
  Value& find_or_insert(const State& state, const Value& initial, bool& inserted) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = index(state);; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.generation != generation_) {
        slot = Slot{state, initial, generation_};
        ++size_;
        inserted = true;
        return slot.value;
      }
      if (slot.state == state) {
        inserted = false;
        return slot.value;
      }
    }
  }

 private:
  struct Slot {
    State state{};
    Value value{};
    std::uint32_t generation = 0;
  };

  // 2^21 slots (tens of MiB) hold the states of a search across a city.
  static constexpr std::size_t kKeptSlots = std::size_t{1} << 21;

  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t index(const State& state) const { return Hash{}(state) & mask(); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::uint32_t old_generation = generation_;
    slots_.assign(old.size() * 2, Slot{});
    generation_ = 1;
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.generation != old_generation) continue;
      bool inserted = false;
      find_or_insert(slot.state, slot.value, inserted);
    }
  }

  std::vector<Slot> slots_;
  std::uint32_t generation_ = 0;
  std::size_t size_ = 0;
};

// Trims a thread's map when the search that used it returns, however it returns.
template <typename Map>
class TrimOnExit {
 public:
  explicit TrimOnExit(Map& map) : map_(map) {}
  TrimOnExit(const TrimOnExit&) = delete;
  TrimOnExit& operator=(const TrimOnExit&) = delete;
  ~TrimOnExit() { map_.trim(); }

 private:
  Map& map_;
};

// A 64-bit mix good enough for open addressing.
inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace tolvane_routing::router_detail
