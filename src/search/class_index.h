// ClassIndex: lookups in a finished collection of classes (`ECCs`), such as
// one loaded from a file, without the map or the evaluator that built it.
//
// Building fingerprints each class's representative once with the given
// evaluator (a fresh one works: the key of a circuit depends only on the
// evaluator, not on which search found it). A query is fingerprinted with
// the same evaluator; an equal key names the class. With (F, B) the query's
// permutation pair and (Fr, Br) the representative's (state/evaluator.h),
// P(B) Q P(F) = P(Br) R P(Fr) up to global phase, which gives the relation
// reported:
//   query = P(back) . R . P(front)   (up to global phase)
// where R is the representative's instruction list (without its trailing
// permutation, as `ECC::circuits()` gives it, like every other circuit
// there), P(p) moves the qubit at position k to p[k], and front/back have
// the collection's qubit count. `member_in_frame` turns this into a `Circ`
// equal to the query for any member of the class.
//
// Classes with symbolic gates (circ/symbolic_gate.h) also classify pieces
// whose rotations stand at real angles (`classify_at_angles`): the piece's
// angles are bound to symbols (search/angle_binding.h) and the symbolic
// piece is looked up. Since a collection keeps one class of those that only
// rename their symbols, the index holds, beside each such class's key, the
// keys of its representative under every renaming and choice of signs of
// the collection's symbols; a match then says which real angle each of the
// class's own symbols stands for, and `member_at_angles` writes a member at
// those angles as ordinary gates. Collections without symbols build no such
// keys and behave exactly as before. The renamings of m symbols number
// m! 2^m, so beyond kMaxRenamedSymbols symbols (384 per class at 4) only
// the classes' own forms are indexed.
//
// When two classes share a key (only possible in a hand-edited file) the
// first one keeps it. The index owns a copy of the collection and its
// evaluator; it never changes after construction, so any number of threads
// may classify at once.
#ifndef TREVALON_SEARCH_CLASS_INDEX_H_
#define TREVALON_SEARCH_CLASS_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <stdexcept>

#include "absl/container/flat_hash_map.h"
#include "circ/circuit.h"
#include "circ/local_gate.h"
#include "circ/param/angle_sum.h"
#include "search/angle_binding.h"
#include "search/ecc.h"
#include "state/evaluator.h"
#include "utils/execution.h"

namespace trevalon {

// A query the index cannot take (wider than the collection).
class ClassIndexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ClassMatch {
  std::size_t class_index;  // position in the collection
  Permut32 front;
  Permut32 back;

  friend bool operator==(const ClassMatch&, const ClassMatch&) = default;
};

// A piece at real angles matched: as ClassMatch, with the class's symbol
// θs standing for angles[s] (one entry per symbol of the collection).
struct AngleMatch {
  ClassMatch match;
  std::vector<double> angles;
};

// A member placed in a piece's frame, its symbolic gates at real angles.
struct InstantiatedMember {
  Circ circ;                   // as member_in_frame places it, symbolic gates kept
  std::vector<GateRef> gates;  // gates[k]: instruction k's gate at the match's angles
};

struct ClassIndexOptions {
  // Parallel fingerprints the representatives on the worker pool; both
  // forms build the same index.
  Execution execution = Execution::kParallel;
};

class ClassIndex {
 public:
  static constexpr uint32_t kMaxRenamedSymbols = 4;

  // Aborts when the evaluator's qubit count differs from the collection's,
  // or when a class is malformed (ECC::validate).
  ClassIndex(ECCs eccs, Evaluator evaluator, const ClassIndexOptions& options = {});

  uint32_t nqubits() const { return eccs_.nqubits(); }
  const ECCs& eccs() const { return eccs_; }
  const Evaluator& evaluator() const { return evaluator_; }
  // Number of distinct keys (the classes, less any that share a key).
  std::size_t size() const { return by_key_.size(); }

  // The class of `circ` (its instructions followed by its permutation), or
  // none. Throws ClassIndexError when `circ` has more qubits than the
  // collection. Thread-safe.
  std::optional<ClassMatch> classify(const Circ& circ) const;

  // What the collection's symbolic gates allow (all zero without them).
  const SymbolBudget& symbol_budget() const { return budget_; }

  // The class of `piece` (on local qubits 0 … nqubits - 1, its rotations at
  // real angles) with its angles bound to symbols, or none: none too when
  // the piece has no rotation of the collection's families or needs more
  // than its budget. Throws ClassIndexError when `nqubits` exceeds the
  // collection's. Thread-safe; may register symbolic gates.
  std::optional<AngleMatch> classify_at_angles(std::span<const PieceInstr> piece, uint8_t nqubits) const;

  // Member `member` of the class of `match`, placed as member_in_frame
  // places it, with each symbolic gate also given as its family's gate at
  // the real sum (a local gate, or the registered gate of that matrix; never
  // registers). Aborts when `member` is not below the class's size.
  InstantiatedMember member_at_angles(const AngleMatch& match, std::size_t member) const;

  // Member `member` of the matched class placed in the query's frame: a
  // circuit of the collection's width equal to the query up to global
  // phase. Aborts when `member` is not below the class's size.
  Circ member_in_frame(const ClassMatch& match, std::size_t member) const;

 private:
  struct Entry {
    uint32_t class_index;
    Permut32 front;  // the representative's permutation pair
    Permut32 back;
  };

  // The key of a class's representative with θs renamed to_sign[s] θto[s].
  struct Renamed {
    Entry entry;
    std::array<uint8_t, AngleSum::kMaxSymbols> to{};
    uint8_t negated = 0;  // bit s: θs taken with sign -1
  };

  void index_renamings(const ClassIndexOptions& options);

  ECCs eccs_;
  Evaluator evaluator_;
  absl::flat_hash_map<uint64_t, Entry> by_key_;
  SymbolBudget budget_;
  absl::flat_hash_map<uint64_t, Renamed> by_renamed_key_;
};

}  // namespace trevalon

#endif  // TREVALON_SEARCH_CLASS_INDEX_H_
