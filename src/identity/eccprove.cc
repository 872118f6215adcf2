/*
 * Builds and queries an IdentityProver. build turns each class into rule entries keyed by a
 * canonical member (class_rules, in batches of 64), then inserts the sorted, deduplicated class
 * identities one by one through add_identity. Every search is a best-first walk over SizeQueues.
 * In it, rule_round splits an identity, looks each piece up in circ_map_ and yields the identities
 * one rule away, in a fixed order. Insertion writes proved_ and assume_ between rounds, and the
 * queries run the same walk read-only.
 */
#include "identity/eccprove.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string>

#include "identity/class_identities.h"
#include "identity/subcircuit.h"
#include "search/symbol_renamings.h"
#include "utils/abort.h"
#include "utils/parallel_for.h"

namespace trevalon {
namespace {

bool parallel(const ProverOptions& o) { return o.execution == Execution::kParallel; }

// An empty poll function means the work has no cancellation points.
void poll(const ProverOptions& o) {
  if (o.poll) o.poll();
}

// Split enumeration follows the prover's execution mode; every other split setting keeps its
// default.
SplitOptions split_options(const ProverOptions& o) {
  SplitOptions s;
  s.execution = parallel(o) ? Execution::kParallel : Execution::kSequential;
  return s;
}

// Runs body(i) for i in [0, n), on the pool or in order.
template <class Body>
void for_each_index(const ProverOptions& o, std::size_t n, const Body& body) {
  // A single item gains nothing from the pool, so it runs inline; the pool hands each worker a
  // half-open range [first, last).
  if (parallel(o) && n > 1) {
    parallel_for_ranges(n, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i != last; ++i) body(i);
    });
  } else {
    for (std::size_t i = 0; i < n; ++i) body(i);
  }
}

// Identities are at most 19 instructions long, so any allowance past this
// is unlimited; clamping keeps the signed arithmetic below exact.
constexpr int64_t kUnlimitedAllowance = int64_t{1} << 40;

// Converts an unsigned size budget to a signed allowance: 3 stays 3, while 2^63 becomes 2^40, so
// len + allowance in rule_round cannot overflow.
int64_t allowance_of(uint64_t additional_size) {
  return additional_size > static_cast<uint64_t>(kUnlimitedAllowance) ? kUnlimitedAllowance
                                                                      : static_cast<int64_t>(additional_size);
}

