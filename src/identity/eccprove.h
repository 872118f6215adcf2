// IdentityProver: decides which circuit identities follow from others by
// local rewriting with the rules of ECC classes.
//
// Every class gives rules (any member may replace any other) and identities
// (each member followed by the inverse of the first). `build` inserts the
// identities shortest first; each is either derived by a bounded search over
// rule applications from what is already known, or kept as an assumption.
// Afterwards the prover answers queries (`prove_identity`).
//
// A rule application cuts an identity into a piece S and the rest R (S then
// R is the identity), and replaces S by an alternative A of S's class,
// provided the rule identity "A then S^-1" is already proved; "A then R" is
// the new identity.
//
// Invariants: every member of `assume` is in `proved`; every identity the
// prover adds is canonical (`rotate_representative`); nothing is ever
// removed, and `circ_map` never changes after building.
//
// Results never depend on hash iteration order: the sets and the map are
// only probed, every list result keeps the order of splits and alternatives,
// and searches consume those lists in order. So results are the same for any
// number of worker threads and any hash seeding.
//
// Thread safety: const methods may run concurrently with each other; the
// mutating ones (`add_identity`, `add_identity_search`) need exclusive
// access. Rule rounds read the prover from worker threads while the calling
// thread waits; the prover is written only between rounds, on the calling
// thread.
#ifndef TREVALON_IDENTITY_ECCPROVE_H_
#define TREVALON_IDENTITY_ECCPROVE_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "circ/circuit.h"
#include "identity/idcircuit.h"
#include "search/ecc.h"
#include "utils/execution.h"
#include "utils/progress_bar.h"

namespace trevalon {

using IdentitySet = absl::flat_hash_set<IdentityCirc>;
// Canonical class member -> the other members, in its qubit labels.
using RuleMap = absl::flat_hash_map<Circ, std::vector<Circ>>;
// (rule identity used, identity it leads to).
using TransitionPair = std::pair<IdentityCirc, IdentityCirc>;

// Where `build` is, for a watcher: phase "rules" reads the classes (done and
// total count classes), phase "inserting" inserts their identities (done and
// total count identities); `assumed` is the number given up so far.
struct BuildStatus {
  std::string_view phase;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t assumed = 0;
};

struct ProverOptions {
  // Rule rounds and building spread over the worker pool, or run on the
  // calling thread; results are identical.
  Execution execution = Execution::kParallel;
  // Build messages and progress bars (standard error in Python).
  TextSink diagnostics;
  // Where `diagnostics` is no terminal, the bars draw nothing; instead
  // `build` writes a status line at most this often while it inserts
  // identities: "inserted {done} of {total} identities, {assumed} assumed,
  // {seconds} s".
  std::chrono::milliseconds status_interval{5000};
  // Proof-search lines (standard output in Python); none when empty.
  std::function<void(std::string_view)> report;
  // Called on the calling thread between parallel batches, several times a
  // second during long work; it may throw to cancel. A cancelled mutating
  // call leaves the prover as an abort does: what was inserted stays.
  std::function<void()> poll;
  // Seeds every identity check (IdentityCirc::check) when given, so a
  // failing check fails the same way on every run; otherwise each check
  // draws from the operating system. Results never depend on it.
  std::optional<uint64_t> seed;
  // When set, `build` writes nothing to `diagnostics` and calls this on the
  // calling thread instead: when each phase starts, when it ends, and in
  // between at least every `watch_interval` of work (checked where `poll`
  // runs). It may throw to cancel, as `poll`. A false answer stops the
  // build there and returns the prover as it stands: the rules of the
  // classes read so far (all of them once "inserting" has started) and
  // every identity inserted so far, each proved or assumed; the identity
  // being inserted is left out, and later queries work as on any prover.
  std::function<bool(const BuildStatus&)> watch;
  std::chrono::milliseconds watch_interval{250};
};

class IdentityProver {
 public:
  // Longest identity a rule round takes (and so `build` and every search
  // meet): the splits of an identity are tabulated up to this length.
  static constexpr std::size_t kMaxIdentityLen = kCombinationLengths - 1;
  // Insertion limits used by `build`.
  static constexpr uint64_t kBuildAdditionalSize = 3;
  static constexpr uint64_t kBuildCountLimit = 50'000'000;

