#pragma once

// The route searches' priority queue: a 4-ary min-heap in one flat vector,
// reused across searches. Four children per node halve the tree's depth, and
// the children of one node share a cache line, so a pop costs fewer and
// cheaper comparisons than in a binary heap.

#include <cstddef>
#include <vector>

namespace tolvane_routing::router_detail {

// `Before(a, b)` is true when a must leave the heap before b.
template <typename Entry, typename Before>
class SearchHeap {
 public:
  explicit SearchHeap(Before before = {}) : before_(before) {}

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const Entry& top() const { return entries_.front(); }
  void clear() { entries_.clear(); }

  void push(const Entry& entry) {
    std::size_t at = entries_.size();
    entries_.push_back(entry);
    while (at > 0) {
      const std::size_t parent = (at - 1) / kArity;
      if (!before_(entry, entries_[parent])) break;
      entries_[at] = entries_[parent];
      at = parent;
    }
    entries_[at] = entry;
  }

  Entry pop() {
    const Entry best = entries_.front();
    const Entry last = entries_.back();
    entries_.pop_back();
    const std::size_t count = entries_.size();
    if (count == 0) return best;
    std::size_t at = 0;
    for (;;) {
      const std::size_t first_child = at * kArity + 1;
      if (first_child >= count) break;
      const std::size_t end = first_child + kArity < count ? first_child + kArity : count;
      std::size_t child = first_child;
      for (std::size_t other = first_child + 1; other < end; ++other) {
        if (before_(entries_[other], entries_[child])) child = other;
      }
      if (!before_(entries_[child], last)) break;
      entries_[at] = entries_[child];
      at = child;
    }
    entries_[at] = last;
    return best;
  }

 private:
  static constexpr std::size_t kArity = 4;
  std::vector<Entry> entries_;
  [[no_unique_address]] Before before_;
};

}  // namespace tolvane_routing::router_detail
