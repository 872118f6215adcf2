/*
 * Applies gates to a state held as separate real and imaginary arrays, either through nine
 * specialised kernels that touch only the amplitudes a gate changes or through a dense matrix
 * kernel for one to three qubits. GATE_FUNCS is built once on first use and maps gate ids to the
 * checked kernel, the raw kernel and the adjoint's entry; apply, every BoundCircuit binding and
 * kernel_pairs consult it. Binding turns each instruction into a Step holding a raw kernel, its
 * qubits and, for dense gates, an offset into a shared buffer of split matrices, so run only calls
 * kernels. Checks come before any amplitude is written: arity or matrix size first, then qubit
 * range.
 */
#include "state/gates.h"

#include <array>
#include <string>

#include "state/indices.h"
#include "utils/abort.h"

namespace trevalon {
namespace {

using RawKernel = BoundCircuit::RawKernel;

// 1/sqrt(2) rounded to the nearest double (bit pattern 0x3FE6A09E667F3BCD).
constexpr double kC = 0.7071067811865476;

template <class PairOp>
inline void for_each_pair(double* re, double* im, std::size_t len, unsigned q, PairOp op) {
  // There are len / 2 calls in all, one per g. op receives i0 and i0 | bit, and the kernels below
  // treat the second index as the amplitude with qubit q set.
  const std::size_t bit = std::size_t{1} << q;
  const std::size_t half = len >> 1;
  for (std::size_t g = 0; g < half; ++g) {
    const std::size_t i0 = insert_bit(g, q);
    op(re, im, i0, i0 | bit);
  }
}

template <class QuadOp>
inline void for_each_quad(double* re, double* im, std::size_t len, const uint8_t* q, QuadOp op) {
  // lo and hi order the two qubits so that insert_bit is applied at the lower position first. The
  // masks b0 and b1 keep the argument order, which is what lets cx_raw tell its control from its
  // target.
  const unsigned lo = q[0] < q[1] ? q[0] : q[1];
  const unsigned hi = q[0] < q[1] ? q[1] : q[0];
  const std::size_t b0 = std::size_t{1} << q[0];
  const std::size_t b1 = std::size_t{1} << q[1];
  const std::size_t groups = len >> 2;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t base = insert_bit(insert_bit(g, lo), hi);
    // op gets base with only q[1]'s bit set, base with only q[0]'s bit set, and base with both
    // set. base itself is left out because neither cx_raw nor swap_raw changes that amplitude.
    op(re, im, base | b1, base | b0, base | b0 | b1);
  }
}

inline void swap_amp(double* re, double* im, std::size_t a, std::size_t b) {
  const double r = re[a], i = im[a];
  re[a] = re[b];
  im[a] = im[b];
  re[b] = r;
  im[b] = i;
}

// Maps the pair (a, b) to ((a + b) * kC, (a - b) * kC) for each part separately; for example a =
// 1, b = 0 gives kC for both. The matrix argument is ignored.
void h_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double*) {
  for_each_pair(re, im, len, q[0], [](double* r, double* i, std::size_t a, std::size_t b) {
    // All four inputs are read before any write because both outputs depend on both inputs.
    const double r0 = r[a], i0 = i[a], r1 = r[b], i1 = i[b];
    r[a] = (r0 + r1) * kC;
    i[a] = (i0 + i1) * kC;
    r[b] = (r0 - r1) * kC;
    i[b] = (i0 - i1) * kC;
  });
}

void x_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double*) {
  for_each_pair(re, im, len, q[0], [](double* r, double* i, std::size_t a, std::size_t b) {
    swap_amp(r, i, a, b);
  });
}

void z_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double*) {
  // Only the amplitude with qubit q set changes, by a sign flip; the partner index is unused.
  for_each_pair(re, im, len, q[0], [](double* r, double* i, std::size_t, std::size_t b) {
    r[b] = -r[b];
    i[b] = -i[b];
  });
}

// Multiplication by i and -i as exchanges; only the sign of a zero part can
// differ from the complex product, which no quantised comparison sees.
void s_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double*) {
  for_each_pair(re, im, len, q[0], [](double* r, double* i, std::size_t, std::size_t b) {
    // Worked case: the amplitude i, stored as (0, 1), becomes (-1, 0).
    const double r1 = r[b];
    r[b] = -i[b];
    i[b] = r1;
  });
}

