#include "io/ecc_records.h"

#include <algorithm>
#include <limits>
#include <string>

#include "circ/symbolic_gate.h"
#include "io/record_checks.h"
#include "utils/abort.h"
#include "utils/parallel_for.h"

namespace trevalon {

std::optional<Gate16> find_record_gate(std::string_view text) {
  if (auto g = Gate16::from_name(text)) return g;
  // A writer that asked for the adjoint of a user gate wrote its display
  // form, the name followed by a dagger (and the parameters). When the gate
  // without that dagger is registered, its adjoint is the gate the writer
  // had; registering it here spares every reader the adjoint() call.
  static constexpr std::string_view kDagger = "\xE2\x80\xA0";  // U+2020
  for (std::size_t at = text.rfind(kDagger); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : text.rfind(kDagger, at - 1)) {
    std::string base(text.substr(0, at));
    base += text.substr(at + kDagger.size());
    if (auto g = Gate16::from_name(base)) {
      const Gate16 adjoint = g->adjoint();
      if (adjoint.display_name() == text) return adjoint;
    }
  }
  // A gate family at an angle over symbols ("rz(θ0)") means the same
  // matrix in every process: registered on first sight.
  return symbolic_gate_from_display(text);
}

Gate16 gate_from_record_name(std::string_view text) {
  if (auto g = find_record_gate(text)) return *g;
  return Gate16::from_serialized(text);
}

void fail_unknown_gate(std::string_view text) {
  const std::string message = "Failed to deserialize Gate16 from " + std::string(text);
  throw std::move(RecordError(RecordError::Kind::kUnknownGate, message).with_reason(message).with_gate(std::string(text)));
}

namespace {

Gate16 file_gate(std::string_view text) {
  if (auto g = find_record_gate(text)) return *g;
  fail_unknown_gate(text);
}

}  // namespace

uint64_t GateNameCache::short_word(std::string_view text) {
  uint64_t word = text.size();
  for (std::size_t i = 0; i < text.size() && i < 7; ++i) {
    word |= uint64_t{static_cast<uint8_t>(text[i])} << (8 * (i + 1));
  }
  return word;
}

GateNameCache::Entry GateNameCache::resolve(std::string_view text) {
  bool ascii = text.size() <= 7;
  for (char c : text) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
  if (ascii) return resolve_short(short_word(text), text);
  for (const Long& l : long_) {
    if (l.text == text) return l.entry;
  }
  const Gate16 g = file_gate(text);
  // Symbolic display forms hold non-ASCII symbols, so they all come here.
  if (symbolic_gate_of(g) && ++symbolic_ > kMaxSymbolicGates) {
    fail_decode("the file names more than " + std::to_string(kMaxSymbolicGates) + " symbolic gates");
  }
  long_.push_back({std::string(text), {g, g.nqargs()}});
  return long_.back().entry;
}

GateNameCache::Entry GateNameCache::add_short(uint64_t word, std::string_view text) {
  const Gate16 g = file_gate(text);
  short_.push_back({word, {g, g.nqargs()}});
  return short_.back().entry;
}

const std::string& GateTextCache::text(Gate16 gate) {
  if (gate.id() >= texts_.size()) texts_.resize(gate.id() + 1u);
  std::optional<std::string>& t = texts_[gate.id()];
  if (!t) t = gate.display_name();
  return *t;
}

void write_cached_instr(RecordWriter& w, const Instr32& instr, GateTextCache& texts) {
  w.text(texts.text(instr.gate()));
  w.u8(instr.qargs().slot(0));
  w.u8(instr.qargs().slot(1));
}

void write_instr(RecordWriter& w, const Instr32& instr) {
  w.text(instr.gate().display_name());
  w.u8(instr.qargs().slot(0));
  w.u8(instr.qargs().slot(1));
}

void write_perm(RecordWriter& w, Permut32 perm) { w.varint(perm.raw()); }

void write_circ_pair(RecordWriter& w, const CircPair& pair) {
  write_list(w, pair.first, write_instr);
  write_perm(w, pair.second);
}

void write_ecc(RecordWriter& w, const ECC& ecc) { write_list(w, ecc.pairs(), write_circ_pair); }

void write_eccs(RecordWriter& w, const ECCs& eccs) {
  write_list(w, eccs.eccs(), write_ecc);
  w.varint(eccs.nqubits());
}

namespace {

// Classes per window of the pool form, and chunks per window: a window's
// bytes are all in memory at once, a chunk's are encoded by one task.
constexpr std::size_t kWindowClasses = 1 << 15;
constexpr std::size_t kWindowChunks = 64;

void write_ecc_cached(RecordWriter& w, const ECC& ecc, GateTextCache& texts) {
  w.varint(ecc.pairs().size());
  for (const CircPair& pair : ecc.pairs()) {
    w.varint(pair.first.size());
    for (const Instr32& instr : pair.first) write_cached_instr(w, instr, texts);
    write_perm(w, pair.second);
  }
}

}  // namespace

void write_eccs(RecordWriter& w, const ECCs& eccs, const RecordEncodeOptions& options) {
  const std::vector<ECC>& classes = eccs.eccs();
  w.varint(classes.size());
  if (options.execution == Execution::kSequential) {
    GateTextCache texts;
    for (const ECC& ecc : classes) write_ecc_cached(w, ecc, texts);
  } else {
    std::vector<std::string> chunks(kWindowChunks);
    for (std::size_t start = 0; start < classes.size(); start += kWindowClasses) {
      const std::size_t n = std::min(kWindowClasses, classes.size() - start);
      const std::size_t nchunks = std::min(n, kWindowChunks);
      parallel_for_ranges(nchunks, [&](std::size_t first, std::size_t last) {
        GateTextCache texts;
        for (std::size_t c = first; c != last; ++c) {
          chunks[c].clear();
          RecordWriter chunk(&chunks[c]);
          for (std::size_t i = start + n * c / nchunks; i != start + n * (c + 1) / nchunks; ++i) {
            write_ecc_cached(chunk, classes[i], texts);
          }
          chunk.flush();
        }
      });
      for (std::size_t c = 0; c < nchunks; ++c) w.raw(chunks[c]);
    }
  }
  w.varint(eccs.nqubits());
}

void write_circ(RecordWriter& w, const Circ& circ) {
  write_list(w, circ.instrs(), write_instr);
  write_perm(w, circ.perm());
}

void write_identity_circ(RecordWriter& w, const IdentityCirc& identity) { write_circ(w, identity.circ()); }

namespace {

// The 8 bytes at `p`, little-endian, in one load where the machine allows.
uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// An instruction's parts with the arity of its gate, for the checks of
// `check_record_instr`. Kept apart so that the caller builds the instruction
// in place: reading it back whole from narrower stores stalls the load.
struct ReadInstr {
  Gate16 gate;
  uint8_t nqargs;
  uint8_t s0, s1;
};

// Names that are long, not ASCII or split by the buffer's end.
[[gnu::noinline]] ReadInstr read_instr_general(RecordReader& r, GateNameCache& gates) {
  const GateNameCache::Entry e = gates.resolve(r.text());
  const uint8_t s0 = r.u8();
  const uint8_t s1 = r.u8();
  return {e.gate, e.nqargs, s0, s1};
}

// Inlined into the circuit loop, so that the parts stay in registers.
[[gnu::always_inline]] inline ReadInstr read_instr_with_arity(RecordReader& r, GateNameCache& gates) {
  // Fast path: a name of at most 7 ASCII bytes and its two slots wholly in
  // the buffer, decoded from one word load.
  const std::span<const uint8_t> b = r.buffered();
  if (b.size() >= 10 && b[0] <= 7) {
    const std::size_t len = b[0];
    const uint64_t word = load_le64(b.data()) & (len == 7 ? ~uint64_t{0} : (uint64_t{1} << (8 * (len + 1))) - 1);
    // ASCII is valid UTF-8; other bytes take the checked path.
    if ((word & 0x8080808080808000) == 0) {
      const std::string_view text(reinterpret_cast<const char*>(b.data() + 1), len);
      const GateNameCache::Entry e = gates.resolve_short(word, text);
      const uint8_t s0 = b[1 + len], s1 = b[2 + len];
      r.skip(len + 3);
      return {e.gate, e.nqargs, s0, s1};
    }
  }
  return read_instr_general(r, gates);
}

}  // namespace

Instr32 read_instr(RecordReader& r, GateNameCache& gates) {
  const ReadInstr in = read_instr_with_arity(r, gates);
  return Instr32(in.gate, QArgs16(in.s0, in.s1));
}

Permut32 read_perm(RecordReader& r) { return Permut32::from_raw(r.varint32()); }

CircPair read_circ_pair(RecordReader& r, GateNameCache& gates) {
  std::vector<Instr32> instrs = read_list(r, [&] { return read_instr(r, gates); });
  return {std::move(instrs), read_perm(r)};
}

ECC read_ecc(RecordReader& r, GateNameCache& gates) {
  return ECC(read_list(r, [&] { return read_circ_pair(r, gates); }));
}

ECCs read_eccs(RecordReader& r, GateNameCache& gates) {
  std::vector<ECC> eccs = read_list(r, [&] { return read_ecc(r, gates); });
  const uint64_t nqubits = r.varint64();
  if (nqubits > std::numeric_limits<uint32_t>::max()) {
    fail_decode("nqubits " + std::to_string(nqubits) + " does not fit the machine word");
  }
  return ECCs(std::move(eccs), static_cast<uint32_t>(nqubits));
}

namespace {

// Circuits are short: room for this many instructions is made at once, and
// a longer (or lying) count grows the list as instructions arrive.
constexpr uint32_t kInstrsReserved = 32;

// The instructions and permutation of a circuit, each instruction checked
// as `Circ::from_record` checks it, with the arities `gates` knows.
std::pair<std::vector<Instr32>, Permut32> read_checked_circ(RecordReader& r, GateNameCache& gates) {
  const uint32_t n = r.count();
  std::vector<Instr32> instrs;
  instrs.reserve(std::min(n, kInstrsReserved));
  bool valid = true;
  for (uint32_t i = 0; i < n; ++i) {
    const ReadInstr in = read_instr_with_arity(r, gates);
    const Instr32& added = instrs.emplace_back(in.gate, QArgs16(in.s0, in.s1));
    valid = valid && record_instr_fault(added, in.nqargs) == nullptr;
  }
  const Permut32 perm = read_perm(r);
  // A malformed circuit fails after its permutation is read, with the
  // message of its first bad instruction, as the general path does.
  if (!valid) {
    for (const Instr32& in : instrs) check_record_instr(in, in.gate().nqargs());
  }
  return {std::move(instrs), perm};
}

}  // namespace

Circ read_circ(RecordReader& r, GateNameCache& gates) {
  auto [instrs, perm] = read_checked_circ(r, gates);
  return Circ::create(std::move(instrs), perm);
}

IdentityCirc read_identity_circ(RecordReader& r, GateNameCache& gates) {
  auto [instrs, perm] = read_checked_circ(r, gates);
  return IdentityCirc::create(std::move(instrs), perm);
}

std::string eccs_to_bytes(const ECCs& eccs, const RecordEncodeOptions& options) {
  std::string out;
  RecordWriter w(&out);
  write_eccs(w, eccs, options);
  w.flush();
  return out;
}

namespace {

void read_eccs_file(RecordReader& r, const RecordLoadOptions& options, ECCs& out) {
  GateNameCache gates;
  as_loaded(options, [&] {
    if (options.check == RecordCheck::kAsWritten) {
      out = read_eccs(r, gates);
      return;
    }
    std::vector<uint64_t> starts;
    const uint32_t n = r.count();
    std::vector<ECC> classes;
    for (uint32_t i = 0; i < n; ++i) {
      starts.push_back(r.position());
      classes.push_back(read_ecc(r, gates));
    }
    const uint64_t nqubits_at = r.position();
    const uint64_t nqubits = r.varint64();
    if (nqubits > std::numeric_limits<uint32_t>::max()) {
      fail_decode("nqubits " + std::to_string(nqubits) + " does not fit the machine word", nqubits_at);
    }
    check_no_bytes_left(r);
    out = ECCs(std::move(classes), static_cast<uint32_t>(nqubits));
    check_eccs_content(out, starts);
  });
}

}  // namespace

ECCs eccs_from_bytes(std::span<const uint8_t> bytes, const RecordLoadOptions& options) {
  ECCs out;
  decode_record_bytes(bytes, kClassRecordsKind, [&](RecordReader& r) { read_eccs_file(r, options, out); });
  return out;
}

void save_eccs(const ECCs& eccs, const std::string& path, const RecordEncodeOptions& options,
               const WriteOptions& write_options) {
  save_record_file(path, [&](RecordWriter& w) { write_eccs(w, eccs, options); }, write_options);
}

ECCs load_eccs(const std::string& path, const RecordLoadOptions& options) {
  ECCs out;
  load_record_file(path, kClassRecordsKind, [&](RecordReader& r) { read_eccs_file(r, options, out); });
  return out;
}

}  // namespace trevalon
