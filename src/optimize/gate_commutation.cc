/*
 * Decides whether two program instructions commute up to global phase and supplies the
 * dense-matrix helpers that decision uses. Commutation::facts computes a gate's matrix and shape
 * once per gate key into a deque. commute tries cheap rules first: disjoint wires, equal
 * instructions, two diagonal gates, and the cx rules. Only then does it call dense_commute. That
 * step embeds both gates on the union of their wires and compares the two products, caching the
 * answer by gate keys and overlap pattern.
 */
#include "optimize/gate_commutation.h"

#include <cmath>
#include <complex>
#include <cstddef>

#include "optimize/gate_shape.h"

namespace trevalon {
namespace {

// `gate` on union positions `pos` (position 0 the most significant bit) of
// a register of `width` qubits.
ComplexMatrix embed(const ComplexMatrix& gate, const uint32_t* pos, uint32_t nq, uint32_t width) {
  const uint32_t dim = 1u << width;
  uint32_t gate_mask = 0;
  // Position 0 is the register's most significant bit, so it maps to bit width-1.
  for (uint32_t k = 0; k < nq; ++k) gate_mask |= 1u << (width - 1 - pos[k]);
  auto local = [&](uint32_t index) {
    uint32_t l = 0;
    for (uint32_t k = 0; k < nq; ++k) l = (l << 1) | ((index >> (width - 1 - pos[k])) & 1u);
    return l;
  };
  ComplexMatrix full(dim, dim);
  for (uint32_t r = 0; r < dim; ++r) {
    for (uint32_t c = 0; c < dim; ++c) {
      // Entries are nonzero only where row and column agree outside the gate's wires. For example,
      // with width 2 and pos {1}, the mask is 1; at r=2 and c=3, r^c=1 is inside the mask, giving
      // full(2,3)=gate(0,1).
      if (((r ^ c) & ~gate_mask) == 0) full(r, c) = gate(local(r), local(c));
    }
  }
  return full;
}

}  // namespace

bool equal_up_to_phase(const ComplexMatrix& a, const ComplexMatrix& b) {
  const std::size_t n = static_cast<std::size_t>(a.nrows()) * a.ncols();
  if (a.nrows() != b.nrows() || a.ncols() != b.ncols() || n == 0) return false;
  std::size_t big = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (std::abs(a.data()[i]) > std::abs(a.data()[big])) big = i;
  }
  // Every column of a unitary has unit norm, so its largest entry is at least 1/sqrt(n); below
  // half that, a is rejected.
  if (std::abs(a.data()[big]) < 0.5 / std::sqrt(static_cast<double>(a.nrows()))) return false;  // not unitary
  // The phase is estimated from a's largest entry, which keeps the division well conditioned.
  const Complex lambda = b.data()[big] / a.data()[big];
  if (std::abs(std::abs(lambda) - 1) > kDenseTolerance) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::abs(b.data()[i] - lambda * a.data()[i]) > kDenseTolerance) return false;
  }
  return true;
}

ComplexMatrix multiply(const ComplexMatrix& a, const ComplexMatrix& b) {
  ComplexMatrix p(a.nrows(), b.ncols());
  for (uint32_t r = 0; r < a.nrows(); ++r) {
    for (uint32_t k = 0; k < a.ncols(); ++k) {
      const Complex x = a(r, k);
      if (x == Complex(0)) continue;
      for (uint32_t c = 0; c < b.ncols(); ++c) p(r, c) += x * b(k, c);
    }
  }
  return p;
}

