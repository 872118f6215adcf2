#include "io/prover_records.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/ecc_records.h"
#include "io/record_checks.h"

namespace trevalon {
namespace {

// The set and the map are written sorted by circuit order: their hash
// iteration order varies between processes, and the file should not.
void write_prover(RecordWriter& w, const IdentityProver& p) {
  write_list(w, p.assume(), write_identity_circ);
  std::vector<const IdentityCirc*> proved;
  proved.reserve(p.proved().size());
  for (const IdentityCirc& id : p.proved()) proved.push_back(&id);
  std::sort(proved.begin(), proved.end(), [](const auto* a, const auto* b) { return *a < *b; });
  write_list(w, proved, [](RecordWriter& w, const IdentityCirc* id) { write_identity_circ(w, *id); });
  std::vector<const RuleMap::value_type*> rules;
  rules.reserve(p.circ_map().size());
  for (const auto& entry : p.circ_map()) rules.push_back(&entry);
  std::sort(rules.begin(), rules.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  write_list(w, rules, [](RecordWriter& w, const RuleMap::value_type* entry) {
    write_circ(w, entry->first);
    write_list(w, entry->second, write_circ);
  });
}

// Counts are only promises (record_reader.h): a set or map reserves room
// for at most the entries that the bytes left could hold (an identity takes
// at least 2 bytes, a rule 3), and when that is unknown (a pipe) for at most
// 2^20, tens of megabytes. Reserving spares the rehashing, which hashes
// every circuit again.
constexpr uint64_t kMostReservedUnbounded = uint64_t{1} << 20;

std::size_t reservation(const RecordReader& r, uint32_t count, uint64_t min_bytes_each) {
  const uint64_t left = r.bytes_left_bound();
  const uint64_t most = left == UINT64_MAX ? kMostReservedUnbounded : left / min_bytes_each;
  return static_cast<std::size_t>(std::min<uint64_t>(count, most));
}

// Large tables are built by inserts at random places, each a cache miss
// or two. Entries are decoded a batch at a time and their places fetched
// ahead, so the misses of a batch overlap instead of queueing.
constexpr uint32_t kInsertBatch = 16;

// Strict loads: the writer puts set and map entries in ascending order,
// once each. Only entries of built-in gates compare the same in every
// process, so each is compared with the last such entry before it.
template <class T>
class FileOrder {
 public:
  FileOrder(const char* what, bool strict) : what_(what), strict_(strict) {}
  void next(const T& value, const Circ& circ, uint64_t position) {
    if (!strict_ || !uses_builtin_gates_only(circ.instrs())) return;
    if (previous_ && !(*previous_ < value)) fail_decode(std::string(what_) + " out of order or repeated", position);
    previous_ = value;
  }

 private:
  const char* what_;
  bool strict_;
  std::optional<T> previous_;
};

IdentityProver read_prover(RecordReader& r, const RecordLoadOptions& options) {
  const bool strict = options.check == RecordCheck::kStrict;
  GateNameCache gates;
  std::vector<IdentityCirc> assume = read_list(r, [&] { return read_identity_circ(r, gates); });

  IdentitySet proved;
  const uint32_t nproved = r.count();
  proved.reserve(reservation(r, nproved, 2));
  std::vector<IdentityCirc> identities;
  identities.reserve(kInsertBatch);
  FileOrder<IdentityCirc> proved_order("proved identities", strict);
  for (uint32_t done = 0; done < nproved;) {
    const uint32_t k = std::min(kInsertBatch, nproved - done);
    for (uint32_t i = 0; i < k; ++i) {
      const uint64_t at = r.position();
      identities.push_back(read_identity_circ(r, gates));
      proved_order.next(identities.back(), identities.back().circ(), at);
    }
    for (const IdentityCirc& id : identities) proved.prefetch(id);
    for (IdentityCirc& id : identities) proved.insert(std::move(id));
    identities.clear();
    done += k;
  }

  RuleMap circ_map;
  const uint32_t nrules = r.count();
  circ_map.reserve(reservation(r, nrules, 3));
  std::vector<std::pair<Circ, std::vector<Circ>>> rules;
  rules.reserve(kInsertBatch);
  FileOrder<Circ> rule_order("rule keys", strict);
  for (uint32_t done = 0; done < nrules;) {
    const uint32_t k = std::min(kInsertBatch, nrules - done);
    for (uint32_t i = 0; i < k; ++i) {
      const uint64_t at = r.position();
      Circ key = read_circ(r, gates);
      rule_order.next(key, key, at);
      rules.emplace_back(std::move(key), read_list(r, [&] { return read_circ(r, gates); }));
    }
    for (const auto& rule : rules) circ_map.prefetch(rule.first);
    // In file order, so that a later duplicate key wins.
    for (auto& rule : rules) circ_map.insert_or_assign(std::move(rule.first), std::move(rule.second));
    rules.clear();
    done += k;
  }
  if (strict) {
    check_no_bytes_left(r);
    std::vector<const IdentityCirc*> all;
    all.reserve(proved.size());
    for (const IdentityCirc& id : proved) all.push_back(&id);
    check_identities(all, r.position());
    std::vector<RuleRef> rule_refs;
    rule_refs.reserve(circ_map.size());
    for (const auto& [key, alternatives] : circ_map) rule_refs.push_back({&key, &alternatives});
    check_rules(rule_refs, r.position());
    // The prover keeps every assumption among its proved identities.
    for (std::size_t i = 0; i < assume.size(); ++i) {
      if (!proved.contains(assume[i])) {
        fail_decode("assumed identity " + std::to_string(i) + " is not among the proved ones", r.position());
      }
    }
  }
  return IdentityProver(std::move(assume), std::move(proved), std::move(circ_map));
}

void read_prover_file(RecordReader& r, const RecordLoadOptions& options, IdentityProver& out) {
  as_loaded(options, [&] { out = read_prover(r, options); });
}

}  // namespace

std::string prover_to_bytes(const IdentityProver& prover) {
  std::string out;
  RecordWriter w(&out);
  write_prover(w, prover);
  w.flush();
  return out;
}

IdentityProver prover_from_bytes(std::span<const uint8_t> bytes, const RecordLoadOptions& options) {
  IdentityProver out;
  decode_record_bytes(bytes, kProverRecordsKind, [&](RecordReader& r) { read_prover_file(r, options, out); });
  return out;
}

void save_prover(const IdentityProver& prover, const std::string& path, const WriteOptions& options) {
  save_record_file(path, [&](RecordWriter& w) { write_prover(w, prover); }, options);
}

IdentityProver load_prover(const std::string& path, const RecordLoadOptions& options) {
  IdentityProver out;
  load_record_file(path, kProverRecordsKind, [&](RecordReader& r) { read_prover_file(r, options, out); });
  return out;
}

}  // namespace trevalon
