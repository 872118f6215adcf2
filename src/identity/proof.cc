/*
 * Builds proofs of identities in two passes. `ProofTracker::prove` runs a best-first AND/OR
 * search: it pops the smallest (length, hash) pair and asks the prover for the rule applications
 * on that identity. Each premise pair is recorded as a waiter on both premises, and `notify`
 * carries resolutions up the waiter lists until the starting identity resolves; `prune` skips
 * popped identities the start no longer waits on. `export_from` then walks the premise links from
 * the root, numbers them in pre-order and recovers each step with `find_proof_step`, and
 * `export_proof` ties this to the prover's own query search.
 */
#include "identity/proof.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <queue>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "utils/abort.h"

namespace trevalon {
namespace {

// Lowercase hexadecimal without prefix or leading zeros, e.g. 255 gives "ff"; sixteen characters
// hold any 64-bit value, so `to_chars` cannot run out of room.
std::string hex(uint64_t v) {
  char buf[16];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, 16).ptr;
  return std::string(buf, end);
}

[[noreturn]] void abort_missing(uint64_t key) { abort_with("Proof tracker has no entry for " + hex(key)); }

// Renders one table entry for abort messages: the identity, then either its expanded flag and
// (partner, waiter) list or its premise pair or None.
std::string debug_text(const IdentityCirc& id, const ProofFuture& state) {
  std::string out = "(" + id.debug_text() + ", ";
  if (const auto* w = std::get_if<ProofWaiting>(&state)) {
    out += std::string("Waiting { expanded: ") + (w->expanded ? "true" : "false") + ", notify: [";
    for (std::size_t i = 0; i < w->notify.size(); ++i) {
      if (i > 0) out += ", ";
      out += "(" + std::to_string(w->notify[i].first) + ", " + std::to_string(w->notify[i].second) + ")";
    }
    out += "] }";
  } else {
    const auto& p = std::get<ProofResult>(state).premises;
    out += p ? "Result(Some((" + std::to_string(p->first) + ", " + std::to_string(p->second) + ")))"
             : std::string("Result(None)");
  }
  return out + ")";
}

// Identities are at most 19 instructions long; larger bounds are unlimited.
constexpr uint64_t kUnlimitedSize = uint64_t{1} << 40;

}  // namespace

std::string Proof::to_text() const {
  std::string out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& [id, dep] = entries_[i];
    out += std::to_string(i) + ": " + id.to_text() + " <- ";
    out += dep ? std::to_string(dep->first) + ", " + std::to_string(dep->second) : std::string("ASSUME");
    out += '\n';
  }
  return out;
}

// The state of one `prove` call.
struct ProofTracker::Search {
  using Item = std::pair<std::size_t, uint64_t>;  // (instruction count, hash)

  // Referenced, not owned: the Search is a local of one `prove` call and is built from that call's
  // own parameters.
  const IdentityProver& prover;
  const IdentitySet& filter_set;
  const ProverOptions& options;
  // The prover's assumptions, for exact membership tests.
  IdentitySet assumed;
  // Set after the axiom test; each expansion passes the remainder over the expanded identity's own
  // length to the prover.
  uint64_t max_size;
  // A min-heap through std::greater: shorter identities come first, ties go to the smaller hash,
  // so the pop order does not depend on insertion order.
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;

  // The empty identity holds trivially and is taken like an assumption.
  bool axiom(const IdentityCirc& id) const { return id.len() == 0 || assumed.contains(id); }
  // A pair is skipped whole unless both premises are empty, already proved by the prover, or in
  // the filter set.
  bool usable(const IdentityCirc& id) const {
    return id.len() == 0 || prover.proved().contains(id) || filter_set.contains(id);
  }
  void report(const std::string& line) const {
    if (options.report) options.report(line);
  }
};

