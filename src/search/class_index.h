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
// When two classes share a key (only possible in a hand-edited file) the
// first one keeps it. The index owns a copy of the collection and its
// evaluator; it never changes after construction, so any number of threads
// may classify at once.
#ifndef TREVALON_SEARCH_CLASS_INDEX_H_
#define TREVALON_SEARCH_CLASS_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

#include "absl/container/flat_hash_map.h"
#include "circ/circuit.h"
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

struct ClassIndexOptions {
  // Parallel fingerprints the representatives on the worker pool; both
  // forms build the same index.
  Execution execution = Execution::kParallel;
};

class ClassIndex {
 public:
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

  ECCs eccs_;
  Evaluator evaluator_;
  absl::flat_hash_map<uint64_t, Entry> by_key_;
};

}  // namespace trevalon

#endif  // TREVALON_SEARCH_CLASS_INDEX_H_