  IdentityProver() = default;
  // A prover from its stored fields (loading); nothing is checked.
  IdentityProver(std::vector<IdentityCirc> assume, IdentitySet proved, RuleMap circ_map)
      : assume_(std::move(assume)), proved_(std::move(proved)), circ_map_(std::move(circ_map)) {}

  // Rules from every class, then every class identity inserted shortest
  // first. Writes "Building identity prover from {n} ECCs", a bar over the
  // classes, "Proving Identities" and a bar over the identities (or, off a
  // terminal, status lines) to `options.diagnostics`, or reports to
  // `options.watch` when it is set. Aborts for an empty or malformed class.
  // Classes over two or more symbols come with every renaming of their
  // symbols (search/symbol_renamings.h), which {n} then counts; a class that
  // holds only at the generic point of its symbols aborts in the identity
  // check (IdentityCirc::check).
  static IdentityProver build(const ECCs& eccs, const ProverOptions& options = {});

  // One rule round: every identity reached by replacing a piece S of a split
  // with an alternative at most `additional_size` longer whose rule is
  // proved, in split order and then alternative order (duplicates kept).
  // Identities longer than kMaxIdentityLen abort.
  std::vector<IdentityCirc> par_apply_rules(const IdentityCirc& identity, uint64_t additional_size,
                                            const ProverOptions& options = {}) const;
  // The same round without the proved-rule filter, as (rule identity,
  // result) pairs. `allowance` may be negative: an alternative A of S
  // qualifies when len(A) <= len(S) + allowance.
  std::vector<TransitionPair> par_transition_pairs(const IdentityCirc& identity, int64_t allowance,
                                                   const ProverOptions& options = {}) const;

  // Inserts `identity` unless it is empty or proved already, adding every
  // identity its search visited to `proved`. Returns true when it had to be
  // assumed.
  bool add_identity(const IdentityCirc& identity, uint64_t additional_size, uint64_t count_limit,
                    const ProverOptions& options = {});
  // The best-first search of `add_identity`: (visited, assumed). Appends
  // `identity` to `assume` when it is not derived; may insert smaller
  // identities it meets (recursively).
  std::pair<IdentitySet, bool> add_identity_search(const IdentityCirc& identity, uint64_t additional_size,
                                                   uint64_t count_limit, const ProverOptions& options = {});

  // Nothing when `identity` is derivable within the limits, else `identity`.
  // An identity that `holds` is answered at once, without a search.
  std::optional<IdentityCirc> prove_identity(const IdentityCirc& identity, uint64_t additional_size,
                                             uint64_t count_limit, const ProverOptions& options = {}) const;
  // The same with every identity the search visited.
  std::pair<std::optional<IdentityCirc>, IdentitySet> prove_identity_with_visited(
      const IdentityCirc& identity, uint64_t additional_size, uint64_t count_limit,
      const ProverOptions& options = {}) const;

  // The search of `prove_identity_with_visited` without looking `identity`
  // itself up: whether rules lead from it to something known.
  std::pair<std::optional<IdentityCirc>, IdentitySet> search_identity(const IdentityCirc& identity,
                                                                      uint64_t additional_size,
                                                                      uint64_t count_limit,
                                                                      const ProverOptions& options = {}) const;

  // True for the empty identity and for every identity in `proved`.
  bool holds(const IdentityCirc& identity) const { return identity.len() == 0 || proved_.contains(identity); }
  bool is_assumed(const IdentityCirc& identity) const {
    return std::find(assume_.begin(), assume_.end(), identity) != assume_.end();
  }

  // A copy of `assume`, in the order the identities were given up.
  std::vector<IdentityCirc> assumed_identities() const { return assume_; }

  const std::vector<IdentityCirc>& assume() const { return assume_; }
  const IdentitySet& proved() const { return proved_; }
  const RuleMap& circ_map() const { return circ_map_; }

  // Same assumptions in the same order, same proved set, same rules.
  friend bool operator==(const IdentityProver&, const IdentityProver&) = default;

 private:
  // The work of `build`, into this (empty) prover; throws to stop early.
  void build_into(const ECCs& eccs, const ProverOptions& options);

  template <class T, class PerRule>
  std::vector<T> rule_round(const IdentityCirc& identity, int64_t allowance, const ProverOptions& options,
                            const PerRule& per_rule) const;

  std::vector<IdentityCirc> assume_;
  IdentitySet proved_;
  RuleMap circ_map_;
};

}  // namespace trevalon

#endif  // TREVALON_IDENTITY_ECCPROVE_H_
