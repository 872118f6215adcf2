/*
 * Turns rotations at real angles into symbolic gates. rotation_of reads a family and angle from a
 * gate's matrix by trying each family the mask allows. bind_angles walks a piece in order: for
 * each rotation it reuses the shortest signed sum of already bound values that equals the angle,
 * and otherwise binds a new symbol. It refuses once the collection's SymbolBudget, measured by
 * symbol_budget over the first circuit of every pair, is exceeded. Angles are compared through
 * same_angle, whose period depends on the family.
 */
#include "search/angle_binding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

#include "circ/symbolic_gate.h"

namespace trevalon {
namespace {

constexpr double kPi = std::numbers::pi;

// Every family repeats after 2π except crz, compared modulo 4π.
double period(GateFamily family) { return family == GateFamily::kCrz ? 4 * kPi : 2 * kPi; }

bool same_angle(double a, double b, GateFamily family) {
  // std::remainder folds the difference into [-p/2, p/2]. Example for crz: π against -π differs by
  // 2π, and remainder(2π, 4π) is 2π, so they are not the same angle; for rz, 3π against -π differs
  // by 4π, which folds to 0.
  return std::abs(std::remainder(a - b, period(family))) < kAngleTolerance;
}

// The angle the family's matrix `m` would have, read from the entries that
// carry it; checked against the whole matrix by the caller.
double angle_read(GateFamily family, const ComplexMatrix& m) {
  // arg and atan2 give (-π, π], so rz and cp come back in that range and the doubled families in
  // (-2π, 2π].
  switch (family) {
    case GateFamily::kRz: return std::arg(m(1, 1));
    case GateFamily::kCp: return std::arg(m(3, 3));
    case GateFamily::kRx: return 2 * std::atan2(-m(0, 1).imag(), m(0, 0).real());
    case GateFamily::kRy: return 2 * std::atan2(m(1, 0).real(), m(0, 0).real());
    case GateFamily::kCrz: return 2 * std::arg(m(3, 3));
  }
  // Reached only for a value outside the listed enumerators.
  return 0;
}

bool near(const ComplexMatrix& a, const ComplexMatrix& b) {
  if (a.nrows() != b.nrows() || a.ncols() != b.ncols()) return false;
  for (uint32_t i = 0; i < a.nrows(); ++i) {
    for (uint32_t j = 0; j < a.ncols(); ++j) {
      // The tolerance is applied to each entry's complex distance; matrices of different shape
      // never compare near.
      if (std::abs(a(i, j) - b(i, j)) > kAngleTolerance) return false;
    }
  }
  return true;
}

uint32_t terms(AngleSum s) {
  // Counts the symbols with a nonzero coefficient, whatever their sign.
  return static_cast<uint32_t>(std::popcount(static_cast<unsigned>(s.plus_mask() | s.minus_mask())));
}

// The signed sum of bound symbols, of at most `max_terms` terms, fewest
// first, whose value equals `angle`; none when no such sum does.
std::optional<AngleSum> sum_of_bound(double angle, GateFamily family, std::span<const double> values,
                                     uint32_t max_terms) {
  const auto n = static_cast<uint32_t>(values.size());
  // Sums are tried by growing term count, so the fewest terms win. Within one count the lowest
  // `used` mask wins, then the lowest `negative` mask, so all-plus signs come first. Example: with
  // values {a, b} and angle -a, used=1 with negative=0 gives a, which fails unless a is 0 modulo
  // the period; negative=1 gives -a and returns minus mask 1.
  for (uint32_t want = 1; want <= std::min(n, max_terms); ++want) {
    for (uint32_t used = 1; used < (1u << n); ++used) {
      if (static_cast<uint32_t>(std::popcount(used)) != want) continue;
      // Each used symbol with sign +1 (bit clear in `negative`) or -1.
      for (uint32_t negative = 0; negative < (1u << n); ++negative) {
        // Only signs of used symbols may be negative.
        if ((negative & ~used) != 0) continue;
        double sum = 0;
        for (uint32_t s = 0; s < n; ++s) {
          if (used >> s & 1) sum += (negative >> s & 1) ? -values[s] : values[s];
        }
        if (same_angle(sum, angle, family)) {
          return AngleSum::from_masks(static_cast<uint8_t>(used & ~negative), static_cast<uint8_t>(negative));
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Measured over the first circuit of every pair.
SymbolBudget symbol_budget(const ECCs& eccs) {
  SymbolBudget b;
  for (const ECC& ecc : eccs.eccs()) {
    for (const CircPair& p : ecc.pairs()) {
      uint64_t uses = 0;
      for (const Instr32& in : p.first) {
        const std::optional<SymbolicGate> g = symbolic_gate_of(in.gate());
        if (!g) continue;
        b.symbols = std::max(b.symbols, g->angle.symbol_count());
        b.sum_terms = std::max(b.sum_terms, terms(g->angle));
        b.families |= static_cast<uint8_t>(1u << static_cast<unsigned>(g->family));
        // uses() holds one byte per symbol, symbol s in bits 8s to 8s+7, so adding the words of a
        // circuit's gates adds the per-symbol counts, which are unpacked below.
        uses += g->angle.uses();
      }
      for (uint32_t s = 0; s < AngleSum::kMaxSymbols; ++s) {
        b.uses = std::max(b.uses, static_cast<uint32_t>(uses >> (8 * s) & 0xff));
      }
    }
  }
  return b;
}

namespace {

std::optional<FamilyRotation> rotation_of_matrix(const ComplexMatrix& m, uint8_t families) {
  // Families are tried in this fixed order; the first whose matrix at the read angle matches wins.
  for (GateFamily f : {GateFamily::kRz, GateFamily::kRx, GateFamily::kRy, GateFamily::kCp, GateFamily::kCrz}) {
    if ((families >> static_cast<unsigned>(f) & 1) == 0) continue;
    // A family only applies to a matrix of its own dimension.
    if (m.nrows() != (1u << gate_family_nqargs(f))) continue;
    const double angle = angle_read(f, m);
    if (near(gate_family_matrix(f, angle), m)) return FamilyRotation{f, angle};
  }
  return std::nullopt;
}

}  // namespace

std::optional<FamilyRotation> rotation_of(const GateRef& gate, uint8_t families) {
  // An empty mask admits no family.
  if (families == 0) return std::nullopt;
  if (const LocalGate* local = gate.local()) return rotation_of_matrix(local->matrix(), families);
  // Symbolic gates are never read as rotations, even when their matrix is available.
  if (symbolic_gate_of(gate.registered())) return std::nullopt;
  std::optional<FamilyRotation> out;
  gate.registered().matrix([&](const ComplexMatrix& m) { out = rotation_of_matrix(m, families); });
  return out;
}

// `uses` runs parallel to out.values and counts, per symbol, the gates whose sum involves it.
std::optional<BoundPiece> bind_angles(std::span<const PieceInstr> piece, const SymbolBudget& budget) {
  BoundPiece out;
  std::vector<uint32_t> uses;
  bool any = false;
  for (const PieceInstr& in : piece) {
    if (!in.rotation) {
      out.instrs.emplace_back(in.gate, in.qargs);
      continue;
    }
    any = true;
    const FamilyRotation& r = *in.rotation;
    // Only values bound by earlier rotations of the piece are candidates, so binding follows first
    // use.
    std::optional<AngleSum> sum = sum_of_bound(r.angle, r.family, out.values, budget.sum_terms);
    if (!sum) {
      // A new symbol is bound only while the budget has room; otherwise no class could hold the
      // piece.
      if (out.values.size() >= budget.symbols) return std::nullopt;
      sum = AngleSum::symbol(static_cast<uint32_t>(out.values.size()));
      out.values.push_back(r.angle);
      uses.push_back(0);
    }
    for (uint32_t s = 0; s < out.values.size(); ++s) {
      // A symbol counts once per gate, whatever its coefficient; exceeding the per-symbol budget
      // refuses the whole piece.
      if (sum->coefficient(s) != 0 && ++uses[s] > budget.uses) return std::nullopt;
    }
    out.instrs.emplace_back(register_symbolic_gate(SymbolicGate{r.family, *sum}), in.qargs);
  }
  // A piece without rotations is left to plain classification.
  if (!any) return std::nullopt;
  return out;
}

}  // namespace trevalon