// True only for a stored entry in the Result state; an unknown key counts as unresolved.
bool ProofTracker::resolved(uint64_t key) const {
  const auto e = table_.address(key);
  return e && std::holds_alternative<ProofResult>(e->value);
}

bool ProofTracker::prove(const IdentityCirc& identity, const IdentityProver& prover, uint64_t additional_size,
                         uint64_t count_limit, const IdentitySet& filter_set, const ProverOptions& options) {
  Search search{prover, filter_set, options, IdentitySet(prover.assume().begin(), prover.assume().end()), 0, {}};
  if (search.axiom(identity)) {
    table_.insert(identity, ProofResult{});
    return true;
  }
  // Clamps the allowance and the sum to 2^40, so no sum overflows: a 6-instruction identity with
  // additional_size 4 may grow to 10, with UINT64_MAX to 2^40.
  search.max_size = std::min<uint64_t>(identity.len() + std::min(additional_size, kUnlimitedSize), kUnlimitedSize);
  const uint64_t initial = identity.hash_value();
  search.queue.emplace(identity.len(), initial);
  // The start is stored as Waiting before the loop, so `prune` can treat it as the root every
  // waiter chain must reach.
  table_.insert(identity, ProofWaiting{});
  uint64_t counter = 0;
  while (!search.queue.empty()) {
    const auto [len, key] = search.queue.top();
    search.queue.pop();
    // Tested on each pop against stored states, not expansions, so one large expansion can carry
    // the table past the limit before the next check.
    if (table_.size() > count_limit) {
      search.report("Proof search exceeded limit of " + std::to_string(count_limit) + " states.\n");
      return false;
    }
    // An identity whose waiters no longer lead to the start is dropped unexpanded and uncounted;
    // `counter` counts expansions only, so progress lines come at expansions 0, 50, 100 and so on.
    if (prune(key, initial)) {
      if (counter % 50 == 0) {
        const auto e = table_.address(key);
        if (!e) abort_missing(key);
        search.report("Exploring " + hex(key) + " " + std::to_string(len) + " " + e->key.to_text() + " (" +
                      std::to_string(search.queue.size()) + " queued)\n");
      }
      expand(key, search);
      ++counter;
      if (options.poll) options.poll();
    }
    // An exhausted queue with the start still waiting means no derivation within the size bound
    // and the premise filter.
    if (resolved(initial)) return true;
  }
  return false;
}

// Duplicate queue entries are harmless: `wait` can queue an identity once per registration while
// it is unexpanded, and the expanded flag or a resolution turns every later pop into a no-op.
void ProofTracker::expand(uint64_t key, Search& search) {
  const auto entry = table_.address_mut(key);
  if (!entry) abort_missing(key);
  auto* waiting = std::get_if<ProofWaiting>(&entry->value);
  if (waiting == nullptr || waiting->expanded) return;
  waiting->expanded = true;
  // Entries keep their addresses as the table grows.
  const IdentityCirc& identity = entry->key;
  // max_size is at most 2^40, so both casts are exact and an identity longer than max_size gives a
  // negative allowance.
  const int64_t allowance = static_cast<int64_t>(search.max_size) - static_cast<int64_t>(identity.len());
  for (const auto& [id1, id2] : search.prover.par_transition_pairs(identity, allowance, search.options)) {
    if (!search.usable(id1) || !search.usable(id2)) continue;
    const uint64_t h1 = id1.hash_value(), h2 = id2.hash_value();
    // Each premise is either settled at once as an assumption or registered as waiting, with the
    // other premise as partner and this identity as waiter; only a premise that `wait` reports
    // unexpanded is queued.
    if (search.axiom(id1)) {
      table_.insert(id1, ProofResult{});
    } else if (wait(id1, h2, key)) {
      check_that(h1 != key, "id1hash != key");
      search.queue.emplace(id1.len(), h1);
    }
    if (search.axiom(id2)) {
      table_.insert(id2, ProofResult{});
    } else if (wait(id2, h1, key)) {
      check_that(h2 != key, "id2hash != key");
      search.queue.emplace(id2.len(), h2);
    }
    // Once this identity resolves, its remaining rule applications are not needed, so the loop
    // stops.
    if (notify(h1, h2, key)) break;
  }
}