// Adds without wrapping: with a = 5 and b = 2^64 - 1, a exceeds max - b = 0, so the result is max
// rather than 4.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The queues of a best-first search: queue k holds identities k
// instructions longer than the start, oldest first. Only queues up to the
// longest identity met exist, whatever the size bound.
class SizeQueues {
 public:
  // Queues grow on demand; pushing at k = 5 when two queues exist adds queues 2 to 5, all empty
  // except 5.
  void push(std::size_t k, IdentityCirc id) {
    if (k >= queues_.size()) queues_.resize(k + 1);
    queues_[k].push_back(std::move(id));
  }
  // The oldest identity of the shortest non-empty queue.
  std::optional<IdentityCirc> pop() {
    // Scanning from queue 0 expands shorter identities first and, within one length, in insertion
    // order, which keeps results independent of the thread count.
    for (std::deque<IdentityCirc>& q : queues_) {
      if (q.empty()) continue;
      IdentityCirc id = std::move(q.front());
      q.pop_front();
      return id;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::deque<IdentityCirc>> queues_;
};

// What one class contributes: rule entries in member order, identities.
struct ClassRules {
  // One entry per member: its canonical form, then the other members relabelled to match it.
  std::vector<std::pair<Circ, std::vector<Circ>>> rules;
  std::vector<IdentityCirc> identities;
};

// Works on a simplified copy of the class. For each member c with permutation p, it records c's
// canonical form as the key. Every other member, rewritten relative to p and moved into the
// canonical labels, becomes an alternative.
ClassRules class_rules(const ECC& ecc, std::optional<uint64_t> seed) {
  // An empty class fails this index check, so it aborts here instead of producing no rules.
  if (ecc.size() == 0) check_index(0, 0);
  const ECC e = ECC(ecc).simplify_permute();
  const std::vector<CircPair>& pairs = e.pairs();
  ClassRules out;
  out.rules.reserve(pairs.size());
  for (const auto& [c, p] : pairs) {
    auto [c_rep, perm] = Circ::new_no_perm(c).representative_with_perm();
    const Permut32 p_inv = p.inv();
    std::vector<Circ> alternatives;
    alternatives.reserve(pairs.size() - 1);
    for (const auto& [c0, p0] : pairs) {
      // Members equal to c itself are no alternative for it.
      if (c0 == c) continue;
      // Composing with p's inverse expresses c0 relative to c, and permut(perm) renames its qubits
      // the way c was renamed to c_rep.
      alternatives.push_back(Circ::create(c0, p_inv * p0).permut(perm));
    }
    out.rules.emplace_back(std::move(c_rep), std::move(alternatives));
  }
  // The identities come from the same simplified pairs, and only the canonical identity of each
  // witness is kept.
  std::vector<IdentityWitness> witnesses = class_identities(pairs, seed);
  out.identities.reserve(witnesses.size());
  for (IdentityWitness& w : witnesses) out.identities.push_back(std::move(std::get<0>(w)));
  return out;
}

// Thrown through `build` when its watcher answers false.
struct BuildStopped {};

// Calls the watcher of `build`, on the calling thread.
class BuildWatch {
 public:
  // Holds a reference, so options must outlive the watch; last_ starts at construction, so the
  // first due report comes one interval later.
  explicit BuildWatch(const ProverOptions& options) : options_(options) {}

  void report(const BuildStatus& status) {
    if (!options_.watch) return;
    last_ = std::chrono::steady_clock::now();
    // last_ is set before the call, so the interval counts from when the watcher was asked; a
    // false answer unwinds build_into up to build.
    if (!options_.watch(status)) throw BuildStopped{};
  }
  // Reports when `watch_interval` has passed since the last report.
  void report_if_due(const BuildStatus& status) {
    if (options_.watch && std::chrono::steady_clock::now() - last_ >= options_.watch_interval) report(status);
  }

 private:
  const ProverOptions& options_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Classes handled per parallel batch while building; between batches the
// bar advances and `poll` runs.
constexpr std::size_t kBuildBatch = 64;

}  // namespace

// Only BuildStopped is caught here. An exception thrown by poll or watch propagates, and the
// partially built prover is lost with it.
IdentityProver IdentityProver::build(const ECCs& eccs, const ProverOptions& options) {
  IdentityProver prover;
  try {
    prover.build_into(eccs, options);
  } catch (const BuildStopped&) {
    // The watcher asked to stop: what was built so far is the result.
  }
  return prover;
}

void IdentityProver::build_into(const ECCs& given, const ProverOptions& options) {
  // Rules match circuits as written; a class over symbols must match them
  // under any names of its symbols, as it does under any qubit labels.
  const std::optional<ECCs> renamed = with_symbol_renamings(given);
  // Without a renamed copy, the given classes are used as they are.
  const ECCs& eccs = renamed ? *renamed : given;
  // A watched build draws nothing: the watcher shows the progress.
  const TextSink silent;
  // With a watcher set, messages and bars go to a default-constructed sink instead of
  // options.diagnostics.
  const TextSink& out = options.watch ? silent : options.diagnostics;
  BuildWatch watch(options);
  out.emit("Building identity prover from " + std::to_string(eccs.size()) + " ECCs\n");
  std::vector<IdentityCirc> identities;
  {
    watch.report({"rules", 0, eccs.size(), 0});
    ProgressBar bar(out, eccs.size());
    std::vector<ClassRules> batch;
    for (std::size_t start = 0; start < eccs.size(); start += kBuildBatch) {
      // The last batch may be short: with 130 classes, batches start at 0, 64 and 128, and the
      // last one holds 2.
      const std::size_t n = std::min(kBuildBatch, eccs.size() - start);
      // Resetting every slot lets each index write only its own entry, so the parallel body needs
      // no lock.
      batch.assign(n, ClassRules{});
      for_each_index(options, n,
                     [&](std::size_t i) { batch[i] = class_rules(eccs.eccs()[start + i], options.seed); });
      // Merged in class order: a later member with the same representative
      // replaces an earlier one's alternatives.
      for (ClassRules& c : batch) {
        for (auto& [key, alternatives] : c.rules) {
          // Merging runs on this thread in class order, so which alternatives end up under a
          // shared key never depends on threads.
          circ_map_.insert_or_assign(std::move(key), std::move(alternatives));
        }
        std::move(c.identities.begin(), c.identities.end(), std::back_inserter(identities));
      }
      bar.inc(n);
      poll(options);
      // Reported after the batch is merged, so done counts classes whose rules are already in
      // circ_map_.
      watch.report({"rules", start + n, eccs.size(), 0});
    }
    bar.finish();
  }
  std::sort(identities.begin(), identities.end());
  // Sorting and deduplicating fixes the insertion order and inserts each identity once, whatever
  // the batch size or thread count.
  identities.erase(std::unique(identities.begin(), identities.end()), identities.end());

  out.emit("Proving Identities\n");
  ProgressBar bar(out, identities.size());
  // Reads the bar and assume_ when called, so each report shows the current position and number
  // assumed.
  auto inserting = [&] { return BuildStatus{"inserting", bar.pos(), identities.size(), assume_.size()}; };
  watch.report(inserting());
  // A single insertion may search for long: the watcher hears from it
  // where the search polls.
  ProverOptions inner = options;
  if (options.watch) {
    // The wrapped poll lets the watcher hear from inside a long search, where this loop cannot
    // report.
    inner.poll = [&] {
      poll(options);
      watch.report_if_due(inserting());
    };
  }
  const auto start = std::chrono::steady_clock::now();
  auto last_status = start;
  for (const IdentityCirc& id : identities) {
    // Insertion uses the fixed build limits: three extra instructions and fifty million queued
    // identities per search.
    add_identity(id, kBuildAdditionalSize, kBuildCountLimit, inner);
    bar.inc();
    // Status lines replace the bar only when the sink is not live.
    if (!out.live) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_status >= options.status_interval) {
        last_status = now;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
        out.emit("inserted " + std::to_string(bar.pos()) + " of " + std::to_string(identities.size()) +
                 " identities, " + std::to_string(assume_.size()) + " assumed, " + std::to_string(seconds) +
                 " s\n");
      }
    }
    poll(options);
    watch.report_if_due(inserting());
  }
  bar.finish();
  // A closing report with the final counts, sent even when the last periodic one was recent.
  watch.report(inserting());
}

