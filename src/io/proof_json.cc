#include "io/proof_json.h"

#include <algorithm>

#include "io/file_replace.h"
#include "io/record_error.h"
#include "nlohmann/json.hpp"

namespace trevalon {
namespace {

nlohmann::json circ_json(const Circ& c) {
  nlohmann::json gates = nlohmann::json::array();
  for (const Instr32& in : c.instrs()) {
    nlohmann::json qubits = nlohmann::json::array();
    for (uint8_t k = 0; k < in.gate().nqargs(); ++k) qubits.push_back(in.qargs().slot(k));
    gates.push_back({{"gate", in.gate().display_name()}, {"qubits", std::move(qubits)}});
  }
  nlohmann::json perm = nlohmann::json::array();
  for (uint8_t q = 0; q < c.perm().len(); ++q) perm.push_back(c.perm().get(q));
  return {{"gates", std::move(gates)}, {"perm", std::move(perm)}};
}

RecordError json_error(int err) {
  return RecordError(RecordError::Kind::kWriteJson, "Failed to write JSON: " + os_error_text(err));
}

}  // namespace

std::string proof_to_json(const Proof& proof) {
  nlohmann::json entries = nlohmann::json::array();
  uint8_t nqubits = 0;
  for (std::size_t i = 0; i < proof.size(); ++i) {
    const auto& [id, dep] = proof.entries()[i];
    nqubits = std::max(nqubits, id.nqubits());
    nlohmann::json entry = {{"identity", circ_json(id.inner())}, {"premises", nullptr}, {"step", nullptr}};
    if (dep) entry["premises"] = {dep->first, dep->second};
    if (const std::optional<ProofStep>& step = proof.steps()[i]) {
      nqubits = std::max(nqubits, step->replacement.nqubits());
      entry["step"] = {{"cut", step->cut},
                       {"replacement", circ_json(step->replacement)},
                       {"rule", step->rule},
                       {"rewritten", step->rewritten}};
    }
    entries.push_back(std::move(entry));
  }
  nlohmann::json doc = {{"format", "trevalon-proof"}, {"version", 1}, {"nqubits", nqubits}};
  if (proof.size() > 0) doc["claim"] = entries[0]["identity"];
  doc["entries"] = std::move(entries);
  return doc.dump(1) + "\n";
}

void dump_proof_json(const Proof& proof, const std::string& path) {
  const std::string doc = proof_to_json(proof);
  replace_file(path, FileReplaceBody{
                         .write =
                             [&](int fd) {
                               if (const int err = write_fully(fd, doc.data(), doc.size())) throw json_error(err);
                             },
                         .sync_error = json_error,
                     });
}

}  // namespace trevalon