// A premise already resolved needs no registration, since the following `notify` sees it resolved;
// a waiting one keeps every registration in order, even after its expansion, so its later
// resolution still reaches this waiter.
bool ProofTracker::wait(const IdentityCirc& identity, uint64_t partner, uint64_t waiter) {
  const auto entry = table_.address_or(identity.hash_value(), {identity, ProofWaiting{}});
  auto* waiting = std::get_if<ProofWaiting>(&entry.value);
  if (waiting == nullptr) return false;
  waiting->notify.emplace_back(partner, waiter);
  return !waiting->expanded;
}

// Runs the cascade without recursion. Each frame holds an identity just resolved and the waiter
// list taken from it; every (partner, waiter) pair tries to resolve the waiter from that identity
// and the partner, and a success pushes a frame, so that waiter's cascade completes before the
// frame's next pair. Premises are stored as (just resolved, partner): a waiter registered on h1
// with partner h2 gets (h1, h2) when h1 resolves after h2.
bool ProofTracker::notify(uint64_t a, uint64_t b, uint64_t w) {
  using Notify = std::vector<std::pair<uint64_t, uint64_t>>;
  // Resolves w from (a, b) if possible, handing out w's waiters.
  auto resolve = [&](uint64_t a, uint64_t b, uint64_t w, Notify& waiters) {
    if (!resolved(a) || !resolved(b)) return false;
    const auto entry = table_.address_mut(w);
    if (!entry) return false;
    auto* waiting = std::get_if<ProofWaiting>(&entry->value);
    if (waiting == nullptr) return false;
    // The list is moved out before the state is overwritten, so each waiter list is handed out
    // once; a waiter found already resolved fails the Waiting test and is skipped.
    waiters = std::move(waiting->notify);
    entry->value = ProofResult{std::pair(a, b)};
    return true;
  };
  struct Frame {
    uint64_t resolved;
    Notify waiters;
    std::size_t next = 0;
  };
  std::vector<Frame> stack(1, Frame{w, {}});
  if (!resolve(a, b, w, stack.back().waiters)) return false;
  // Depth-first: each waiter's whole cascade finishes before the next one.
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.waiters.size()) {
      stack.pop_back();
      continue;
    }
    // The pair and `from` are copied before `push_back`, which may reallocate the stack and leave
    // `top` dangling.
    const auto [partner, waiter] = top.waiters[top.next++];
    Frame frame{waiter, {}};
    const uint64_t from = top.resolved;
    if (resolve(from, partner, waiter, frame.waiters)) stack.push_back(std::move(frame));
  }
  check_that(resolved(w), "resolved(w)");
  return true;
}

// Only Waiting entries pass the search on; a resolved or unknown identity ends its branch, so a
// popped identity that is itself resolved gives false unless it is the start.
bool ProofTracker::prune(uint64_t key, uint64_t initial) const {
  // Reachability of `initial` from `key` through waiting identities' waiters.
  absl::flat_hash_set<uint64_t> seen = {key};
  std::vector<uint64_t> stack = {key};
  while (!stack.empty()) {
    const uint64_t k = stack.back();
    stack.pop_back();
    if (k == initial) return true;
    const auto e = table_.address(k);
    if (!e) continue;
    const auto* waiting = std::get_if<ProofWaiting>(&e->value);
    if (waiting == nullptr) continue;
    for (const auto& [partner, waiter] : waiting->notify) {
      if (seen.insert(waiter).second) stack.push_back(waiter);
    }
  }
  return false;
}

