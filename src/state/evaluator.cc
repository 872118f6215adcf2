// Evaluator: the fingerprint evaluation (state/evaluator.h for what it
// computes). How, cheaply and with the literal algorithm's exact doubles: a
// candidate runs the inverse circuit relabelled on the backtrack state itself
// (bit for bit the relabelled state's run, relabelled), candidates that agree
// on the circuit's qubits share one run, and a candidate's canonical state is
// read through its phase and qubit order, written out only as a new best.
// The evaluation is compiled once per qubit count (0..8, one switch), so
// state lengths are constants and the short loops over them unroll. Short
// circuits of the evaluation gate set bind in one pass into a fixed array
// (state/paired_run.h); an untied forward state's lone candidate skips the
// tie table, the candidate groups and the comparisons. A state's qubit
// order is read from its reference amplitude while its phase factor is
// still being computed: an evaluation of a few gates is mostly one chain of
// dependent latencies, and the order is taken off it. The small helpers
// that run for every candidate are forced inline: the evaluation outgrew
// the compiler's inlining budget, and each had become a call with spills.
#include "state/evaluator.h"

#include <bit>
#include <cstring>
#include <vector>

#include "scalar/qreal.h"
#include "scalar/quantise.h"
#include "state/gates.h"
#include "state/order_info.h"
#include "state/paired_run.h"
#include "state/separated_ranks.h"
#include "utils/abort.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace trevalon {
namespace {

// f^-1 and a * b for permutations of length N, unrolled.
template <uint32_t N>
Permut32 inverse_n(Permut32 f) {
  uint32_t raw = N << 24;
  for (uint32_t i = 0; i < N; ++i) raw |= i << (3 * f.get(static_cast<uint8_t>(i)));
  return Permut32::from_raw(raw);
}

template <uint32_t N>
Permut32 compose_n(Permut32 a, Permut32 b) {
  uint32_t raw = N << 24;
  for (uint32_t i = 0; i < N; ++i) raw |= static_cast<uint32_t>(a.get(b.get(static_cast<uint8_t>(i)))) << (3 * i);
  return Permut32::from_raw(raw);
}

// out = phase * in over n amplitudes (n even; in and out may be the same):
// the products and sums of PhaseFactor::apply, so the same doubles, two
// amplitudes at a time where SSE2 is there.
inline void phase_pairs(const PhaseFactor& phase, const double* in_re, const double* in_im, double* out_re,
                        double* out_im, std::size_t n) {
#ifdef __SSE2__
  const __m128d pr = _mm_set1_pd(phase.re);
  const __m128d pi = _mm_set1_pd(phase.im);
  for (std::size_t z = 0; z < n; z += 2) {
    const __m128d r = _mm_loadu_pd(in_re + z);
    const __m128d i = _mm_loadu_pd(in_im + z);
    _mm_storeu_pd(out_re + z, _mm_sub_pd(_mm_mul_pd(pr, r), _mm_mul_pd(pi, i)));
    _mm_storeu_pd(out_im + z, _mm_add_pd(_mm_mul_pd(pr, i), _mm_mul_pd(pi, r)));
  }
#else
  for (std::size_t z = 0; z < n; ++z) phase.apply(in_re[z], in_im[z], out_re[z], out_im[z]);
#endif
}

// A back state before its phase normalisation and canonical relabelling,
// which are applied on the fly: canonical amplitude z = phase * raw
// amplitude x(z), with im[0] = 0, x(z) moving bit k of z to bit front(k).
// Reading it this way gives exactly the values that normalize_arg followed
// by the relabelling would store. Readers walk z upwards: from z - 1 to z,
// bits 0..t of z flip (t = countr_zero(z)), and so do their images in x.
// N, the qubit count, is fixed at compile time so that the walks unroll.
template <uint32_t N>
struct PendingCanonical {
  static constexpr std::size_t kLen = std::size_t{1} << N;

  PendingCanonical(const StateVec& raw_state, PhaseFactor phase_factor, Permut32 front)
      : raw(&raw_state), phase(phase_factor) {
    std::size_t images = 0;
    for (uint8_t t = 0; t < N; ++t) {
      images |= std::size_t{1} << front.get(t);
      flips[t] = images;
    }
  }

  // x(z) from x(z - 1), for z >= 1.
  std::size_t next(std::size_t x, std::size_t z) const { return x ^ flips[std::countr_zero(z)]; }
  void amplitude(std::size_t x, std::size_t z, double& re, double& im) const {
    phase.apply(raw->re()[x], raw->im()[x], re, im);
    if (z == 0) im = 0.0;
  }

