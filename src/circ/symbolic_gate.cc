#include "circ/symbolic_gate.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <shared_mutex>
#include <unordered_map>

#include "utils/abort.h"

namespace trevalon {
namespace {

// Handle id -> family and angle. Only grows, like the registry.
struct SideTable {
  std::shared_mutex lock;
  std::unordered_map<uint16_t, SymbolicGate> by_gate;
  // Set once the first gate is in; lets `has_symbolic_gates`, which every
  // identity check calls from every worker, skip the lock in processes that
  // never meet a symbolic gate.
  std::atomic<bool> any{false};
  // The handle of each registered (family, plus mask, minus mask), so that
  // asking again, as lookups at real angles do for every piece, takes no
  // matrix and no registry lock.
  std::unordered_map<uint32_t, Gate16> by_value;
};

SideTable& side_table() {
  static SideTable* table = new SideTable;  // lives until the process ends
  return *table;
}

uint32_t value_key(const SymbolicGate& gate) {
  return static_cast<uint32_t>(gate.family) << 16 | static_cast<uint32_t>(gate.angle.plus_mask()) << 8 |
         gate.angle.minus_mask();
}

std::optional<Gate16> known(const SymbolicGate& gate) {
  SideTable& table = side_table();
  std::shared_lock guard(table.lock);
  const auto it = table.by_value.find(value_key(gate));
  if (it == table.by_value.end()) return std::nullopt;
  return it->second;
}

Gate16 register_one(const SymbolicGate& gate) {
  const std::string display = gate.display_name();
  const Gate16 g = Gate16::create(std::string(gate_family_name(gate.family)), {gate.angle.text()},
                                  gate.matrix_at(generic_angles()));
  if (g.display_name() != display) {
    abort_with("Symbolic gate " + display + " has the matrix of the registered gate " + g.display_name());
  }
  SideTable& table = side_table();
  std::unique_lock guard(table.lock);
  table.by_gate.try_emplace(g.id(), gate);
  table.any.store(true, std::memory_order_release);
  table.by_value.try_emplace(value_key(gate), g);
  return g;
}

}  // namespace

std::string SymbolicGate::display_name() const {
  return std::string(gate_family_name(family)) + "(" + angle.text() + ")";
}

ComplexMatrix SymbolicGate::matrix_at(std::span<const double> angles) const {
  return gate_family_matrix(family, angle.value(angles));
}

std::span<const double, AngleSum::kMaxSymbols> generic_angles() {
  static const std::array<double, AngleSum::kMaxSymbols> angles = [] {
    constexpr std::array<int, AngleSum::kMaxSymbols> kPrimes = {2, 3, 5, 7, 11, 13, 17, 19};
    std::array<double, AngleSum::kMaxSymbols> out{};
    for (std::size_t s = 0; s < out.size(); ++s) {
      const double root = std::sqrt(static_cast<double>(kPrimes[s]));
      out[s] = 2 * std::numbers::pi * (root - std::floor(root));
    }
    return out;
  }();
  return angles;
}

Gate16 register_symbolic_gate(const SymbolicGate& gate) {
  if (gate.angle == AngleSum()) abort_with("A symbolic gate needs at least one symbol in its angle");
  // Both signs are registered together, so a known gate has its negation.
  if (const std::optional<Gate16> g = known(gate)) return *g;
  const Gate16 g = register_one(gate);
  register_one(SymbolicGate{gate.family, gate.angle.negated()});
  return g;
}

std::optional<SymbolicGate> symbolic_gate_of(Gate16 gate) {
  SideTable& table = side_table();
  std::shared_lock guard(table.lock);
  const auto it = table.by_gate.find(gate.id());
  if (it == table.by_gate.end()) return std::nullopt;
  return it->second;
}

std::optional<Gate16> symbolic_gate_from_display(std::string_view text) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos || text.size() < open + 2 || text.back() != ')') return std::nullopt;
  const std::string_view name = text.substr(0, open);
  const std::optional<GateFamily> family = gate_family_from_name(name);
  if (!family || gate_family_name(*family) != name) return std::nullopt;
  const std::optional<AngleSum> angle = AngleSum::parse(text.substr(open + 1, text.size() - open - 2));
  if (!angle) return std::nullopt;
  return register_symbolic_gate(SymbolicGate{*family, *angle});
}

bool has_symbolic_gates(std::span<const Instr32> instrs) {
  SideTable& table = side_table();
  // A gate registered on another thread after this load is one no
  // instruction here can name yet: its handle came from that registration.
  if (!table.any.load(std::memory_order_acquire)) return false;
  std::shared_lock guard(table.lock);
  for (const Instr32& i : instrs) {
    if (table.by_gate.count(i.gate().id()) != 0) return true;
  }
  return false;
}

}  // namespace trevalon