// Multiplies the qubit-set amplitude by -i, so (r, m) becomes (m, -r); for example 1 becomes -i.
void sdg_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double*) {
  for_each_pair(re, im, len, q[0], [](double* r, double* i, std::size_t, std::size_t b) {
    const double r1 = r[b];
    r[b] = i[b];
    i[b] = -r1;
  });
}

// Multiplies the qubit-set amplitude by kC(1 + i), so (r, m) becomes (kC r - kC m, kC r + kC m);
// for example 1 becomes (kC, kC).
void t_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double*) {
  for_each_pair(re, im, len, q[0], [](double* r, double* i, std::size_t, std::size_t b) {
    const double r1 = r[b], i1 = i[b];
    // Each product is rounded on its own rather than forming (r1 - i1) * kC. tdg_raw forms the
    // same two products.
    r[b] = r1 * kC - i1 * kC;
    i[b] = r1 * kC + i1 * kC;
  });
}

// Multiplies by kC(1 - i), so (r, m) becomes (kC r + kC m, kC m - kC r); for example 1 becomes
// (kC, -kC).
void tdg_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double*) {
  for_each_pair(re, im, len, q[0], [](double* r, double* i, std::size_t, std::size_t b) {
    const double r1 = r[b], i1 = i[b];
    r[b] = r1 * kC + i1 * kC;
    i[b] = i1 * kC - r1 * kC;
  });
}

// q[0] is the control. In each group this swaps the two amplitudes that have the control set,
// which flips the target; amplitudes with the control clear stay put.
void cx_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double*) {
  for_each_quad(re, im, len, q,
                [](double* r, double* i, std::size_t, std::size_t i2, std::size_t i3) {
                  swap_amp(r, i, i2, i3);
                });
}

// Exchanges the two amplitudes where exactly one of the two qubits is set. The both-clear and
// both-set amplitudes are unchanged.
void swap_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double*) {
  for_each_quad(re, im, len, q,
                [](double* r, double* i, std::size_t i1, std::size_t i2, std::size_t) {
                  swap_amp(r, i, i1, i2);
                });
}

// b_r = sum_c m[r][c] a_c over each group; `m` holds the D*D real parts
// row-major, then the D*D imaginary parts.
template <int K>
void dense_raw(double* re, double* im, std::size_t len, const uint8_t* q, const double* m) {
  // With K = 2, D is 4 and m holds 32 doubles: the real part of entry (r, c) is at r * 4 + c, and
  // its imaginary part is 16 further on.
  constexpr int D = 1 << K;
  const double* mr = m;
  const double* mi = m + D * D;
  const MatrixIndices<K> ix(q);
  const std::size_t groups = len >> K;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t base = ix.base(g);
    // The whole group is gathered first. Every output row reads all D inputs, so writing results
    // in place during the sums would feed updated values into later rows.
    double ar[D], ai[D];
    for (int c = 0; c < D; ++c) {
      ar[c] = re[base | ix.offset(c)];
      ai[c] = im[base | ix.offset(c)];
    }
    double br[D], bi[D];
    for (int r = 0; r < D; ++r) {
      const double* rr = mr + r * D;
      const double* ri = mi + r * D;
      // The c = 0 term seeds each sum, so the terms are added in the order c = 0, 1, ..., D - 1.
      double sr = rr[0] * ar[0] - ri[0] * ai[0];
      double si = rr[0] * ai[0] + ri[0] * ar[0];
      for (int c = 1; c < D; ++c) {
        sr += rr[c] * ar[c] - ri[c] * ai[c];
        si += rr[c] * ai[c] + ri[c] * ar[c];
      }
      br[r] = sr;
      bi[r] = si;
    }
    // Results are written back only after all rows are computed, to the same indices they were
    // read from.
    for (int r = 0; r < D; ++r) {
      re[base | ix.offset(r)] = br[r];
      im[base | ix.offset(r)] = bi[r];
    }
  }
}

// Ties a qubit count's dense kernel to its matrix dimension and to the message check_that reports
// when a matrix has another size.
struct DenseSpec {
  RawKernel kernel;
  uint32_t dim;
  const char* size_check;
};

