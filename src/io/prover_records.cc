#include "io/prover_records.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "io/ecc_records.h"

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

IdentityProver read_prover(RecordReader& r) {
  GateNameCache gates;
  std::vector<IdentityCirc> assume = read_list(r, [&] { return read_identity_circ(r, gates); });
  IdentitySet proved;
  read_map_entries(r, [&] { proved.insert(read_identity_circ(r, gates)); });
  RuleMap circ_map;
  read_map_entries(r, [&] {
    Circ key = read_circ(r, gates);
    std::vector<Circ> alternatives = read_list(r, [&] { return read_circ(r, gates); });
    circ_map.insert_or_assign(std::move(key), std::move(alternatives));
  });
  return IdentityProver(std::move(assume), std::move(proved), std::move(circ_map));
}

}  // namespace

std::string prover_to_bytes(const IdentityProver& prover) {
  std::string out;
  RecordWriter w(&out);
  write_prover(w, prover);
  w.flush();
  return out;
}

IdentityProver prover_from_bytes(std::span<const uint8_t> bytes) {
  RecordReader r(bytes);
  return read_prover(r);
}

void save_prover(const IdentityProver& prover, const std::string& path) {
  save_record_file(path, [&](RecordWriter& w) { write_prover(w, prover); });
}

IdentityProver load_prover(const std::string& path) {
  IdentityProver out;
  load_record_file(path, [&](RecordReader& r) { out = read_prover(r); });
  return out;
}

}  // namespace trevalon