const GateFacts& Commutation::facts(ProgramGate gate) {
  const auto [it, inserted] = index_.try_emplace(program_gate_key(gate), facts_.size());
  // A fresh key was given facts_.size() as its index, which is exactly where the new entry is
  // appended below.
  if (!inserted) return facts_[it->second];
  GateFacts& f = facts_.emplace_back();
  f.matrix = program_.gate(gate).matrix_copy();
  // A 4x4 matrix means two qubits; any other size is treated as one.
  f.nqubits = f.matrix.nrows() == 4 ? 2 : 1;
  f.diagonal = is_diagonal(f.matrix);
  f.is_x = f.nqubits == 1 && equal_up_to_phase(gates::X().matrix_copy(), f.matrix);
  f.is_cx = f.nqubits == 2 && equal_up_to_phase(gates::CX().matrix_copy(), f.matrix);
  return f;
}

bool Commutation::commute(const ProgramInstr& a, const ProgramInstr& b) {
  bool shared = false;
  for (uint32_t qa : a.used()) {
    for (uint32_t qb : b.used()) shared |= qa == qb;
  }
  if (!shared || a == b) return true;
  const GateFacts& fa = facts(a.gate);
  // This call may append to facts_; fa stays valid only because facts_ is a deque.
  const GateFacts& fb = facts(b.gate);
  if (fa.diagonal && fb.diagonal) return true;

  // A cx and a gate touching only its control (diagonal there) or only its
  // target (x there).
  auto cx_rule = [](const ProgramInstr& cx, const ProgramInstr& other, const GateFacts& of) {
    bool on_control = false, on_target = false;
    for (uint32_t q : other.used()) {
      on_control |= q == cx.qubits[0];
      on_target |= q == cx.qubits[1];
    }
    return (on_control && !on_target && of.diagonal) || (on_target && !on_control && of.is_x);
  };
  if (fa.is_cx && fb.is_cx) {
    // qubits[0] is a cx's control and qubits[1] its target. For example, cx(0,1) with cx(0,2)
    // shares only controls and commutes, while cx(0,1) with cx(1,2) is crossed and goes to the
    // dense check.
    const bool controls = a.qubits[0] == b.qubits[0], targets = a.qubits[1] == b.qubits[1];
    const bool crossed = a.qubits[0] == b.qubits[1] || a.qubits[1] == b.qubits[0];
    if (!crossed && controls != targets) return true;
  } else if ((fa.is_cx && cx_rule(a, b, fb)) || (fb.is_cx && cx_rule(b, a, fa))) {
    return true;
  }
  return dense_commute(a, b);
}

bool Commutation::dense_commute(const ProgramInstr& a, const ProgramInstr& b) {
  // The union of wires: a's qubits, then b's others.
  uint32_t pos_a[2] = {0, 1};
  uint32_t pos_b[2] = {0, 0};
  uint32_t width = a.nqubits;
  for (uint8_t kb = 0; kb < b.nqubits; ++kb) {
    // A qubit of b shared with a takes a's position; any other qubit takes the next new position,
    // so width is at most 4.
    uint32_t at = width;
    for (uint8_t ka = 0; ka < a.nqubits; ++ka) {
      if (a.qubits[ka] == b.qubits[kb]) at = ka;
    }
    if (at == width) ++width;
    pos_b[kb] = at;
  }
  // Two bits per field: for example, a on (3,5) and b on (5,7) give pos_b {1,2} and width 3. The
  // key then ignores the actual qubit numbers, so any pair with the same overlap reuses the
  // answer.
  const uint32_t pattern = a.nqubits | (b.nqubits << 2) | (pos_b[0] << 4) | (pos_b[1] << 6);
  const auto key = std::make_tuple(program_gate_key(a.gate), program_gate_key(b.gate), pattern);
  if (const auto it = dense_.find(key); it != dense_.end()) return it->second;
  const ComplexMatrix ma = embed(facts(a.gate).matrix, pos_a, a.nqubits, width);
  const ComplexMatrix mb = embed(facts(b.gate).matrix, pos_b, b.nqubits, width);
  const bool result = equal_up_to_phase(multiply(ma, mb), multiply(mb, ma));
  dense_.emplace(key, result);
  return result;
}

}  // namespace trevalon