// The one place that picks the dense kernel by qubit count.
DenseSpec dense_spec(std::size_t k) {
  switch (k) {
    case 1: return {dense_raw<1>, 2, "matrix.nrows() == 2 && matrix.ncols() == 2"};
    case 2: return {dense_raw<2>, 4, "matrix.nrows() == 4 && matrix.ncols() == 4"};
    case 3: return {dense_raw<3>, 8, "matrix.nrows() == 8 && matrix.ncols() == 8"};
    // Any other count, 0 included, aborts before a matrix is read or an amplitude is touched.
    default: abort_with("Unsupported number of qubits: " + std::to_string(k));
  }
}

// Checks the matrix against the spec and writes it split (real parts, then
// imaginary parts) to `out`, which holds 2 * dim * dim doubles.
void split_matrix(const DenseSpec& spec, const ComplexMatrix& matrix, double* out) {
  check_that(matrix.nrows() == spec.dim && matrix.ncols() == spec.dim, spec.size_check);
  const uint32_t d = spec.dim;
  for (uint32_t r = 0; r < d; ++r) {
    for (uint32_t c = 0; c < d; ++c) {
      // For dim 2, entry (1, 0) puts its real part at out[2] and its imaginary part at out[6].
      out[r * d + c] = matrix(r, c).real();
      out[d * d + r * d + c] = matrix(r, c).imag();
    }
  }
}

// Bit q of a qubit mask; qubits from 8 up lie beyond it.
uint8_t qubit_bit(uint8_t q) { return q < 8 ? static_cast<uint8_t>(1u << q) : 0; }

void check_qubit_range(std::span<const uint8_t> qubits, uint32_t nqubits) {
  // Every qubit is checked before any kernel runs, so a bad qubit aborts with the state untouched.
  for (uint8_t q : qubits) check_index(q, nqubits);
}

void check_arity(std::span<const uint8_t> qubits, uint8_t arity) {
  // Only arities 1 and 2 reach here, so the message names one of those two.
  check_that(qubits.size() == arity, arity == 1 ? "qubits.len() == 1" : "qubits.len() == 2");
}

// One registry slot. An empty slot has kernel nullptr, which find treats as no entry.
struct KernelEntry {
  GateKernel kernel = nullptr;
  RawKernel raw = nullptr;
  uint8_t arity = 0;
  // The entry of the registry adjoint, when that gate has a kernel too.
  const KernelEntry* adjoint = nullptr;
  // The arity when the adjoint has a kernel of the same arity, else 0:
  // the gate binds with its inverse in one pass.
  uint8_t paired_arity = 0;
};

template <RawKernel Raw, uint8_t Arity>
void checked(StateVec& state, std::span<const uint8_t> qubits) {
  check_arity(qubits, Arity);
  check_qubit_range(qubits, state.nqubits());
  Raw(state.re(), state.im(), state.len(), qubits.data(), nullptr);
}

// GATE_FUNCS, indexed by handle id: built-in handles are small and fixed.
class GateFuncs {
 public:
  static constexpr std::size_t kSlots = kKernelPairSlots;

  // add aborts for an id outside kSlots. The adjoint loop runs only after every add, since find
  // can link an entry only to an adjoint that is already in the table.
  GateFuncs() {
    add(gates::H(), perform_h_gate, h_raw, 1);
    add(gates::X(), perform_x_gate, x_raw, 1);
    add(gates::Z(), perform_z_gate, z_raw, 1);
    add(gates::T(), perform_t_gate, t_raw, 1);
    add(gates::TDG(), perform_tdg_gate, tdg_raw, 1);
    add(gates::S(), perform_s_gate, s_raw, 1);
    add(gates::SDG(), perform_sdg_gate, sdg_raw, 1);
    add(gates::SWAP(), perform_swap_gate, swap_raw, 2);
    add(gates::CX(), perform_cx_gate, cx_raw, 2);
    // Adjoints as the registry defines them (all within this set).
    for (std::size_t id = 0; id < kSlots; ++id) {
      if (entries_[id].kernel == nullptr) continue;
      KernelEntry& e = entries_[id];
      // find gives nullptr when the adjoint's id is out of range or has no kernel. Such a gate
      // keeps adjoint nullptr and paired_arity 0.
      e.adjoint = find(Gate16(static_cast<uint16_t>(id)).adjoint());
      e.paired_arity = e.adjoint != nullptr && e.adjoint->arity == e.arity ? e.arity : 0;
    }
  }

