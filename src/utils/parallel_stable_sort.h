// A stable sort that runs on the worker pool (utils/parallel_for.h) or in
// order on the calling thread, with the same result either way.
//
// The pool form sorts contiguous chunks stably, then merges neighbouring
// runs pairwise; std::merge takes from the left run on ties, so elements
// that compare equal keep their order, as std::stable_sort keeps it. Every
// merge is cut into pieces at split points of its output (a merge path), so
// that each pass, the last one included, has as many tasks as chunks.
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
namespace sort_detail {

// How many of the first `d` outputs of the stable merge of `left` and
// `right` (left first on ties) come from `left`.
template <class It, class Less>
std::size_t merge_split(It left, std::size_t nleft, It right, std::size_t nright, std::size_t d,
                        const Less& less) {
  // The least i with i == nleft, j == 0 or right[j - 1] < left[i], where
  // j = d - i: the predicate only turns true as i grows.
  std::size_t lo = d > nright ? d - nright : 0, hi = std::min(d, nleft);
  while (lo < hi) {
    const std::size_t i = lo + (hi - lo) / 2;
    if (less(right[d - i - 1], left[i])) {
      hi = i;
    } else {
      lo = i + 1;
    }
  }
  return lo;
}

}  // namespace sort_detail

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
    // Merge p of this pass is cut into 2 * width pieces, piece q making its
    // q-th share of the output. The cuts are found before any piece moves
    // elements away.
    const std::size_t pieces = 2 * width;
    auto src = from->begin();
    std::array<std::size_t, kChunks> out_at{}, left_at{};  // per piece: where its output starts, how much of the left run precedes it
    for (std::size_t t = 0; t < kChunks; ++t) {
      const std::size_t p = t / pieces, q = t % pieces;
      const std::size_t lo = bound[2 * p * width], mid = bound[(2 * p + 1) * width];
      const std::size_t hi = bound[(2 * p + 2) * width];
      out_at[t] = (hi - lo) * q / pieces;
      left_at[t] = sort_detail::merge_split(src + lo, mid - lo, src + mid, hi - mid, out_at[t], less);
    }
    parallel_for_ranges(kChunks, [&](std::size_t first, std::size_t last) {
      for (std::size_t t = first; t != last; ++t) {
        const std::size_t p = t / pieces, q = t % pieces;
        const std::size_t lo = bound[2 * p * width], mid = bound[(2 * p + 1) * width];
        // The piece ends where the next one of its merge starts, or at the merge's end.
        const std::size_t d0 = out_at[t], i0 = left_at[t];
        const std::size_t d1 = q + 1 < pieces ? out_at[t + 1] : bound[(2 * p + 2) * width] - lo;
        const std::size_t i1 = q + 1 < pieces ? left_at[t + 1] : mid - lo;
        std::merge(std::make_move_iterator(src + lo + i0), std::make_move_iterator(src + lo + i1),
                   std::make_move_iterator(src + mid + (d0 - i0)), std::make_move_iterator(src + mid + (d1 - i1)),
                   to->begin() + lo + d0, less);
      }
    });
    std::swap(from, to);
  }
  if (from != &items) items.swap(buffer);
}

}  // namespace trevalon

#endif  // TREVALON_UTILS_PARALLEL_STABLE_SORT_H_
