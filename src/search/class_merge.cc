#include "search/class_merge.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>

namespace trevalon {

ECCs merge_sorted_classes(std::vector<ECCs>& parts, uint32_t nqubits) {
  std::size_t total = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const std::vector<ECC>& classes = parts[p].eccs();
    if (parts[p].nqubits() != nqubits && !classes.empty()) {
      throw std::invalid_argument("part " + std::to_string(p) + " holds classes on " +
                                  std::to_string(parts[p].nqubits()) + " qubits, not " + std::to_string(nqubits));
    }
    if (!std::is_sorted(classes.begin(), classes.end())) {
      throw std::invalid_argument("part " + std::to_string(p) + " is not sorted");
    }
    total += classes.size();
  }
  // Each class is moved, never copied: the driver of a cluster merges the
  // classes of the whole map and should hold them once.
  std::vector<std::vector<ECC>> lists;
  lists.reserve(parts.size());
  for (ECCs& part : parts) {
    lists.push_back(std::move(part).take_eccs());
    part = ECCs();
  }
  // The heap holds the next class of each list; ties go to the lower list,
  // which is the order a stable sort of the parts laid end to end gives.
  using Head = std::pair<std::size_t, std::size_t>;  // (list, index in it)
  auto later = [&](const Head& a, const Head& b) {
    const ECC& x = lists[a.first][a.second];
    const ECC& y = lists[b.first][b.second];
    if (y < x) return true;
    if (x < y) return false;
    return a.first > b.first;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  for (std::size_t l = 0; l < lists.size(); ++l) {
    if (!lists[l].empty()) heads.emplace(l, 0);
  }
  std::vector<ECC> merged;
  merged.reserve(total);
  while (!heads.empty()) {
    const auto [l, i] = heads.top();
    heads.pop();
    merged.push_back(std::move(lists[l][i]));
    if (i + 1 < lists[l].size()) {
      heads.emplace(l, i + 1);
    } else {
      std::vector<ECC>().swap(lists[l]);  // a finished part's shells go at once
    }
  }
  return ECCs(std::move(merged), nqubits);
}

}  // namespace trevalon