  // The paired entries in the form of KernelPairs.
  KernelPairs pairs() const {
    KernelPairs out{};
    for (std::size_t id = 0; id < kSlots; ++id) {
      const KernelEntry& e = entries_[id];
      // Unpaired slots keep the value-initialised KernelPair, whose arity 0 marks no pair.
      if (e.paired_arity != 0) out[id] = {e.raw, e.adjoint->raw, e.paired_arity};
    }
    return out;
  }

  const KernelEntry* find(Gate16 gate) const {
    // Ids at or beyond kSlots and empty slots both give nullptr, and callers then take the dense
    // path.
    if (gate.id() >= kSlots || entries_[gate.id()].kernel == nullptr) return nullptr;
    return &entries_[gate.id()];
  }

 private:
  void add(Gate16 gate, GateKernel kernel, RawKernel raw, uint8_t arity) {
    check_index(gate.id(), kSlots);
    // The adjoint fields are reset here and set later by the constructor's loop.
    entries_[gate.id()] = {kernel, raw, arity, nullptr, 0};
  }

  std::array<KernelEntry, kSlots> entries_{};
};

const GateFuncs& gate_funcs() {
  // A function-local static, initialised once on the first call; the language makes that
  // initialisation thread-safe.
  static const GateFuncs GATE_FUNCS;
  return GATE_FUNCS;
}

}  // namespace

// Each wrapper validates through checked and then runs its raw kernel.
void perform_h_gate(StateVec& s, std::span<const uint8_t> q) { checked<h_raw, 1>(s, q); }
void perform_x_gate(StateVec& s, std::span<const uint8_t> q) { checked<x_raw, 1>(s, q); }
void perform_z_gate(StateVec& s, std::span<const uint8_t> q) { checked<z_raw, 1>(s, q); }
void perform_t_gate(StateVec& s, std::span<const uint8_t> q) { checked<t_raw, 1>(s, q); }
void perform_tdg_gate(StateVec& s, std::span<const uint8_t> q) { checked<tdg_raw, 1>(s, q); }
void perform_s_gate(StateVec& s, std::span<const uint8_t> q) { checked<s_raw, 1>(s, q); }
void perform_sdg_gate(StateVec& s, std::span<const uint8_t> q) { checked<sdg_raw, 1>(s, q); }
void perform_swap_gate(StateVec& s, std::span<const uint8_t> q) { checked<swap_raw, 2>(s, q); }
void perform_cx_gate(StateVec& s, std::span<const uint8_t> q) { checked<cx_raw, 2>(s, q); }

const KernelPairs& kernel_pairs() {
  // Built from GATE_FUNCS on the first call and never rebuilt, so the returned reference stays
  // valid.
  static const KernelPairs KERNEL_PAIRS = gate_funcs().pairs();
  return KERNEL_PAIRS;
}

GateKernel find_gate_kernel(Gate16 gate) {
  const KernelEntry* e = gate_funcs().find(gate);
  return e ? e->kernel : nullptr;
}

void multiply(StateVec& state, std::span<const uint8_t> qubits, const ComplexMatrix& matrix) {
  // dense_spec aborts first on a qubit count outside 1 to 3. split_matrix then checks the matrix
  // size, and the qubits are checked next; only after that is the state written.
  const DenseSpec spec = dense_spec(qubits.size());
  // Sized for the largest case, three qubits: 2 * 8 * 8 = 128 doubles, the real block followed by
  // the imaginary block.
  double split[2 * 8 * 8];
  split_matrix(spec, matrix, split);
  check_qubit_range(qubits, state.nqubits());
  spec.kernel(state.re(), state.im(), state.len(), qubits.data(), split);
}

void apply(StateVec& state, std::span<const uint8_t> qubits, Gate16 gate) {
  if (const KernelEntry* e = gate_funcs().find(gate)) {
    e->kernel(state, qubits);
    return;
  }
  // A gate without a specialised kernel goes to the dense path, using the matrix that gate.matrix
  // hands to the callback.
  gate.matrix([&](const ComplexMatrix& m) { multiply(state, qubits, m); });
}

