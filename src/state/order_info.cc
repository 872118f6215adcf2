/*
 * Derives a canonical order of a state's qubits, records which of them tie, and lists the
 * permutations that only reorder tied positions. StateVec::get_orderinfo keys each qubit by
 * quantised amplitudes and sorts them into an OrderInfo. Its permut_ lists the positions, and
 * eq_classes_ holds the end offset of each class of equal keys. as_bits packs this into a Permut32
 * and a 7-bit tie mask where bit i links positions i and i + 1; order_bits computes the same pair
 * directly from up to 8 keys. eqmask_to_perms turns a tie mask into its permutation list, built
 * once per mask and kept for the life of the process.
 */
#include "state/order_info.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "scalar/quantise.h"
#include "state/state_vec.h"

namespace trevalon {
namespace {

// A mask has 7 bits, one per adjacent pair of 8 positions, so 128 entries cover every mask.
constexpr std::size_t kMasks = 128;

struct TieEntry {
  std::once_flag once;
  // Set once `perms` is built; lets the hot path skip call_once's setup.
  std::atomic<bool> built{false};
  std::vector<Permut32> perms;
};

// EQMASK_TO_PERMS: one lazily filled list per mask, alive until exit.
TieEntry* eqmask_table() {
  static TieEntry* table = new TieEntry[kMasks];
  return table;
}

std::vector<Permut32> build_entry(uint8_t mask) {
  // class_of[i]: index of the class holding position i.
  uint8_t class_of[8];
  class_of[0] = 0;
  for (uint8_t k = 1; k < 8; ++k) {
    // Position k joins position k - 1's class when mask bit k - 1 is set, and otherwise opens the
    // next class. For example, mask 0b0000101 gives class_of = [0, 0, 1, 1, 2, 3, 4, 5].
    class_of[k] = static_cast<uint8_t>(class_of[k - 1] + ((mask >> (k - 1)) & 1 ? 0 : 1));
  }
  std::vector<Permut32> out;
  // Keeps each permutation from Permut32::all(8) that maps every position into its own class; the
  // example mask above keeps four.
  for (Permut32 p : Permut32::all(8)) {
    bool keeps = true;
    for (uint8_t i = 0; i < 8 && keeps; ++i) keeps = class_of[p.get(i)] == class_of[i];
    if (keeps) out.push_back(p);
  }
  return out;
}

}  // namespace

std::span<const Permut32> eqmask_to_perms(uint8_t mask) {
  check_index(mask, kMasks);
  TieEntry& e = eqmask_table()[mask];
  // The acquire load pairs with the release store inside call_once, so a reader that sees true
  // also sees the filled vector. Other readers wait in call_once while one thread builds it.
  if (!e.built.load(std::memory_order_acquire)) {
    std::call_once(e.once, [&] {
      e.perms = build_entry(mask);
      e.built.store(true, std::memory_order_release);
    });
  }
  // The span points into a table that is never freed, so it stays valid.
  return e.perms;
}

OrderInfo::OrderInfo(std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) permut_.push_back(i);
  // eq_classes_ holds end offsets; here there is a single class spanning all size positions.
  eq_classes_.push_back(size);
}

std::pair<std::size_t, std::size_t> OrderInfo::get_eqclass_range(std::size_t idx) const {
  check_index(idx, eq_classes_.size());
  // Class idx spans from the previous end up to its own end. With ends {2, 3, 5}, class 1 is [2,
  // 3).
  return {idx == 0 ? 0 : eq_classes_[idx - 1], eq_classes_[idx]};
}

std::span<const std::size_t> OrderInfo::get_eqclass(std::size_t idx) const {
  const auto [start, end] = get_eqclass_range(idx);
  return std::span<const std::size_t>(permut_.data() + start, end - start);
}

bool OrderInfo::has_eq() const { return first_eqclass_after(0).has_value(); }

// The search includes idx itself. A class counts when it has two or more members.
std::optional<std::size_t> OrderInfo::first_eqclass_after(std::size_t idx) const {
  for (std::size_t i = idx; i < eq_classes_.size(); ++i) {
    const auto [start, end] = get_eqclass_range(i);
    if (end - start > 1) return i;
  }
  return std::nullopt;
}