  const StateVec* raw;
  PhaseFactor phase;
  std::size_t flips[N > 0 ? N : 1] = {};
};

// Candidates f whose inverses agree on the circuit's qubits run the same
// relabelled circuit (BoundCircuit::run with relabel f^-1) on the same
// state, so they reach bitwise the same canonical back state, unless the
// phase falls back to the sum, whose rounding follows each candidate's
// relabelling. A remembered group answers its later candidates from its
// signature (f^-1 on the circuit's qubits: 3-bit fields of the raw word),
// its front (the raw state's canonical order) and whether its state is tied
// with the current best; the list is short and bounded, so candidates
// beyond it are evaluated in full, which is always correct.
constexpr std::size_t kRememberedGroups = 16;

// The 3-bit fields of Permut32::raw that hold the images of `qubits`: each
// bit q spread to bits 3q..3q+2 (the bits are spread to every third place,
// then each is copied into the two above it).
constexpr uint32_t qubit_fields(uint8_t qubits) {
  uint32_t spread = 0;
  for (uint32_t q = 0; q < 8; ++q) spread |= ((qubits >> q) & 1u) << (3 * q);
  return spread * 7u;
}

// The qubit keys of get_orderinfo, read through a pending phase.
void phased_keys(const StateVec& s, const PhaseFactor& phase, uint32_t n, OrderInfo::Key* keys) {
  const std::size_t last = s.len() - 1;
  for (uint32_t q = 0; q < n; ++q) {
    const std::size_t a = std::size_t{1} << q;
    const std::size_t b = last & ~a;
    double ar, ai, br, bi;
    phase.apply(s.re()[a], s.im()[a], ar, ai);
    phase.apply(s.re()[b], s.im()[b], br, bi);
    if (b == 0) bi = 0.0;
    keys[q] = {quantise(ar), quantise(ai), quantise(br), quantise(bi)};
  }
}

// The ranks and tie mask of order_bits over the phased keys, when some
// first parts are equal: pairs whose first parts differ keep the order
// those give (as whole keys would), the others are decided by the rest of
// their keys; each pair is looked at once, without data-dependent
// branches. `rank` holds the first-part ranks on entry.
template <uint32_t N>
uint8_t recount_tied_ranks(const StateVec& s, const PhaseFactor& phase, const int64_t* first, uint32_t* rank) {
  OrderInfo::Key keys[N];
  phased_keys(s, phase, N, keys);
  // same[q]: bit p when qubits p and q have equal keys.
  uint32_t same[N] = {};
  for (uint32_t q = 1; q < N; ++q) {
    for (uint32_t p = 0; p < q; ++p) {
      // Parts 1..3 (part 0 is `first`).
      const int64_t* kq = keys[q].data() + 1;
      const int64_t* kp = keys[p].data() + 1;
      const bool tied_first = first[p] == first[q];
      const bool q_less =
          (kq[0] < kp[0]) | ((kq[0] == kp[0]) & ((kq[1] < kp[1]) | ((kq[1] == kp[1]) & (kq[2] < kp[2]))));
      const bool equal = (kq[0] == kp[0]) & (kq[1] == kp[1]) & (kq[2] == kp[2]);
      // Equal first parts were counted with q first; the stable order puts
      // p first unless q's whole key is smaller.
      const uint32_t p_first = tied_first & !q_less;
      rank[q] += p_first;
      rank[p] -= p_first;
      const uint32_t both = tied_first & equal;
      same[p] |= both << q;
      same[q] |= both << p;
    }
  }
  uint32_t order[N];
  for (uint32_t q = 0; q < N; ++q) order[rank[q]] = q;
  uint8_t mask = 0;
  for (uint32_t i = 0; i + 1 < N; ++i) mask |= static_cast<uint8_t>(((same[order[i]] >> order[i + 1]) & 1) << i);
  return mask;
}

// The quantised first key parts of N qubits (the real parts of amplitudes
// 2^q, phased), and their ranks counted over each pair once without
// data-dependent branches: equal parts rank the later qubit first. True
// when two parts are equal.
template <uint32_t N>
[[gnu::always_inline]] inline bool first_part_ranks(const StateVec& s, const PhaseFactor& phase, int64_t* first,
                                                    uint32_t* rank) {
  const double* re = s.re();
  const double* im = s.im();
  if (phase.identity) {
    for (uint32_t q = 0; q < N; ++q) first[q] = quantise(re[std::size_t{1} << q]);
  } else {
    for (uint32_t q = 0; q < N; ++q) {
      const std::size_t a = std::size_t{1} << q;
      first[q] = quantise(phase.re * re[a] - phase.im * im[a]);
    }
  }
  bool tied = false;
  for (uint32_t q = 0; q < N; ++q) rank[q] = 0;
  for (uint32_t q = 1; q < N; ++q) {
    for (uint32_t p = 0; p < q; ++p) {
      const uint32_t less = first[p] < first[q] ? 1 : 0;
      rank[q] += less;
      rank[p] += 1 - less;
      tied |= first[p] == first[q];
    }
  }
  return tied;
}

// The permutation that puts qubit q at position rank[q].
template <uint32_t N>
Permut32 permutation_of_ranks(const uint32_t* rank) {
  uint32_t raw = N << 24;
  for (uint32_t q = 0; q < N; ++q) raw |= q << (3 * rank[q]);
  return Permut32::from_raw(raw);
}

// phased_order_n when some first parts are equal: kept out of line so that
// the common path holds its values in registers.
template <uint32_t N>
[[gnu::noinline]] std::pair<Permut32, uint8_t> phased_order_tied(const StateVec& s, const PhaseFactor& phase,
                                                                 const int64_t* first, uint32_t* rank) {
  const uint8_t mask = recount_tied_ranks<N>(s, phase, first, rank);
  return {permutation_of_ranks<N>(rank), mask};
}

// order_bits of the phased keys, for N qubits known at compile time so the
// pair loop unrolls. The first part of a qubit's key, the quantised real
// part of amplitude 2^q, nearly always differs between qubits and then
// orders them alone (with mask 0); only when two first parts are equal are
// the whole keys read.
template <uint32_t N>
[[gnu::always_inline]] inline std::pair<Permut32, uint8_t> phased_order_n(const StateVec& s,
                                                                          const PhaseFactor& phase) {
  int64_t first[N];
  uint32_t rank[N];
  if (first_part_ranks<N>(s, phase, first, rank)) [[unlikely]] return phased_order_tied<N>(s, phase, first, rank);
  return {permutation_of_ranks<N>(rank), 0};
}

// phased_order_n, or for fewer than two qubits the general ordering.
template <uint32_t N>
[[gnu::always_inline]] inline std::pair<Permut32, uint8_t> phased_order(const StateVec& s, const PhaseFactor& phase) {
  if constexpr (N >= 2) {
    return phased_order_n<N>(s, phase);
  } else {
    OrderInfo::Key keys[1];
    phased_keys(s, phase, N, keys);
    return order_bits(keys, static_cast<uint8_t>(N));
  }
}

// A state's phase factor (phase_factor, or phase_factor(relabel) through
// `fallback`) and its phased order. The reference is nearly always
// amplitude 0 or the last one, which no relabelling moves; then the factor
// is computed inline, and the order is read from the reference itself when
// the first key parts are well apart (state/separated_ranks.h), so that it
// need not wait for the factor's square root and division. `summed` when
// the factor fell back to the sum, which stays out of line.
struct PhaseAndOrder {
  PhaseFactor phase;
  Permut32 order;
  uint8_t tie_mask;
  bool summed;
};

template <uint32_t N, class Fallback>
[[gnu::always_inline]] inline PhaseAndOrder phase_and_order(const StateVec& s, const Fallback& fallback) {
  constexpr std::size_t len = std::size_t{1} << N;
  const double* re = s.re();
  const double* im = s.im();
  const std::size_t ref = PhaseFactor::reference_index(re, im, len);
  if (ref == len) {
    const PhaseFactor phase = fallback();
    const auto [order, mask] = phased_order<N>(s, phase);
    return {phase, order, mask, true};
  }
  const PhaseFactor phase = PhaseFactor::of_reference(re[ref], im[ref]);
  if constexpr (N >= 2) {
    uint32_t rank[N];
    if (separated_ranks<N>(re, im, re[ref], im[ref], rank)) [[likely]] {
      return {phase, permutation_of_ranks<N>(rank), 0, false};
    }
  }
  const auto [order, mask] = phased_order<N>(s, phase);
  return {phase, order, mask, false};
}

// Three-way order of a pending canonical state against a materialised one:
// real parts first, then imaginary parts, stopping at the first difference.
// Bitwise equal values need no quantisation (tied candidates usually give
// bitwise equal states). The imaginary parts wait in `im_buf` (len entries).
template <uint32_t N>
std::strong_ordering compare_canonical(const PendingCanonical<N>& c, const StateVec& best, double* im_buf) {
  constexpr std::size_t len = PendingCanonical<N>::kLen;
  for (std::size_t z = 0, x = 0; z < len; ++z) {
    if (z != 0) x = c.next(x, z);
    double re;
    c.amplitude(x, z, re, im_buf[z]);
    if (re != best.re()[z]) {
      if (auto o = quantise(re) <=> quantise(best.re()[z]); o != 0) return o;
    }
  }
  for (std::size_t z = 0; z < len; ++z) {
    if (im_buf[z] != best.im()[z]) {
      if (auto o = quantise(im_buf[z]) <=> quantise(best.im()[z]); o != 0) return o;
    }
  }
  return std::strong_ordering::equal;
}

// Writes the canonical state to `out` and, unless `out_raw` is null (no
// later candidate will compare against it), its raw amplitudes in the same
// order to *out_raw.
template <uint32_t N>
void materialise(const PendingCanonical<N>& c, StateVec& out, StateVec* out_raw) {
  constexpr std::size_t len = PendingCanonical<N>::kLen;
  if (out.len() != len) out = StateVec::zeros(N);
  if (out_raw != nullptr && out_raw->len() != len) *out_raw = StateVec::zeros(N);
  const double* raw_re = c.raw->re();
  const double* raw_im = c.raw->im();
  double* out_re = out.re();
  double* out_im = out.im();
  // Gathered into the kept raw state, or straight into the result; then
  // the phase over the gathered amplitudes, in one contiguous pass.
  double* gathered_re = out_raw != nullptr ? out_raw->re() : out_re;
  double* gathered_im = out_raw != nullptr ? out_raw->im() : out_im;
  for (std::size_t z = 0, x = 0; z < len; ++z) {
    if (z != 0) x = c.next(x, z);
    gathered_re[z] = raw_re[x];
    gathered_im[z] = raw_im[x];
  }
  if constexpr (len >= 2) {
    if (!c.phase.identity) {
      phase_pairs(c.phase, gathered_re, gathered_im, out_re, out_im, len);
    } else if (out_raw != nullptr) {
      std::memcpy(out_re, gathered_re, len * sizeof(double));
      std::memcpy(out_im, gathered_im, len * sizeof(double));
    }
  } else {
    c.phase.apply(gathered_re[0], gathered_im[0], out_re[0], out_im[0]);
  }
  out_im[0] = 0.0;
}

// True when the candidate's raw amplitudes, read in canonical order, equal
// the best's (as doubles) and so do the phases: then the canonical states
// are the same products of equal factors, equal up to the sign of a zero,
// which quantisation ignores. Candidates tied with the best usually pass
// without a multiplication; the others fail at their first amplitudes.
template <uint32_t N>
bool same_raw(const PendingCanonical<N>& c, const StateVec& best_raw, const PhaseFactor& best_phase) {
  if (c.phase.identity != best_phase.identity || c.phase.re != best_phase.re || c.phase.im != best_phase.im) {
    return false;
  }
  constexpr std::size_t len = PendingCanonical<N>::kLen;
  const double* raw_re = c.raw->re();
  const double* raw_im = c.raw->im();
  const double* best_re = best_raw.re();
  const double* best_im = best_raw.im();
  for (std::size_t z = 0, x = 0; z < len; ++z) {
    if (z != 0) x = c.next(x, z);
    if (raw_re[x] != best_re[z] || raw_im[x] != best_im[z]) return false;
  }
  return true;
}

// to.copy_from(from) for states of N qubits. Small states, with the length
// a constant, copy in a few inline moves rather than two memcpy calls;
// larger ones measured faster through copy_from.
template <uint32_t N>
[[gnu::always_inline]] inline void copy_state(const StateVec& from, StateVec& to) {
  constexpr std::size_t len = std::size_t{1} << N;
  if constexpr (N > 4) {
    to.copy_from(from);
    return;
  }
  if (to.len() != len) to = StateVec::zeros(N);
  std::memcpy(to.re(), from.re(), len * sizeof(double));
  std::memcpy(to.im(), from.im(), len * sizeof(double));
}

// The inverse circuit as the candidates run it: a PairedCircuit when every
// gate has paired kernels (the common case), else the bound inverse.
template <uint32_t N>
struct PairedInverse {
  void run(StateVec& state, Permut32 relabel) const { circuit.run_inverse(state.re(), state.im(), relabel); }
  uint8_t qubit_mask() const { return circuit.qubit_mask(); }
  const PairedCircuit<N>& circuit;
};

struct BoundInverse {
  void run(StateVec& state, Permut32 relabel) const { inverse.run(state, relabel); }
  uint8_t qubit_mask() const { return inverse.qubit_mask(); }
  const BoundCircuit& inverse;
};

// The one candidate of an untied forward state: no groups, no comparison,
// and its canonical state gathered and phased straight into the result.
template <uint32_t N, class Inverse>
void evaluate_lone_candidate(const Evaluator& ev, const Inverse& inverse, Permut32 f, Evaluation& out) {
  StateVec& raw = out.buffers.raw;
  const Permut32 f_inv = inverse_n<N>(f);
  copy_state<N>(ev.backtrack_state(), raw);
  inverse.run(raw, f_inv);
  const auto [phase, front, mask, summed] = phase_and_order<N>(raw, [&] { return raw.phase_factor(f); });
  if (mask != 0) abort_with("Non-deterministic front permutation detected during evaluation");
  materialise(PendingCanonical<N>(raw, phase, front), out.back, nullptr);
  PermPairs& pairs = out.pairs;
  if (pairs.size() == 1) [[likely]] {
    // The common case: the previous result also had one pair.
    pairs[0] = {compose_n<N>(f, front), f_inv};
    return;
  }
  // erase, unlike clear, keeps a grown buffer for the next call.
  pairs.erase(pairs.begin(), pairs.end());
  pairs.push_back({compose_n<N>(f, front), f_inv});
}

// Every candidate of a tied forward state.
template <uint32_t N, class Inverse>
void evaluate_tied_candidates(const Evaluator& ev, const Inverse& inverse, Permut32 base,
                              std::span<const Permut32> ties,
                              Evaluation& out) {
  EvaluationBuffers& buffers = out.buffers;
  // Candidate f's back state is P(f) raw, raw = the inverse circuit with
  // qubits relabelled by f^-1, run on the backtrack state itself. Its qubit
  // keys are raw's, relabelled; so its canonical order is f * front, front
  // being raw's own, and its canonical state is raw read through front.
  // Only a new best is written out, straight into the result.
  StateVec& raw = buffers.raw;
  StateVec& best = out.back;
  StateVec& best_raw = buffers.best_raw;
  constexpr std::size_t len = PendingCanonical<N>::kLen;
  if (buffers.imag.size() < len) buffers.imag.resize(len);
  PhaseFactor best_phase;
  bool has_best = false;
  // Every candidate may tie: the pairs are written in place and the list
  // cut to its length at the end (its buffer stays for the next call).
  PermPairs& pairs = out.pairs;
  pairs.resize(ties.size());
  std::pair<Permut32, Permut32>* const pair_slots = pairs.data();
  std::size_t npairs = 0;
  const uint32_t fields = qubit_fields(inverse.qubit_mask());
  // The remembered groups, field by field (a struct of them cost a stalled
  // reload of the signature and front written just before).
  uint32_t group_signature[kRememberedGroups];
  Permut32 group_front[kRememberedGroups];
  bool group_ties_best[kRememberedGroups];
  std::size_t ngroups = 0;
  for (const Permut32 tie : ties) {
    // The candidate base * tie; ties fix the positions from N up.
    const Permut32 f = compose_n<N>(base, tie);
    const Permut32 f_inv = inverse_n<N>(f);
    const uint32_t signature = f_inv.raw() & fields;
    std::size_t g = 0;
    while (g < ngroups && group_signature[g] != signature) ++g;
    if (g < ngroups) {
      if (group_ties_best[g]) pair_slots[npairs++] = {compose_n<N>(f, group_front[g]), f_inv};
      continue;
    }
    copy_state<N>(ev.backtrack_state(), raw);
    inverse.run(raw, f_inv);
    const auto [phase, front, mask, summed] = phase_and_order<N>(raw, [&] { return raw.phase_factor(f); });
    if (mask != 0) abort_with("Non-deterministic front permutation detected during evaluation");
    const PendingCanonical<N> view(raw, phase, front);
    const std::strong_ordering order = !has_best                          ? std::strong_ordering::less
                                       : same_raw(view, best_raw, best_phase) ? std::strong_ordering::equal
                                       : compare_canonical(view, best, buffers.imag.data());
    if (order < 0) {
      materialise(view, best, &best_raw);
      best_phase = phase;
      has_best = true;
      npairs = 0;
      for (std::size_t k = 0; k < ngroups; ++k) group_ties_best[k] = false;
    }
    if (order <= 0) pair_slots[npairs++] = {compose_n<N>(f, front), f_inv};
    // A summed phase follows the relabelling, so its group would not hold.
    if (ngroups < kRememberedGroups && !summed) {
      group_signature[ngroups] = signature;
      group_front[ngroups] = front;
      group_ties_best[ngroups] = order <= 0;
      ++ngroups;
    }
  }
  pairs.resize(npairs);
}

// evaluate_multiple for N qubits once out.forward holds the circuit's run on
// the initial state. The forward order is read through the phase, so it
// need not wait for the normalised amplitudes to be stored.
template <uint32_t N, class Inverse>
void evaluate_candidates(const Evaluator& ev, const Inverse& inverse, Evaluation& out) {
  StateVec& forward = out.forward;
  const auto [phase, base, tie_mask, summed] = phase_and_order<N>(forward, [&] { return forward.phase_factor(); });
  // normalize_arg, with the factor known.
  if (!phase.identity) {
    double* re = forward.re();
    double* im = forward.im();
    if constexpr (N >= 1) {
      phase_pairs(phase, re, im, re, im, PendingCanonical<N>::kLen);
    } else {
      phase.apply(re[0], im[0], re[0], im[0]);
    }
  }
  forward.im()[0] = 0.0;
  if (tie_mask == 0) [[likely]] {
    evaluate_lone_candidate<N>(ev, inverse, base, out);
  } else {
    evaluate_tied_candidates<N>(ev, inverse, base, eqmask_to_perms(tie_mask), out);
  }
}

// evaluate_multiple for N qubits.
template <uint32_t N>
void evaluate_n(const Evaluator& ev, std::span<const Instr32> instrs, Evaluation& out) {
  StateVec& forward = out.forward;
  copy_state<N>(ev.initial_state(), forward);
  PairedCircuit<N> paired;
  if (paired.bind(kernel_pairs(), instrs)) [[likely]] {
    paired.run(forward.re(), forward.im());
    evaluate_candidates<N>(ev, PairedInverse<N>{paired}, out);
    return;
  }
  // Dense gates, long circuits or a bad instruction: the general binding,
  // which aborts as apply would.
  EvaluationBuffers& buffers = out.buffers;
  buffers.forward.bind_with_inverse(instrs, N, buffers.inverse);
  buffers.forward.run(forward);
  evaluate_candidates<N>(ev, BoundInverse{buffers.inverse}, out);
}

}  // namespace