void BoundCircuit::fill(Step& step, Gate16 gate, QArgs16 qargs) {
  if (const KernelEntry* e = gate_funcs().find(gate)) {
    fill_kernel(step, e->raw, e->arity, qargs);
    return;
  }
  const std::span<const uint8_t> qubits = qargs.used();
  step.matrix = 0;
  // Unused qubit slots stay 0, as Step requires.
  step.qubits[0] = step.qubits[1] = step.qubits[2] = 0;
  for (std::size_t j = 0; j < qubits.size(); ++j) step.qubits[j] = qubits[j];
  gate.matrix([&](const ComplexMatrix& m) {
    const DenseSpec spec = dense_spec(qubits.size());
    // step.matrix stores an offset rather than a pointer. Later resizes of matrices_ may move its
    // buffer, and run adds the offset to data() only when it runs.
    const std::size_t offset = matrices_.size();
    matrices_.resize(offset + 2 * spec.dim * spec.dim);
    split_matrix(spec, m, matrices_.data() + offset);
    step.kernel = spec.kernel;
    step.matrix = static_cast<uint32_t>(offset);
  });
  // The range check comes after the matrix checks, the same order multiply uses.
  check_qubit_range(qubits, nqubits_);
  for (uint8_t q : qubits) qubit_mask_ |= qubit_bit(q);
}

// The common case, kept branch-light: it runs for every instruction of
// every evaluation. The checks and their order are those of apply.
void BoundCircuit::fill_kernel(Step& step, RawKernel raw, uint8_t arity, QArgs16 qargs) {
  const uint8_t q0 = qargs.slot(0);
  // Arity 1 ignores slot 1 and records 0 there.
  const uint8_t q1 = arity == 2 ? qargs.slot(1) : 0;
  // Each check is called only when its fast test fails, so a valid instruction costs three
  // compares.
  if (qargs.len() != arity) check_arity(qargs.used(), arity);
  if (q0 >= nqubits_) check_index(q0, nqubits_);
  if (q1 >= nqubits_) check_index(q1, nqubits_);
  step.kernel = raw;
  step.matrix = 0;
  step.qubits[0] = q0;
  step.qubits[1] = q1;
  step.qubits[2] = 0;
  qubit_mask_ |= qubit_bit(q0);
  if (arity == 2) qubit_mask_ |= qubit_bit(q1);
}

template <class FillStep>
void BoundCircuit::bind_steps(std::size_t steps, uint32_t nqubits, const FillStep& fill_step) {
  // Resetting matrices_ and the mask before filling means a rebind never keeps offsets or bits
  // from the previous circuit. resize keeps the existing capacity.
  steps_.resize(steps);
  matrices_.clear();
  nqubits_ = nqubits;
  qubit_mask_ = 0;
  try {
    for (std::size_t k = 0; k < steps; ++k) fill_step(k);
  } catch (...) {
    steps_.clear();
    qubit_mask_ = 0;
    throw;
  }
}

void BoundCircuit::bind(std::span<const Instr32> instrs, uint32_t nqubits) {
  const GateFuncs& funcs = gate_funcs();
  bind_steps(instrs.size(), nqubits, [&](std::size_t k) {
    const Instr32 instr = instrs[k];
    // Specialised gates go straight to fill_kernel, which skips fill's second lookup.
    if (const KernelEntry* e = funcs.find(instr.gate())) {
      fill_kernel(steps_[k], e->raw, e->arity, instr.qargs());
    } else {
      fill(steps_[k], instr.gate(), instr.qargs());
    }
  });
}

void BoundCircuit::bind_inverse(std::span<const Instr32> instrs, uint32_t nqubits) {
  const GateFuncs& funcs = gate_funcs();
  bind_steps(instrs.size(), nqubits, [&](std::size_t k) {
    // Step k binds instruction n - 1 - k, so the last instruction's adjoint runs first; for [A, B]
    // the steps are adjoint(B), then adjoint(A).
    const Instr32 instr = instrs[instrs.size() - 1 - k];
    const KernelEntry* e = funcs.find(instr.gate());
    // When an entry has an adjoint with a kernel, that adjoint's raw kernel and arity are used.
    // Otherwise fill looks up gate.adjoint() itself and takes its kernel if it has one, else its
    // dense matrix.
    if (e != nullptr && e->adjoint != nullptr) {
      fill_kernel(steps_[k], e->adjoint->raw, e->adjoint->arity, instr.qargs());
    } else {
      fill(steps_[k], instr.gate().adjoint(), instr.qargs());
    }
  });
}