std::pair<Permut32, uint8_t> OrderInfo::as_bits() const {
  const std::size_t n = size();
  if (n > Permut32::kMaxLen) abort_with("Permutation length must be less than or equal to 8");
  if (n <= 1) return {Permut32::identity(static_cast<uint8_t>(n)), 0};
  Permut32 p;
  for (std::size_t i = 0; i < n; ++i) p.set(static_cast<uint8_t>(i), static_cast<uint8_t>(permut_[i]));
  p.set_len(static_cast<uint8_t>(n));
  // Bits 1 to n - 1 start set. Clearing bit e for each class end breaks the link at every class
  // boundary, and the shift makes bit i mean that positions i and i + 1 tie. For n = 4 with ends
  // {2, 4}, 0b1110 becomes 0b1010 and then 0b101.
  uint8_t bits = static_cast<uint8_t>((1u << n) - 2);
  for (std::size_t e : eq_classes_) bits &= static_cast<uint8_t>(~(1u << (e % 8)));
  return {p, static_cast<uint8_t>(bits >> 1)};
}

TiePerms OrderInfo::as_perms() const {
  const auto [base, mask] = as_bits();
  return TiePerms(base, eqmask_to_perms(mask));
}

namespace {

// Lexicographic key order, spelled out: the first component nearly always
// decides.
inline bool key_less(const OrderInfo::Key& a, const OrderInfo::Key& b) {
  if (a[0] != b[0]) return a[0] < b[0];
  if (a[1] != b[1]) return a[1] < b[1];
  if (a[2] != b[2]) return a[2] < b[2];
  return a[3] < b[3];
}

inline bool key_eq(const OrderInfo::Key& a, const OrderInfo::Key& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

}  // namespace

std::pair<Permut32, uint8_t> order_bits(const OrderInfo::Key* keys, uint8_t n) {
  if (n > Permut32::kMaxLen) abort_with("Permutation length must be less than or equal to 8");
  if (n <= 1) return {Permut32::identity(n), 0};
  // Stable ranks by counting: the qubits with smaller keys, and the equal
  // ones of smaller index, come first. No branch depends on the key values
  // beyond the first part, which nearly always decides.
  uint8_t order[8];
  for (uint8_t q = 0; q < n; ++q) {
    uint32_t rank = 0;
    for (uint8_t p = 0; p < n; ++p) {
      // Ranks are distinct because the index breaks ties, so each slot of order is filled exactly
      // once. With first parts 5, 3, 5 the ranks are 1, 0, 2, order is [1, 0, 2], and the mask is
      // 0b10.
      rank += key_less(keys[p], keys[q]) || (p < q && key_eq(keys[p], keys[q])) ? 1 : 0;
    }
    order[rank] = q;
  }
  Permut32 p;
  uint8_t mask = 0;
  for (uint8_t i = 0; i < n; ++i) {
    p.set(i, order[i]);
    if (i + 1 < n && key_eq(keys[order[i]], keys[order[i + 1]])) mask |= static_cast<uint8_t>(1u << i);
  }
  p.set_len(n);
  return {p, mask};
}

OrderInfo StateVec::get_orderinfo() const {
  const uint32_t n = nqubits();
  OrderInfo oi(n);
  const double* r = re();
  const double* i = im();
  const std::size_t last = len() - 1;
  oi.sort_eqclass_by_key(0, [&](std::size_t q) {
    // a has only qubit q's bit set and b has every bit but q's, so each qubit is keyed by the
    // amplitudes of these two basis states.
    const std::size_t a = std::size_t{1} << q;
    const std::size_t b = last & ~a;
    return OrderInfo::Key{quantise(r[a]), quantise(i[a]), quantise(r[b]), quantise(i[b])};
  });
  return oi;
}

Permut32 StateVec::get_permutation() const { return get_orderinfo().as_bits().first; }

}  // namespace trevalon
