// A stable sort that runs on the worker pool (utils/parallel_for.h) or in
// order on the calling thread, with the same result either way.
//
// The pool form sorts contiguous chunks stably, then merges neighbouring
// runs pairwise; std::merge takes from the left run on ties, so elements
// that compare equal keep their order, as std::stable_sort keeps it.
#ifndef TREVALON_UTILS_PARALLEL_STABLE_SORT_H_
#define TREVALON_UTILS_PARALLEL_STABLE_SORT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <vector>

#include "utils/execution.h"
#include "utils/parallel_for.h"

namespace trevalon {

// Sorts `items` stably by `less`. `less` must be safe to call from several
// threads at once; T must be default-constructible and movable. Invalidates
// iterators into `items` (the pool form swaps in a new buffer).
template <class T, class Less>
void parallel_stable_sort(std::vector<T>& items, const Less& less, Execution execution) {
  constexpr std::size_t kChunks = 16;  // a power of two
  constexpr std::size_t kMinParallel = 4096;
  const std::size_t n = items.size();
  if (execution == Execution::kSequential || n < kMinParallel) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  std::array<std::size_t, kChunks + 1> bound{};
  for (std::size_t c = 0; c <= kChunks; ++c) bound[c] = n * c / kChunks;
  parallel_for_ranges(kChunks, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c != last; ++c) {
      std::stable_sort(items.begin() + bound[c], items.begin() + bound[c + 1], less);
    }
  });
  std::vector<T> buffer(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &buffer;
  for (std::size_t width = 1; width < kChunks; width *= 2) {
    parallel_for_ranges(kChunks / (2 * width), [&](std::size_t first, std::size_t last) {
      for (std::size_t p = first; p != last; ++p) {
        const std::size_t lo = bound[2 * p * width], mid = bound[(2 * p + 1) * width];
        const std::size_t hi = bound[(2 * p + 2) * width];
        auto src = from->begin();
        std::merge(std::make_move_iterator(src + lo), std::make_move_iterator(src + mid),
                   std::make_move_iterator(src + mid), std::make_move_iterator(src + hi),
                   to->begin() + lo, less);
      }
    });
    std::swap(from, to);
  }
  if (from != &items) items.swap(buffer);
}

}  // namespace trevalon

#endif  // TREVALON_UTILS_PARALLEL_STABLE_SORT_H_
