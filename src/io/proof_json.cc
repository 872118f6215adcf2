/*
 * Serializes a Proof to the JSON proof document and writes it to a file. circ_json turns one
 * circuit into its gates and its trailing permutation. proof_to_json builds one entry per proof
 * entry, pairing it with the step at the same index, and then assembles the text by hand so that
 * each entry's dump sits on its own line. dump_proof_json hands the finished text to
 * replace_file_with_text, with json_write_error for failed writes.
 */
#include "io/proof_json.h"

#include <algorithm>

#include "io/file_replace.h"
#include "io/record_error.h"
#include "nlohmann/json.hpp"

namespace trevalon {
namespace {

nlohmann::ordered_json circ_json(const Circ& c) {
  nlohmann::ordered_json gates = nlohmann::ordered_json::array();
  for (const Instr32& in : c.instrs()) {
    nlohmann::ordered_json qubits = nlohmann::ordered_json::array();
    // Only the gate's nqargs slots are emitted, so unused slots never appear in the qubit list.
    for (uint8_t k = 0; k < in.gate().nqargs(); ++k) qubits.push_back(in.qargs().slot(k));
    gates.push_back({{"gate", in.gate().display_name()}, {"qubits", std::move(qubits)}});
  }
  nlohmann::ordered_json perm = nlohmann::ordered_json::array();
  for (uint8_t q = 0; q < c.perm().len(); ++q) perm.push_back(c.perm().get(q));
  return {{"gates", std::move(gates)}, {"perm", std::move(perm)}};
}


}  // namespace

std::string proof_to_json(const Proof& proof) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  uint8_t nqubits = 0;
  for (std::size_t i = 0; i < proof.size(); ++i) {
    const auto& [id, dep] = proof.entries()[i];
    nqubits = std::max(nqubits, id.nqubits());
    // Premises and step start as null, so an assumption keeps both fields, present but null.
    nlohmann::ordered_json entry = {{"identity", circ_json(id.inner())}, {"premises", nullptr}, {"step", nullptr}};
    if (dep) entry["premises"] = {dep->first, dep->second};
    if (const std::optional<ProofStep>& step = proof.steps()[i]) {
      // A replacement can use more qubits than its entry's identity, so it also counts toward
      // nqubits.
      nqubits = std::max(nqubits, step->replacement.nqubits());
      entry["step"] = {{"cut", step->cut},
                       {"replacement", circ_json(step->replacement)},
                       {"rule", step->rule},
                       {"rewritten", step->rewritten}};
    }
    entries.push_back(std::move(entry));
  }
  // Fields in the documented order; one entry per line, so that a person
  // can read the file and diffs stay small.
  std::string out = "{\"format\": \"trevalon-proof\", \"version\": 1, \"nqubits\": " + std::to_string(nqubits);
  // An empty proof has no claim field, and its entries come out as "[\n ]".
  if (proof.size() > 0) out += ",\n \"claim\": " + entries[0]["identity"].dump();
  out += ",\n \"entries\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i == 0 ? "\n  " : ",\n  ") + entries[i].dump();
  out += "\n ]}\n";
  return out;
}

void dump_proof_json(const Proof& proof, const std::string& path) {
  const std::string doc = proof_to_json(proof);
  replace_file_with_text(path, doc, json_write_error);
}

}  // namespace trevalon