template <class T, class PerRule>
std::vector<T> IdentityProver::rule_round(const IdentityCirc& identity, int64_t allowance,
                                          const ProverOptions& options, const PerRule& per_rule) const {
  // Each split cuts the identity into a piece s and a rest r. found holds one list per split, so
  // workers never share a vector.
  const std::vector<std::pair<Circ, Circ>> splits = par_subcircuit_splits(identity, split_options(options));
  std::vector<std::vector<T>> found(splits.size());
  for_each_index(options, splits.size(), [&](std::size_t i) {
    const auto& [s, r] = splits[i];
    const auto [s_rep, perm] = s.representative_with_perm();
    const auto it = circ_map_.find(s_rep);
    if (it == circ_map_.end()) return;
    // Signed arithmetic lets allowance be negative: a piece of length 3 with allowance -1 accepts
    // alternatives up to length 2, and with allowance 2 up to length 5.
    const int64_t longest = static_cast<int64_t>(s_rep.len()) + allowance;
    std::optional<Circ> s_inv, r_relabelled;  // only once an alternative qualifies
    for (const Circ& a : it->second) {
      if (static_cast<int64_t>(a.len()) > longest) continue;
      // The inverse and the relabelled rest are built at most once per split, and only when some
      // alternative fits.
      if (!s_inv) {
        s_inv = s_rep.inverse();
        r_relabelled = r.permut(perm);
      }
      per_rule(a, *s_inv, *r_relabelled, found[i]);
    }
  });
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  std::vector<T> out;
  out.reserve(total);
  // Concatenating in split order gives results in split order, then alternative order.
  for (auto& f : found) std::move(f.begin(), f.end(), std::back_inserter(out));
  return out;
}

std::vector<IdentityCirc> IdentityProver::par_apply_rules(const IdentityCirc& identity, uint64_t additional_size,
                                                          const ProverOptions& options) const {
  return rule_round<IdentityCirc>(
      identity, allowance_of(additional_size), options,
      [&](const Circ& a, const Circ& s_inv, const Circ& r, std::vector<IdentityCirc>& out) {
        // A rule may be used only once the identity a then s^-1 is proved; rotate_representative
        // also checks each candidate by simulation.
        if (!proved_.contains(rotate_representative(a + s_inv, options.seed))) return;
        out.push_back(rotate_representative(a + r, options.seed));
      });
}

std::vector<TransitionPair> IdentityProver::par_transition_pairs(const IdentityCirc& identity, int64_t allowance,
                                                                 const ProverOptions& options) const {
  // Clamping keeps len + allowance exact for any caller value, the int64 extremes included.
  allowance = std::clamp(allowance, -kUnlimitedAllowance, kUnlimitedAllowance);
  return rule_round<TransitionPair>(
      identity, allowance, options,
      [&](const Circ& a, const Circ& s_inv, const Circ& r, std::vector<TransitionPair>& out) {
        out.emplace_back(rotate_representative(a + s_inv, options.seed),
                         rotate_representative(a + r, options.seed));
      });
}