// Each hash is numbered once, so a premise shared by several entries appears once and the proof is
// a DAG. For root R with premises (A, B), A with premises (C, D) and B an assumption, the order is
// R 0, A 1, C 2, D 3, B 4, and R's dependency is (1, 4).
Proof ProofTracker::export_from(uint64_t root, const IdentityProver& prover) const {
  absl::flat_hash_map<uint64_t, std::size_t> index;
  std::vector<uint64_t> order;  // hashes by index
  auto number = [&](uint64_t key) {
    index.emplace(key, order.size());
    order.push_back(key);
  };
  auto premises_of = [&](uint64_t key) -> std::optional<std::pair<uint64_t, uint64_t>> {
    const auto e = table_.address(key);
    if (!e) abort_missing(key);
    const auto* r = std::get_if<ProofResult>(&e->value);
    return r ? r->premises : std::nullopt;
  };
  // Pre-order: an identity is numbered before its premises, the first
  // premise's subtree before the second premise.
  struct Frame {
    uint64_t key;
    int stage = 0;
  };
  number(root);
  std::vector<Frame> stack = {{root}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto premises = premises_of(top.key);
    // Stage 0 numbers the first premise, stage 1 the second, stage 2 finishes; an entry with no
    // premises, assumed or still waiting, is left at once and checked below.
    if (!premises || top.stage == 2) {
      stack.pop_back();
      continue;
    }
    // The stage is read and advanced before `push_back` can move the stack under `top`.
    const uint64_t next = top.stage++ == 0 ? premises->first : premises->second;
    if (!index.contains(next)) {
      number(next);
      stack.push_back({next});
    }
  }
  std::vector<ProofEntry> entries;
  entries.reserve(order.size());
  for (const uint64_t key : order) {
    const auto e = table_.address(key);
    if (!e) abort_missing(key);
    const auto* r = std::get_if<ProofResult>(&e->value);
    // Every numbered entry must be resolved; a waiting one aborts with its rendered state.
    if (r == nullptr) abort_with(debug_text(e->key, e->value));
    ProofDependency dep;
    // Both premises of every Result reached in the walk were numbered there, so `index.at` finds
    // them.
    if (r->premises) dep = std::pair(index.at(r->premises->first), index.at(r->premises->second));
    entries.emplace_back(e->key, dep);
  }
  ProofSteps steps(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [id, dep] = entries[i];
    if (!dep) continue;
    // Premises go in their stored order; an empty search result leaves that entry without a step.
    steps[i] = find_proof_step(prover, id, entries[dep->first].first, dep->first, entries[dep->second].first,
                               dep->second);
  }
  return Proof(std::move(entries), std::move(steps));
}

std::optional<Proof> export_proof(const IdentityProver& prover, const IdentityCirc& identity,
                                  uint64_t additional_size, uint64_t count_limit, const ProverOptions& options) {
  // Taken as assumptions without running any search or tracker.
  if (identity.len() == 0 || prover.is_assumed(identity)) return Proof({ProofEntry(identity, std::nullopt)});
  ProofTracker tracker;
  if (prover.holds(identity)) {
    // Known, but not assumed: a derivation exists, yet it may need more
    // than the limits allow, so failing to rebuild it is no fault.
    auto [result, visited] = prover.search_identity(identity, additional_size, count_limit, options);
    if (!tracker.prove(identity, prover, additional_size, count_limit, visited, options)) return std::nullopt;
    return tracker.export_from(identity.hash_value(), prover);
  }
  // A result that tests true ends the export with nothing; otherwise the tracker, limited to the
  // identities this query visited, has to rebuild the derivation, and its failure aborts.
  auto [result, visited] = prover.prove_identity_with_visited(identity, additional_size, count_limit, options);
  if (result) return std::nullopt;
  if (!tracker.prove(identity, prover, additional_size, count_limit, visited, options)) {
    abort_with("Failed to export proof for proved identity");
  }
  return tracker.export_from(identity.hash_value(), prover);
}

}  // namespace trevalon
