#include "io/quartz.h"

#include <algorithm>
#include <charconv>
#include <complex>
#include <map>

#include "absl/container/flat_hash_set.h"
#include "circ/complex_matrix.h"
#include "io/file_replace.h"
#include "io/record_error.h"
#include "utils/fmt_join.h"

namespace trevalon {
namespace {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_qubits(std::string& out, const Instr32& instr) {
  out += '[';
  bool first = true;
  for (uint8_t q : instr.qargs().used()) {
    if (!first) out += ',';
    first = false;
    out += "\"Q";
    out += std::to_string(q);
    out += '"';
  }
  out += ']';
}

std::string member_key(std::size_t k, std::size_t v) {
  char hex[2 * sizeof(std::size_t)];
  const auto res = std::to_chars(hex, hex + sizeof(hex), k, 16);
  return std::string(hex, res.ptr) + "_" + std::to_string(v);
}

// Quartz's matrix for each name of kQuartzGateNames, in our convention (the
// first qubit is the most significant bit); the last name, swap, is the
// fall-through.
ComplexMatrix quartz_matrix(std::string_view name) {
  const Complex i(0, 1);
  const double c = 0.7071067811865476;
  const Complex p = (1.0 + i) / 2.0, m = (1.0 - i) / 2.0;
  if (name == "h") return ComplexMatrix(2, 2, {c, c, c, -c});
  if (name == "x") return ComplexMatrix(2, 2, {0, 1, 1, 0});
  if (name == "y") return ComplexMatrix(2, 2, {0, -i, i, 0});
  if (name == "z") return ComplexMatrix(2, 2, {1, 0, 0, -1});
  if (name == "s") return ComplexMatrix(2, 2, {1, 0, 0, i});
  if (name == "sdg") return ComplexMatrix(2, 2, {1, 0, 0, -i});
  if (name == "t") return ComplexMatrix(2, 2, {1, 0, 0, Complex(c, c)});
  if (name == "tdg") return ComplexMatrix(2, 2, {1, 0, 0, Complex(c, -c)});
  if (name == "sx") return ComplexMatrix(2, 2, {p, m, m, p});
  if (name == "cx") return ComplexMatrix(4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0});
  if (name == "cz") return ComplexMatrix(4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1});
  if (name == "ch") return ComplexMatrix(4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, c, c, 0, 0, c, -c});
  return ComplexMatrix(4, 4, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1});  // swap
}

// Throws kQuartzGate unless `gate` is an accepted name with Quartz's matrix:
// Quartz reads the name alone, so any other gate would be misread.
void check_quartz_gate(Gate16 gate) {
  const std::string name = gate.display_name();
  std::string accepted = "; the accepted gates are ";
  fjoin(accepted, kQuartzGateNames, ", ");
  const bool known = std::find(kQuartzGateNames.begin(), kQuartzGateNames.end(), name) != kQuartzGateNames.end();
  if (!known) {
    throw RecordError(RecordError::Kind::kQuartzGate,
                      "Quartz's optimizer has no gate named '" + name + "'" + accepted);
  }
  bool same = false;
  gate.matrix([&](const ComplexMatrix& m) { same = m.quantised_eq(quartz_matrix(name)); });
  if (!same) {
    throw RecordError(RecordError::Kind::kQuartzGate,
                      "gate '" + name + "' is not the matrix Quartz's optimizer gives that name" + accepted);
  }
}


}  // namespace

std::vector<QuartzVariant> generate_ecc_with_swap(const ECC& ecc) {
  const auto& pairs = ecc.pairs();
  std::vector<bool> skipped(pairs.size(), false);
  std::vector<QuartzVariant> variants;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (skipped[i]) continue;
    const Permut32 u = pairs[i].second.inv();
    QuartzVariant variant;
    variant.reserve(pairs.size());
    for (std::size_t j = 0; j < pairs.size(); ++j) {
      const Permut32 q = u * pairs[j].second;
      if (q.is_identity()) skipped[j] = true;
      std::vector<Instr32> c = pairs[j].first;
      for (auto [a, b] : q.generate_swaps()) c.emplace_back(gates::SWAP(), QArgs16(a, b));
      variant.push_back(std::move(c));
    }
    variants.push_back(std::move(variant));
  }
  return variants;
}

std::vector<QuartzVariant> generate_ecc_without_swap(const ECC& ecc) {
  const auto& pairs = ecc.pairs();
  std::vector<bool> taken(pairs.size(), false);
  std::vector<QuartzVariant> members;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (taken[i]) continue;
    QuartzVariant member;
    for (std::size_t j = i; j < pairs.size(); ++j) {
      if (pairs[j].second != pairs[i].second) continue;
      taken[j] = true;
      member.push_back(pairs[j].first);
    }
    if (member.size() >= 2) members.push_back(std::move(member));
  }
  return members;
}

void ecc_to_json(const QuartzVariant& variant, std::string& out, std::optional<unsigned> shared_width) {
  out += '[';
  for (std::size_t j = 0; j < variant.size(); ++j) {
    if (j > 0) out += ',';
    std::string gates_json = "[";
    unsigned width = 1;
    for (std::size_t g = 0; g < variant[j].size(); ++g) {
      const Instr32& instr = variant[j][g];
      width = std::max<unsigned>(width, instr.largest_qubit() + 1u);
      if (g > 0) gates_json += ',';
      gates_json += '[';
      append_json_string(gates_json, instr.gate().display_name());
      gates_json += ',';
      append_qubits(gates_json, instr);
      gates_json += ',';
      append_qubits(gates_json, instr);
      gates_json += ']';
    }
    gates_json += ']';
    out += "[[" + std::to_string(shared_width.value_or(width)) + "," + std::to_string(variant[j].size()) + "],";
    out += gates_json;
    out += ']';
  }
  out += ']';
}

std::string as_quartz(const ECCs& eccs, const QuartzOptions& options) {
  for (const ECC& ecc : eccs.eccs()) ecc.validate(eccs.nqubits());
  absl::flat_hash_set<uint16_t> checked_gates;
  // Keys in byte order, as std::string compares them.
  std::map<std::string, std::string> members;
  for (std::size_t k = 0; k < eccs.eccs().size(); ++k) {
    const ECC& ecc = eccs.eccs()[k];
    if (ecc.size() < 2) continue;
    if (!options.optimizer_ready) {
      const std::vector<QuartzVariant> variants = generate_ecc_with_swap(ecc);
      for (std::size_t v = 0; v < variants.size(); ++v) {
        std::string value;
        ecc_to_json(variants[v], value);
        members.emplace(member_key(k, v), std::move(value));
      }
      continue;
    }
    const std::vector<QuartzVariant> kept = generate_ecc_without_swap(ecc);
    for (std::size_t v = 0; v < kept.size(); ++v) {
      unsigned width = 1;
      for (const auto& circuit : kept[v]) {
        for (const Instr32& instr : circuit) {
          width = std::max<unsigned>(width, instr.largest_qubit() + 1u);
          if (checked_gates.insert(instr.gate().id()).second) check_quartz_gate(instr.gate());
        }
      }
      std::string value;
      ecc_to_json(kept[v], value, width);
      members.emplace(member_key(k, v), std::move(value));
    }
  }
  std::string out = "[[[0],[0]],{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    out += value;
  }
  out += "}]";
  return out;
}

void dump_quartz(const ECCs& eccs, const std::string& path, const QuartzOptions& options) {
  const std::string doc = as_quartz(eccs, options);
  replace_file_with_text(path, doc, json_write_error);
}

}  // namespace trevalon
