#include "io/quartz.h"

#include <algorithm>
#include <charconv>
#include <complex>

#include "absl/container/flat_hash_set.h"
#include "circ/complex_matrix.h"
#include "circ/symbolic_gate.h"
#include "io/file_replace.h"
#include "io/quartz_symbolic.h"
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
  // Symbolic rz is Quartz's rz up to a global phase, which classes ignore.
  if (const auto s = symbolic_gate_of(gate)) {
    if (s->family == GateFamily::kRz) return;
    throw RecordError(RecordError::Kind::kQuartzGate, "Quartz's optimizer has no gate named '" + name + "'" + accepted);
  }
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

namespace {

// The document's bytes go through a buffer of this size to their sink.
constexpr std::size_t kJsonChunk = std::size_t{1} << 20;

// Where the document goes: a file descriptor or a string, a chunk at a time,
// with the keep-going check between chunks.
class JsonSink {
 public:
  JsonSink(int fd, const WriteOptions& options) : fd_(fd), options_(options) { buf_.reserve(kJsonChunk + 4096); }
  explicit JsonSink(std::string* out) : out_(out), options_(kNoOptions) {}

  std::string& buffer() { return out_ != nullptr ? *out_ : buf_; }
  void maybe_flush() {
    if (out_ == nullptr && buf_.size() >= kJsonChunk) flush();
  }
  void flush() {
    if (out_ != nullptr || buf_.empty()) return;
    check_keep_going(options_);
    if (const int err = write_fully(fd_, buf_.data(), buf_.size())) throw json_write_error(err);
    buf_.clear();
  }

 private:
  static inline const WriteOptions kNoOptions{};
  int fd_ = -1;
  std::string* out_ = nullptr;
  std::string buf_;
  const WriteOptions& options_;
};

// Calls `visit(k)` for every k < n in the byte order of the keys "{k:x}_":
// a walk of the tree of hex digits in which '_' (the end of a key) sorts
// after the digits 0-9 and before a-f.
template <class F>
void in_key_order(uint64_t n, F&& visit) {
  const auto walk = [&](auto&& self, uint64_t k) -> void {
    if (k >= n) return;
    for (uint64_t d = 0; d < 10; ++d) {
      if (k * 16 + d < n) self(self, k * 16 + d);
    }
    visit(k);
    for (uint64_t d = 10; d < 16; ++d) {
      if (k * 16 + d < n) self(self, k * 16 + d);
    }
  };
  // "0" is the only key that starts with the digit 0.
  if (n > 0) visit(0);
  for (uint64_t d = 1; d < 16; ++d) walk(walk, d);
}

// The variants (members) of one class in the form `options` asks, each with
// the width all its circuits declare, if one.
struct ClassMembers {
  std::vector<QuartzVariant> variants;
  std::vector<std::optional<unsigned>> widths;
};

// The most qubits any circuit of `member` uses, at least 1.
unsigned member_width(const QuartzVariant& member) {
  unsigned width = 1;
  for (const auto& circuit : member) {
    for (const Instr32& instr : circuit) width = std::max<unsigned>(width, instr.largest_qubit() + 1u);
  }
  return width;
}

ClassMembers class_members(const ECC& ecc, const QuartzOptions& options) {
  ClassMembers out;
  if (!options.optimizer_ready) {
    out.variants = generate_ecc_with_swap(ecc);
    out.widths.assign(out.variants.size(), std::nullopt);
    return out;
  }
  out.variants = generate_ecc_without_swap(ecc);
  for (const QuartzVariant& member : out.variants) out.widths.push_back(member_width(member));
  return out;
}

// Everything that can refuse the export, before any byte is written: the
// classes' validity and, in the optimiser-ready form, every gate a kept
// member uses.
void check_exportable(const ECCs& eccs, const QuartzOptions& options, const WriteOptions& write_options) {
  for (const ECC& ecc : eccs.eccs()) ecc.validate(eccs.nqubits());
  if (!options.optimizer_ready) return;
  absl::flat_hash_set<uint16_t> checked_gates;
  for (std::size_t k = 0; k < eccs.eccs().size(); ++k) {
    if (k % 4096 == 0) check_keep_going(write_options);
    const ECC& ecc = eccs.eccs()[k];
    if (ecc.size() < 2) continue;
    for (const QuartzVariant& member : generate_ecc_without_swap(ecc)) {
      for (const auto& circuit : member) {
        for (const Instr32& instr : circuit) {
          if (checked_gates.insert(instr.gate().id()).second) check_quartz_gate(instr.gate());
        }
      }
    }
  }
}

QuartzCounts write_document(const ECCs& eccs, const QuartzOptions& options, JsonSink& sink) {
  QuartzCounts counts;
  std::string& out = sink.buffer();
  // Both forms write symbols as parameters: a symbolic gate's display name
  // means nothing to a reader.
  const bool symbolic = has_symbolic_classes(eccs);
  out += symbolic ? "[[],{" : "[[[0],[0]],{";
  bool first = true;
  in_key_order(eccs.eccs().size(), [&](uint64_t k) {
    const ECC& ecc = eccs.eccs()[k];
    if (ecc.size() < 2) return;
    const ClassMembers members = class_members(ecc, options);
    // Variant numbers in the byte order of their decimal texts.
    std::vector<std::size_t> order(members.variants.size());
    for (std::size_t v = 0; v < order.size(); ++v) order[v] = v;
    std::sort(order.begin(), order.end(),
              [](std::size_t a, std::size_t b) { return std::to_string(a) < std::to_string(b); });
    for (const std::size_t v : order) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, member_key(k, v));
      out += ':';
      if (symbolic) {
        // The swap form's circuits declare one width too: the member's
        // amplitudes are taken on it.
        const unsigned width = members.widths[v].value_or(member_width(members.variants[v]));
        symbolic_member_to_json(members.variants[v], width, k, out);
      } else {
        ecc_to_json(members.variants[v], out, members.widths[v]);
      }
      ++counts.members;
      counts.circuits += members.variants[v].size();
      sink.maybe_flush();
    }
  });
  out += "}]";
  sink.flush();
  return counts;
}

}  // namespace

std::string as_quartz(const ECCs& eccs, const QuartzOptions& options) {
  check_exportable(eccs, options, {});
  std::string out;
  JsonSink sink(&out);
  write_document(eccs, options, sink);
  return out;
}

QuartzCounts dump_quartz(const ECCs& eccs, const std::string& path, const QuartzOptions& options,
                         const WriteOptions& write_options) {
  check_exportable(eccs, options, write_options);
  QuartzCounts counts;
  replace_file(path, FileReplaceBody{
                         .write =
                             [&](int fd) {
                               JsonSink sink(fd, write_options);
                               counts = write_document(eccs, options, sink);
                             },
                         .sync_error = json_write_error,
                     });
  return counts;
}

std::optional<std::string> quartz_gate_name(Gate16 gate) {
  try {
    check_quartz_gate(gate);
  } catch (const RecordError&) {
    return std::nullopt;
  }
  if (const auto s = symbolic_gate_of(gate)) return std::string(gate_family_name(s->family));
  return gate.display_name();
}

}  // namespace trevalon