void BoundCircuit::bind_with_inverse(std::span<const Instr32> instrs, uint32_t nqubits, BoundCircuit& inverse) {
  const GateFuncs& funcs = gate_funcs();
  const std::size_t len = instrs.size();
  // Resizing only when the size changes keeps the buffers when rebinding circuits of equal length.
  if (steps_.size() != len) steps_.resize(len);
  if (inverse.steps_.size() != len) inverse.steps_.resize(len);
  matrices_.clear();
  // Paired gates need no matrices, so both matrix buffers are emptied.
  inverse.matrices_.clear();
  nqubits_ = inverse.nqubits_ = nqubits;
  // Through local pointers: stores into the steps cannot then be taken for
  // stores into the vectors themselves, which would reload them each step.
  Step* forward_steps = steps_.data();
  // The inverse is written from its end backward. For [H q0, CX q0 q1], H's adjoint goes to
  // inverse step 1 and CX's adjoint to step 0.
  Step* inverse_steps = inverse.steps_.data() + len;
  uint32_t mask = 0;
  for (const Instr32 instr : instrs) {
    const KernelEntry* e = funcs.find(instr.gate());
    const QArgs16 qargs = instr.qargs();
    const uint8_t q0 = qargs.slot(0);
    const uint8_t q1 = qargs.slot(1);
    // plain holds when the gate has an adjoint kernel of the same arity, the argument count
    // matches that arity, and every used qubit is below nqubits.
    const bool plain = e != nullptr && e->paired_arity != 0 && qargs.len() == e->paired_arity && q0 < nqubits &&
                       (e->paired_arity == 1 || q1 < nqubits);
    if (!plain) [[unlikely]] {
      // Dense gates and bad instructions: the general bindings, which also
      // abort in apply's order.
      inverse.steps_.clear();
      // inverse is emptied first, so it is left empty if bind aborts. Both bindings restart from
      // the first instruction and overwrite the steps written so far.
      bind(instrs, nqubits);
      inverse.bind_inverse(instrs, nqubits);
      return;
    }
    const bool two = e->paired_arity == 2;
    // Slot 1 is 0 for one-qubit gates, as Step requires; their second mask term repeats q0.
    const uint8_t second = two ? q1 : 0;
    *forward_steps++ = {e->raw, 0, {q0, second, 0}};
    *--inverse_steps = {e->adjoint->raw, 0, {q0, second, 0}};
    // Qubits are below nqubits <= 28 here; those from 8 up fall outside
    // the 8-bit mask.
    mask |= (1u << q0) | (1u << (two ? q1 : q0));
  }
  // The mask is stored only after every instruction has passed; on the fallback path bind sets it
  // instead.
  qubit_mask_ = inverse.qubit_mask_ = static_cast<uint8_t>(mask);
}

void BoundCircuit::run(StateVec& state) const {
  // A zero-length state is refused too. Dense steps read their matrix at matrices + offset;
  // specialised steps get matrices + 0, which they ignore.
  check_that(state.nqubits() == nqubits_ && state.len() != 0, "state.nqubits() == bound nqubits");
  double* re = state.re();
  double* im = state.im();
  const std::size_t len = state.len();
  const double* matrices = matrices_.data();
  for (const Step& s : steps_) s.kernel(re, im, len, s.qubits, matrices + s.matrix);
}

void BoundCircuit::run(StateVec& state, Permut32 relabel) const {
  check_that(state.nqubits() == nqubits_ && state.len() != 0, "state.nqubits() == bound nqubits");
  check_that(nqubits_ <= 8, "bound nqubits <= 8");
  // Entries past the bound qubits stay 0: unused qubit slots read them.
  QubitTable table{};
  // Each bound qubit q maps to relabel.get(q), or to itself at or past relabel.len(), and every
  // image must be below nqubits_. For example, relabel (1, 0) on two qubits makes an X bound on
  // qubit 0 act on qubit 1.
  for (uint8_t q = 0; q < nqubits_; ++q) {
    table[q] = q < relabel.len() ? relabel.get(q) : q;
    check_index(table[q], nqubits_);
  }
  double* re = state.re();
  double* im = state.im();
  const std::size_t len = state.len();
  const double* matrices = matrices_.data();
  for (const Step& s : steps_) {
    // The slots are translated at each step; unused slots hold 0 and so read table[0].
    const uint8_t qubits[3] = {table[s.qubits[0]], table[s.qubits[1]], table[s.qubits[2]]};
    s.kernel(re, im, len, qubits, matrices + s.matrix);
  }
}

}  // namespace trevalon