Evaluator Evaluator::from_random(uint32_t nqubits, Rng64& rng) {
  check_state_qubits(nqubits);
  if (nqubits > kMaxQubits) abort_with("Evaluator supports at most 8 qubits");
  StateVec initial = StateVec::from_random_symmetric(rng, nqubits);
  StateVec back = StateVec::from_random(rng, nqubits);
  back.normalize_arg();
  back.apply_permutation(back.get_permutation().inverse());
  return Evaluator(std::move(initial), std::move(back));
}

void Evaluator::evaluate_multiple(std::span<const Instr32> instrs, Evaluation& out) const {
  switch (nqubits()) {
    case 0: return evaluate_n<0>(*this, instrs, out);
    case 1: return evaluate_n<1>(*this, instrs, out);
    case 2: return evaluate_n<2>(*this, instrs, out);
    case 3: return evaluate_n<3>(*this, instrs, out);
    case 4: return evaluate_n<4>(*this, instrs, out);
    case 5: return evaluate_n<5>(*this, instrs, out);
    case 6: return evaluate_n<6>(*this, instrs, out);
    case 7: return evaluate_n<7>(*this, instrs, out);
    default: return evaluate_n<8>(*this, instrs, out);  // at most kMaxQubits by construction
  }
}

Evaluation Evaluator::evaluate_multiple(std::span<const Instr32> instrs) const {
  Evaluation out;
  evaluate_multiple(instrs, out);
  return out;
}

FirstEvaluation Evaluator::evaluate(std::span<const Instr32> instrs) const {
  Evaluation e = evaluate_multiple(instrs);
  return {std::move(e.back), e.pairs.front().first, e.pairs.front().second, std::move(e.forward)};
}

uint64_t Evaluator::initial_key() const { return evaluate({}).back.hash_value(); }

}  // namespace trevalon
