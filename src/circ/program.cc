/*
 * Program holds a list of instructions over up to kMaxQubits qubits. Each instruction names its
 * gate either by registry handle or by index into a table of local gates, locals_, which is shared
 * between copies and has a multimap from matrix hash to index. A local gate is named by the
 * registry first, then by an existing table entry, and is added to the table only when neither
 * holds its matrix; the table is copied before it is written while shared. Appends and
 * replacements validate arity and qubits and throw ProgramError before anything changes. to_circ
 * and slice register local gates and need at most kCircMaxQubits qubits.
 */
#include "circ/program.h"

#include <algorithm>
#include <utility>

#include "circ/instr.h"
#include "utils/abort.h"
#include "groups/permutation.h"

namespace trevalon {
namespace {

constexpr uint32_t kCircMaxQubits = Permut32::kMaxLen;

}  // namespace

Program::Program(uint32_t nqubits) : nqubits_(nqubits) {
  if (nqubits > kMaxQubits) {
    throw ProgramError("a program has at most " + std::to_string(kMaxQubits) + " qubits, got " +
                       std::to_string(nqubits));
  }
}

Program Program::from_circ(const Circ& circ) {
  Program out(circ.nqubits());
  // Qubits are widened from 8 to 32 bits, and append re-checks each instruction against the new
  // program.
  for (const Instr32& in : circ.instrs_with_swaps()) {
    std::array<uint32_t, 2> qubits{};
    const auto used = in.qargs().used();
    for (std::size_t k = 0; k < used.size() && k < 2; ++k) qubits[k] = used[k];
    out.append(in.gate(), std::span<const uint32_t>(qubits.data(), used.size()));
  }
  return out;
}

// Throws for the first broken rule, tested in order: arity 1 or 2, qubit count equal to arity,
// each qubit in range, two distinct qubits.
void Program::check_qubits(const std::string& where, uint8_t arity, std::span<const uint32_t> qubits) const {
  if (arity < 1 || arity > 2) {
    throw ProgramError(where + " acts on " + std::to_string(arity) +
                       " qubits; a program holds gates of one or two qubits");
  }
  if (qubits.size() != arity) {
    throw ProgramError(where + " takes " + std::to_string(arity) + " qubit(s), got " +
                       std::to_string(qubits.size()));
  }
  for (uint32_t q : qubits) {
    if (q >= nqubits_) {
      throw ProgramError(where + ": qubit " + std::to_string(q) + " is not below the program's " +
                         std::to_string(nqubits_) + " qubits");
    }
  }
  if (arity == 2 && qubits[0] == qubits[1]) {
    throw ProgramError(where + ": repeated qubit " + std::to_string(qubits[0]));
  }
}

// Applies the same rules as check_qubits without a message, so callers build the error text only
// after this fails.
bool Program::fits(uint8_t arity, std::span<const uint32_t> qubits) const {
  if (arity < 1 || arity > 2 || qubits.size() != arity) return false;
  for (uint32_t q : qubits) {
    if (q >= nqubits_) return false;
  }
  return arity == 1 || qubits[0] != qubits[1];
}

void Program::append(ProgramGate gate, std::span<const uint32_t> qubits) {
  uint8_t arity = 0;
  if (gate.is_local()) {
    if (gate.local_index() >= local_gate_count()) {
      throw ProgramError("local gate " + std::to_string(gate.local_index()) + " is not in the program's table of " +
                         std::to_string(local_gate_count()));
    }
    arity = locals_->gates[gate.local_index()].nqargs();
  } else {
    arity = gate.registered().nqargs();
  }
  if (!fits(arity, qubits)) check_qubits("gate " + this->gate(gate).display_name(), arity, qubits);
  // The unused second qubit of a one-qubit gate is stored as 0, and operator== compares the whole
  // array.
  instrs_.push_back(ProgramInstr{gate, arity, {qubits[0], arity == 2 ? qubits[1] : 0}});
}

void Program::append(const GateRef& gate, std::span<const uint32_t> qubits) {
  const LocalGate* local = gate.local();
  if (local == nullptr) return append(ProgramGate(gate.registered()), qubits);
  // Checked before the table grows, so a refused instruction leaves no gate behind.
  const uint8_t arity = local->nqargs();
  if (!fits(arity, qubits)) check_qubits("gate " + local->display_name(), arity, qubits);
  // Only a matrix unknown to both the registry and the table grows the table, through
  // local_index_of.
  const std::optional<ProgramGate> named = named_here(*local);
  append(named ? *named : ProgramGate::local(local_index_of(*local)), qubits);
}

std::optional<ProgramGate> Program::named_here(const LocalGate& gate) const {
  // The registry comes first, so a local gate whose matrix was registered later gets the handle.
  if (const std::optional<Gate16> registered = Gate16::find(gate.matrix(), gate.matrix_hash())) {
    return ProgramGate(*registered);
  }
  if (const std::optional<uint32_t> index = table_index(gate)) return ProgramGate::local(*index);
  return std::nullopt;
}

std::optional<uint32_t> Program::table_index(const LocalGate& gate) const {
  if (!locals_) return std::nullopt;
  // Entries sharing a hash are confirmed by record identity or by a quantised matrix comparison,
  // so a hash collision alone never matches.
  const auto [first, last] = locals_->by_hash.equal_range(gate.matrix_hash());
  for (auto it = first; it != last; ++it) {
    const LocalGate& have = locals_->gates[it->second];
    if (have.same_record(gate) || have.matrix().quantised_eq(gate.matrix())) return it->second;
  }
  return std::nullopt;
}

GateRef Program::as_named_here(const GateRef& gate) const {
  const LocalGate* local = gate.local();
  if (local == nullptr) return gate;
  const std::optional<ProgramGate> named = named_here(*local);
  return named ? this->gate(*named) : gate;
}

std::optional<ProgramGate> Program::gate_here(const GateRef& gate) const {
  const LocalGate* local = gate.local();
  if (local == nullptr) return ProgramGate(gate.registered());
  return named_here(*local);
}

// Returns the existing name when there is one; otherwise it appends the local gate to the table.
ProgramGate Program::adopt(const GateRef& gate) {
  if (const std::optional<ProgramGate> named = gate_here(gate)) return *named;
  return ProgramGate::local(local_index_of(*gate.local()));
}

uint32_t Program::local_index_of(const LocalGate& gate) {
  if (const std::optional<uint32_t> index = table_index(gate)) return *index;
  // Copy on write: the programs sharing the table keep theirs unchanged.
  if (!locals_) {
    locals_ = std::make_shared<LocalGates>();
  } else if (locals_.use_count() > 1) {
    // Copies only when another program shares the table, since use_count() of 1 means this program
    // owns it alone.
    locals_ = std::make_shared<LocalGates>(*locals_);
  }
  if (locals_->gates.size() >= (1u << 31)) throw ProgramError("a program holds at most 2^31 local gates");
  const auto index = static_cast<uint32_t>(locals_->gates.size());
  locals_->gates.push_back(gate);
  locals_->by_hash.emplace(gate.matrix_hash(), index);
  return index;
}

// Every new instruction is validated before instrs_ changes, so a throw leaves the program as it
// was. Then the overlap is overwritten and the rest erased or inserted. For example, replacing [2,
// 5) with one instruction copies it to 2 and erases 3 and 4, while four instructions copy three
// and insert the fourth at 5.
void Program::replace(std::size_t begin, std::size_t end, std::span<const ProgramInstr> instrs) {
  if (begin > end || end > instrs_.size()) {
    throw ProgramError("positions " + std::to_string(begin) + " to " + std::to_string(end) +
                       " are not a range of the program's " + std::to_string(instrs_.size()) + " instructions");
  }
  std::vector<std::pair<ProgramGate, uint8_t>> arities;  // each distinct gate looked up once
  for (const ProgramInstr& in : instrs) {
    if (in.gate.is_local() && in.gate.local_index() >= local_gate_count()) {
      throw ProgramError("local gate " + std::to_string(in.gate.local_index()) + " is not in the program's table of " +
                         std::to_string(local_gate_count()));
    }
    // A linear cache, so each distinct gate's arity is looked up once per call.
    auto known = std::find_if(arities.begin(), arities.end(), [&](const auto& a) { return a.first == in.gate; });
    if (known == arities.end()) {
      arities.emplace_back(in.gate, in.gate.is_local() ? locals_->gates[in.gate.local_index()].nqargs()
                                                       : in.gate.registered().nqargs());
      known = arities.end() - 1;
    }
    const uint8_t arity = known->second;
    // The stored qubit count must match the gate's arity as well as fit the program.
    if (in.nqubits != arity || !fits(arity, in.used())) {
      check_qubits("gate " + gate(in.gate).display_name(), arity, in.used());  // throws: says why
    }
  }
  const std::size_t common = std::min(end - begin, instrs.size());
  std::copy(instrs.begin(), instrs.begin() + static_cast<std::ptrdiff_t>(common),
            instrs_.begin() + static_cast<std::ptrdiff_t>(begin));
  const auto tail = instrs_.begin() + static_cast<std::ptrdiff_t>(begin + common);
  if (common < end - begin) {
    instrs_.erase(tail, instrs_.begin() + static_cast<std::ptrdiff_t>(end));
  } else {
    instrs_.insert(tail, instrs.begin() + static_cast<std::ptrdiff_t>(common), instrs.end());
  }
}

void Program::rename_qubits(std::size_t begin, std::span<const std::pair<uint32_t, uint32_t>> renames) {
  std::vector<uint32_t> from;
  std::vector<uint32_t> to;
  for (const auto& [a, b] : renames) {
    if (a >= nqubits_ || b >= nqubits_) {
      throw ProgramError("renamed qubit " + std::to_string(std::max(a, b)) + " is not below the program's " +
                         std::to_string(nqubits_) + " qubits");
    }
    from.push_back(a);
    to.push_back(b);
  }
  std::sort(from.begin(), from.end());
  std::sort(to.begin(), to.end());
  // Requires distinct sources and the same multiset of targets, so the pairs permute the qubits
  // they name. For example, {(0,1),(1,0)} passes, and {(0,1)} fails because {1} differs from {0}.
  if (std::adjacent_find(from.begin(), from.end()) != from.end() || from != to) {
    throw ProgramError("a renaming must be a permutation of the qubits it names");
  }
  // An empty renaming passes the checks and changes nothing.
  if (renames.empty()) return;
  // Applies from begin to the end of the program; sources are distinct, so at most one pair
  // matches each qubit.
  for (std::size_t j = begin; j < instrs_.size(); ++j) {
    ProgramInstr& in = instrs_[j];
    for (uint8_t k = 0; k < in.nqubits; ++k) {
      for (const auto& [a, b] : renames) {
        if (in.qubits[k] == a) {
          in.qubits[k] = b;
          break;
        }
      }
    }
  }
}

// Shares the table, so ProgramGate values taken from this program stay valid in the copy.
Program Program::empty_copy() const {
  Program out(nqubits_);
  out.locals_ = locals_;
  return out;
}

// Replaces references to local gates whose matrices have since been registered; the table itself
// is kept, and when nothing changed this is returned as is.
Program Program::with_registered_gates() const {
  if (!locals_) return *this;
  std::vector<std::optional<Gate16>> now(locals_->gates.size());
  bool any = false;
  for (std::size_t k = 0; k < now.size(); ++k) {
    const LocalGate& g = locals_->gates[k];
    now[k] = Gate16::find(g.matrix(), g.matrix_hash());
    any = any || now[k].has_value();
  }
  if (!any) return *this;
  Program out = *this;
  for (ProgramInstr& in : out.instrs_) {
    if (in.gate.is_local() && now[in.gate.local_index()]) in.gate = *now[in.gate.local_index()];
  }
  return out;
}

GateRef Program::gate(ProgramGate gate) const {
  if (!gate.is_local()) return gate.registered();
  check_index(gate.local_index(), local_gate_count());
  return GateRef(locals_->gates[gate.local_index()]);
}

bool operator==(const Program& a, const Program& b) {
  if (a.nqubits_ != b.nqubits_ || a.instrs_.size() != b.instrs_.size()) return false;
  for (std::size_t k = 0; k < a.instrs_.size(); ++k) {
    const ProgramInstr& x = a.instrs_[k];
    const ProgramInstr& y = b.instrs_[k];
    if (x.nqubits != y.nqubits || x.qubits != y.qubits) return false;
    // The same local index counts as equal only over the same table; otherwise the gates are
    // compared by value.
    if (x.gate == y.gate && (!x.gate.is_local() || a.locals_ == b.locals_)) continue;
    if (!(a.gate(x.gate) == b.gate(y.gate))) return false;
  }
  return true;
}

Circ Program::to_circ() const {
  if (nqubits_ > kCircMaxQubits) {
    throw ProgramError("a Circ has at most 8 qubits; the program has " + std::to_string(nqubits_));
  }
  std::vector<Instr32> instrs;
  instrs.reserve(instrs_.size());
  for (const ProgramInstr& in : instrs_) {
    std::array<uint8_t, 2> q{static_cast<uint8_t>(in.qubits[0]), static_cast<uint8_t>(in.qubits[1])};
    // to_registered may register a gate now, and Instr32::create refuses qubits above 7.
    instrs.push_back(Instr32::create(gate(in.gate).to_registered(), std::span<const uint8_t>(q.data(), in.nqubits)));
  }
  return Circ::create(std::move(instrs), Permut32::identity(static_cast<uint8_t>(nqubits_)));
}

// Relabels qubits in order of first use, so qubit_map[i] is the program qubit of slice qubit i.
// For example, instructions on 5, then on (2, 5), give the map {5, 2} and slice qubits 0, then (1,
// 0).
ProgramSlice Program::slice(std::span<const std::size_t> positions) const {
  ProgramSlice out;
  std::vector<Instr32> instrs;
  instrs.reserve(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::size_t p = positions[k];
    if (p >= instrs_.size()) {
      throw ProgramError("position " + std::to_string(p) + " is not below the program's " +
                         std::to_string(instrs_.size()) + " instructions");
    }
    // Strictly increasing positions keep the slice in program order and free of duplicates.
    if (k > 0 && p <= positions[k - 1]) throw ProgramError("positions must be strictly increasing");
    const ProgramInstr& in = instrs_[p];
    std::array<uint8_t, 2> local{};
    for (uint8_t j = 0; j < in.nqubits; ++j) {
      auto it = std::find(out.qubit_map.begin(), out.qubit_map.end(), in.qubits[j]);
      if (it == out.qubit_map.end()) {
        // A ninth distinct qubit throws, since slice qubits must fit a Circ.
        if (out.qubit_map.size() == kCircMaxQubits) {
          throw ProgramError("the instructions touch more than 8 qubits");
        }
        out.qubit_map.push_back(in.qubits[j]);
        it = out.qubit_map.end() - 1;
      }
      local[j] = static_cast<uint8_t>(it - out.qubit_map.begin());
    }
    instrs.push_back(
        Instr32::create(gate(in.gate).to_registered(), std::span<const uint8_t>(local.data(), in.nqubits)));
  }
  out.circ = Circ::create(std::move(instrs), Permut32::identity(static_cast<uint8_t>(out.qubit_map.size())));
  return out;
}

}  // namespace trevalon
