// The shortest word of one-qubit Clifford+T gates for a unitary, from a
// table built once by breadth-first search.
//
// One-qubit Clifford+T unitaries are exact: every entry is an element of
// Z[omega] (omega = e^{i pi/4}) over a power of sqrt 2. `ExactU2` keeps that
// form with the smallest power, so two words have the same product up to
// global phase exactly when their canonical keys are equal: the matrix
// times the power of omega (the only global phases two such matrices can
// differ by) that makes its first nonzero entry least. No rounding decides
// anything.
//
// The table holds every unitary that a word of at most `kTableDepth` gates
// of the set makes, with its fewest gates and, among those, fewest T gates.
// Words apply their gates in order (the first letter acts first).
//
// Thread safety: `ExactU2` is a plain value. The tables are built on first
// use under a function-local static and are read-only afterwards: any
// thread.
#ifndef TREVALON_OPTIMIZE_CLIFFORD_T_WORDS_H_
#define TREVALON_OPTIMIZE_CLIFFORD_T_WORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "circ/local_gate.h"
#include "optimize/output_gates.h"

namespace trevalon {

// c[0] + c[1] omega + c[2] omega^2 + c[3] omega^3.
struct ZOmega {
  std::array<int64_t, 4> c{0, 0, 0, 0};
  friend bool operator==(const ZOmega&, const ZOmega&) = default;
};

// The 2x2 matrix entries / sqrt(2)^k, row-major, with k as small as the
// entries allow. Coefficients grow at most as sqrt(2)^k, so products of up
// to about a hundred Hadamards stay exact in 64 bits; callers multiply
// bounded windows only.
class ExactU2 {
 public:
  ExactU2() : ExactU2({ZOmega{{1, 0, 0, 0}}, ZOmega{}, ZOmega{}, ZOmega{{1, 0, 0, 0}}}, 0) {}
  ExactU2(std::array<ZOmega, 4> entries, int k);

  // `after` applied after `*this`: the matrix product after * this.
  ExactU2 then(const ExactU2& after) const;
  int sqrt2_power() const { return k_; }
  const std::array<ZOmega, 4>& entries() const { return e_; }

  // The key equal for matrices equal up to global phase.
  struct Key {
    int k = 0;
    std::array<int64_t, 16> c{};
    friend bool operator==(const Key&, const Key&) = default;
    template <typename H>
    friend H AbslHashValue(H h, const Key& key) {
      return H::combine(std::move(h), key.k, key.c);
    }
  };
  Key canonical_key() const;

 private:
  std::array<ZOmega, 4> e_;
  int k_ = 0;
};

// The exact form of a one-qubit gate that is Clifford+T as it stands: a
// phase rotation by a multiple of pi/4, or h, x, y up to global phase. None
// for anything else.
std::optional<ExactU2> exact_clifford_t(const GateRef& gate);

struct CliffordTWord {
  std::vector<GateRef> gates;  // in order of application
  int t_count = 0;
};

// Words of at most this many gates are in the table.
inline constexpr int kTableDepth = 16;

// The fewest gates of `gates` (kCliffordT: h, x, t, tdg; kCliffordTSZ: also
// s, sdg, z) whose product is `u` up to global phase, fewest T gates among
// those; none when no word of at most kTableDepth gates makes `u`. `gates`
// must not be kNam (aborts: rotations of any angle have no table).
std::optional<CliffordTWord> shortest_clifford_t_word(const ExactU2& u, OutputGates gates);

// The size of `shortest_clifford_t_word(u, gates)` and its T count,
// without building the word: for searches that try many products.
struct CliffordTWordCost {
  int gates = 0;
  int t_count = 0;
};
std::optional<CliffordTWordCost> clifford_t_word_cost(const ExactU2& u, OutputGates gates);

// The number of distinct unitaries (up to global phase) in the table of
// `gates`, building it if needed: for measurements.
std::size_t clifford_t_table_size(OutputGates gates);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_CLIFFORD_T_WORDS_H_
