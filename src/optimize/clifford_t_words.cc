/*
 * Builds, once per gate set, a breadth-first table of every one-qubit unitary that a word of at
 * most kTableDepth letters makes, keyed by the phase-free canonical key of an exact ExactU2, and
 * answers word and cost queries from it. Arithmetic in Z[omega] (sum, product with omega^4 = -1,
 * division by sqrt 2) keeps every matrix exact, and the ExactU2 constructor strips shared sqrt 2
 * factors so that equal matrices share a key. Each table node points at the node it extends by one
 * letter, so a word is rebuilt by walking parents back to the identity at node 0.
 */
#include "optimize/clifford_t_words.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "absl/container/flat_hash_map.h"
#include "optimize/gate_commutation.h"
#include "optimize/gate_shape.h"
#include "utils/abort.h"

namespace trevalon {
namespace {

ZOmega operator+(const ZOmega& a, const ZOmega& b) {
  ZOmega r;
  for (int i = 0; i < 4; ++i) r.c[i] = a.c[i] + b.c[i];
  return r;
}

// Schoolbook product of the coefficient arrays: a term omega^(i+j) with i+j >= 4 wraps to index
// i+j-4 with its sign flipped. Example: omega^3 * omega^2 = omega^5 = -omega, so c[1] gets -1.
ZOmega operator*(const ZOmega& a, const ZOmega& b) {
  ZOmega r;
  for (int i = 0; i < 4; ++i) {
    if (a.c[i] == 0) continue;
    for (int j = 0; j < 4; ++j) {
      const int64_t p = a.c[i] * b.c[j];
      if (i + j < 4) {
        r.c[i + j] += p;
      } else {
        r.c[i + j - 4] -= p;  // omega^4 = -1
      }
    }
  }
  return r;
}

// Shifts every coefficient up one power; the old omega^3 term becomes omega^4 = -1, so it lands in
// c[0] negated.
ZOmega times_omega(const ZOmega& a) { return ZOmega{{-a.c[3], a.c[0], a.c[1], a.c[2]}}; }

// x / sqrt 2 when it lies in Z[omega]: sqrt 2 = omega - omega^3, so
// x / sqrt 2 = x (omega - omega^3) / 2.
std::optional<ZOmega> halve_sqrt2(const ZOmega& x) {
  // {0, 1, 0, -1} is omega - omega^3 = sqrt 2, so y is x * sqrt 2, and x / sqrt 2 = y / 2 lies in
  // Z[omega] only when every coefficient of y is even.
  const ZOmega y = x * ZOmega{{0, 1, 0, -1}};
  ZOmega r;
  for (int i = 0; i < 4; ++i) {
    if (y.c[i] % 2 != 0) return std::nullopt;
    r.c[i] = y.c[i] / 2;
  }
  return r;
}

ZOmega omega_power(int k) {
  // Brings k into 0..7, also for negative k; omega^k for k >= 4 is -omega^(k-4). Example: k = -1
  // becomes 7, giving c[3] = -1, that is -omega^3 = omega^7.
  k = ((k % 8) + 8) % 8;
  ZOmega r;
  r.c[k % 4] = k < 4 ? 1 : -1;
  return r;
}

enum Letter : uint8_t { kH, kX, kT, kTdg, kS, kSdg, kZ };

GateRef letter_gate(Letter l) {
  switch (l) {
    case kH: return gates::H();
    case kX: return gates::X();
    case kT: return gates::T();
    case kTdg: return gates::TDG();
    case kS: return gates::S();
    case kSdg: return gates::SDG();
    case kZ: return gates::Z();
  }
  // Reached only for a value outside the enum.
  return gates::H();
}

ExactU2 letter_matrix(Letter l) {
  const ZOmega one{{1, 0, 0, 0}}, zero{}, minus_one{{-1, 0, 0, 0}};
  switch (l) {
    // H is [[1, 1], [1, -1]] over sqrt(2)^1; every other letter has k = 0.
    case kH: return ExactU2({one, one, one, minus_one}, 1);
    case kX: return ExactU2({zero, one, one, zero}, 0);
    case kT: return ExactU2({one, zero, zero, omega_power(1)}, 0);
    case kTdg: return ExactU2({one, zero, zero, omega_power(-1)}, 0);
    case kS: return ExactU2({one, zero, zero, omega_power(2)}, 0);
    case kSdg: return ExactU2({one, zero, zero, omega_power(-2)}, 0);
    case kZ: return ExactU2({one, zero, zero, minus_one}, 0);
  }
  return ExactU2();
}

// Each unitary's fewest-gate word, as a tree of one-letter extensions.
struct Table {
  // parent is the node this word extends by one letter (-1 only for the root), length its gate
  // count and t_count its t and tdg letters.
  struct Node {
    int32_t parent = -1;
    Letter letter = kH;
    uint8_t length = 0;
    uint8_t t_count = 0;
  };
  std::vector<Node> nodes;
  absl::flat_hash_map<ExactU2::Key, int32_t> index;
};

Table build_table(OutputGates set) {
  std::vector<Letter> letters = {kH, kX, kT, kTdg};
  if (set == OutputGates::kCliffordTSZ) letters.insert(letters.end(), {kS, kSdg, kZ});
  std::vector<ExactU2> letter_u;
  for (Letter l : letters) letter_u.push_back(letter_matrix(l));

  Table table;
  // Node 0 is the empty word of the identity; word rebuilding stops there, so its parent -1 is
  // never followed.
  table.nodes.push_back({});
  table.index.emplace(ExactU2().canonical_key(), 0);
  // The frontier keeps the matrices; finished nodes need only their word.
  std::vector<std::pair<int32_t, ExactU2>> frontier = {{0, ExactU2()}};
  // Depth by depth, so the first time a key is inserted is at the least length that reaches it.
  for (int depth = 1; depth <= kTableDepth; ++depth) {
    std::vector<std::pair<int32_t, ExactU2>> next;
    for (const auto& [parent, u] : frontier) {
      for (std::size_t li = 0; li < letters.size(); ++li) {
        // The letter acts after the word so far, keeping words in order of application.
        const ExactU2 v = u.then(letter_u[li]);
        const bool is_t = letters[li] == kT || letters[li] == kTdg;
        const uint8_t t_count = static_cast<uint8_t>(table.nodes[parent].t_count + (is_t ? 1 : 0));
        // The new node's index is reserved as the current node count; the node itself is pushed
        // only if the key was new.
        const auto [it, inserted] = table.index.try_emplace(v.canonical_key(), static_cast<int32_t>(table.nodes.size()));
        if (inserted) {
          table.nodes.push_back({parent, letters[li], static_cast<uint8_t>(depth), t_count});
          next.emplace_back(it->second, v);
        } else if (Table::Node& known = table.nodes[it->second]; known.length == depth && known.t_count > t_count) {
          // Same length, fewer T gates; its own extensions come only at the next depth.
          known.parent = parent;
          known.letter = letters[li];
          known.t_count = t_count;
        }
      }
    }
    frontier = std::move(next);
  }
  return table;
}

const Table& table_for(OutputGates set) {
  // Aborts for kNam, which has no table.
  check_that(set != OutputGates::kNam, "Clifford+T table of a Clifford+T gate set");
  if (set == OutputGates::kCliffordT) {
    // Each function-local static is built on its first call, once, even with concurrent callers.
    static const Table table = build_table(OutputGates::kCliffordT);
    return table;
  }
  static const Table table = build_table(OutputGates::kCliffordTSZ);
  return table;
}

}  // namespace

// Divides all four entries by sqrt 2 while each allows it, lowering k each time, until k is 0 or
// some entry does not divide. Example: H then H gives entries 2, 0, 0, 2 with k = 2; one halving
// gives sqrt 2 entries with k = 1, a second gives the identity with k = 0.
ExactU2::ExactU2(std::array<ZOmega, 4> entries, int k) : e_(entries), k_(k) {
  while (k_ > 0) {
    std::array<ZOmega, 4> halved;
    bool all = true;
    for (int i = 0; i < 4 && all; ++i) {
      const std::optional<ZOmega> h = halve_sqrt2(e_[i]);
      if (h) {
        halved[i] = *h;
      } else {
        all = false;
      }
    }
    if (!all) break;
    e_ = halved;
    --k_;
  }
}

ExactU2 ExactU2::then(const ExactU2& after) const {
  const auto& a = after.e_;
  const auto& b = e_;
  // Row-major 2x2 product after * this with the sqrt 2 powers added; the constructor then reduces
  // the result.
  return ExactU2({a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                  a[2] * b[1] + a[3] * b[3]},
                 after.k_ + k_);
}

ExactU2::Key ExactU2::canonical_key() const {
  // The eight rotations of a nonzero entry are distinct, so the one that
  // makes the first nonzero entry least picks a single phase for the whole
  // matrix, whatever phase it came with.
  std::size_t lead = 0;
  while (lead < 3 && e_[lead] == ZOmega{}) ++lead;
  ZOmega rotated = e_[lead], least = rotated;
  int turns = 0;
  // Coefficient arrays compare lexicographically; on ties the smaller number of turns is kept.
  for (int turn = 1; turn < 8; ++turn) {
    rotated = times_omega(rotated);
    if (rotated.c < least.c) {
      least = rotated;
      turns = turn;
    }
  }
  // Every entry is rotated by the same turns and flattened four coefficients at a time, with k
  // alongside.
  Key key;
  key.k = k_;
  for (int i = 0; i < 4; ++i) {
    ZOmega z = e_[i];
    for (int turn = 0; turn < turns; ++turn) z = times_omega(z);
    std::copy(z.c.begin(), z.c.end(), key.c.begin() + 4 * i);
  }
  return key;
}

std::optional<ExactU2> exact_clifford_t(const GateRef& gate) {
  if (gate.nqargs() != 1) return std::nullopt;
  // A phase rotation becomes diag(1, omega^k) only when quarter_turns reports its angle as exact.
  if (const std::optional<double> theta = phase_angle(gate)) {
    const QuarterTurns q = quarter_turns(*theta);
    if (!q.exact) return std::nullopt;
    return ExactU2({ZOmega{{1, 0, 0, 0}}, ZOmega{}, ZOmega{}, omega_power(q.k)}, 0);
  }
  const ComplexMatrix m = gate.matrix_copy();
  // H and X are matched numerically up to global phase, and their exact form comes from the letter
  // matrices.
  for (Gate16 known : {gates::H(), gates::X()}) {
    if (equal_up_to_phase(known.matrix_copy(), m)) return letter_matrix(known == gates::H() ? kH : kX);
  }
  // y = i x z: anti-diagonal with entries -i, i.
  const ExactU2 y({ZOmega{}, ZOmega{{0, 0, -1, 0}}, ZOmega{{0, 0, 1, 0}}, ZOmega{}}, 0);
  // The exact y entries are -omega^2 and omega^2, that is -i and i.
  if (equal_up_to_phase(ComplexMatrix(2, 2, {0, Complex(0, -1), Complex(0, 1), 0}), m)) return y;
  return std::nullopt;
}

std::optional<CliffordTWord> shortest_clifford_t_word(const ExactU2& u, OutputGates gates) {
  const Table& table = table_for(gates);
  const auto it = table.index.find(u.canonical_key());
  if (it == table.index.end()) return std::nullopt;
  CliffordTWord word;
  word.t_count = table.nodes[it->second].t_count;
  // Collects letters from the found node back to the root, last letter first, then reverses them
  // into order of application; the identity gives an empty word.
  for (int32_t at = it->second; at != 0; at = table.nodes[at].parent) {
    word.gates.push_back(letter_gate(table.nodes[at].letter));
  }
  std::reverse(word.gates.begin(), word.gates.end());
  return word;
}

std::optional<CliffordTWordCost> clifford_t_word_cost(const ExactU2& u, OutputGates gates) {
  const Table& table = table_for(gates);
  const auto it = table.index.find(u.canonical_key());
  if (it == table.index.end()) return std::nullopt;
  // Reads length and T count straight from the node, without walking its parents.
  const Table::Node& node = table.nodes[it->second];
  return CliffordTWordCost{node.length, node.t_count};
}

std::size_t clifford_t_table_size(OutputGates gates) { return table_for(gates).nodes.size(); }

}  // namespace trevalon