bool IdentityProver::add_identity(const IdentityCirc& identity, uint64_t additional_size, uint64_t count_limit,
                                  const ProverOptions& options) {
  // Empty and already proved identities need no search and are reported as not assumed.
  if (identity.len() == 0 || proved_.contains(identity)) return false;
  auto [visited, assumed] = add_identity_search(identity, additional_size, count_limit, options);
  // Everything the search reached, the start included, becomes proved, whether it was derived or
  // assumed.
  proved_.merge(visited);
  return assumed;
}

std::pair<IdentitySet, bool> IdentityProver::add_identity_search(const IdentityCirc& identity,
                                                                 uint64_t additional_size, uint64_t count_limit,
                                                                 const ProverOptions& options) {
  const std::size_t min_size = identity.len();
  // Saturating, so a huge additional_size makes max_size the largest uint64 instead of wrapping
  // below min_size.
  const uint64_t max_size = saturating_add(min_size, additional_size);
  IdentitySet visited = {identity};
  SizeQueues queues;
  queues.push(0, identity);
  uint64_t counter = 0;
  while (std::optional<IdentityCirc> current = queues.pop()) {
    // current is never longer than max_size, so the remaining budget max_size - len cannot wrap.
    for (IdentityCirc& found : par_apply_rules(*current, max_size - current->len(), options)) {
      check_that(found.len() <= max_size, "new_id.len() <= max_size");
      if (!visited.insert(found).second) continue;
      // Reaching a shorter identity ends this search. That identity is inserted first,
      // recursively, and its assumed flag is returned; the start still joins proved through
      // visited.
      if (found.len() < min_size) {
        const bool assumed = add_identity(found, additional_size, count_limit, options);
        return {std::move(visited), assumed};
      }
      // Reaching anything already proved derives the start, so nothing is assumed.
      if (proved_.contains(found)) return {std::move(visited), false};
      // The queue index is growth over the start: a start of length 6 and a found identity of
      // length 8 go to queue 2.
      const std::size_t k = found.len() - min_size;
      queues.push(k, std::move(found));
      // counter counts distinct identities queued, not rounds; past count_limit the start is given
      // up and assumed.
      if (++counter > count_limit) {
        assume_.push_back(identity);
        return {std::move(visited), true};
      }
    }
    poll(options);
  }
  // The reachable identities within max_size are exhausted without meeting anything known, so the
  // start is assumed.
  assume_.push_back(identity);
  return {std::move(visited), true};
}

std::optional<IdentityCirc> IdentityProver::prove_identity(const IdentityCirc& identity, uint64_t additional_size,
                                                           uint64_t count_limit,
                                                           const ProverOptions& options) const {
  return prove_identity_with_visited(identity, additional_size, count_limit, options).first;
}

std::pair<std::optional<IdentityCirc>, IdentitySet> IdentityProver::prove_identity_with_visited(
    const IdentityCirc& identity, uint64_t additional_size, uint64_t count_limit,
    const ProverOptions& options) const {
  // The empty circuit is the identity, and what `proved` holds is known;
  // neither needs a search.
  if (holds(identity)) return {std::nullopt, IdentitySet{identity}};
  return search_identity(identity, additional_size, count_limit, options);
}

// The same walk as add_identity_search, but nothing is written. A shorter identity is answered by
// a recursive query, and the limit applies to visited.size(), start included.
std::pair<std::optional<IdentityCirc>, IdentitySet> IdentityProver::search_identity(
    const IdentityCirc& identity, uint64_t additional_size, uint64_t count_limit,
    const ProverOptions& options) const {
  const std::size_t min_size = identity.len();
  const uint64_t max_size = saturating_add(min_size, additional_size);
  IdentitySet visited = {identity};
  SizeQueues queues;
  queues.push(0, identity);
  while (std::optional<IdentityCirc> current = queues.pop()) {
    for (IdentityCirc& found : par_apply_rules(*current, max_size - current->len(), options)) {
      check_that(found.len() <= max_size, "new_id.len() <= max_size");
      if (!visited.insert(found).second) continue;
      if (found.len() < min_size) {
        // The shorter identity's answer becomes this one's answer, and its visited set is added to
        // ours.
        auto [result, inner] = prove_identity_with_visited(found, additional_size, count_limit, options);
        visited.merge(inner);
        return {std::move(result), std::move(visited)};
      }
      if (proved_.contains(found)) return {std::nullopt, std::move(visited)};
      const std::size_t k = found.len() - min_size;
      queues.push(k, std::move(found));
      // Returning identity itself signals that it was not derived within the limits.
      if (visited.size() > count_limit) return {identity, std::move(visited)};
    }
    poll(options);
  }
  return {identity, std::move(visited)};
}

}  // namespace trevalon
