/*
 * Builds, normalises, relabels, compares and hashes state vectors whose real and imaginary parts
 * sit in two separately allocated 64-byte aligned buffers. The named constructors allocate, fill
 * and usually end in normalize, which divides by the norm and then calls normalize_arg;
 * normalize_arg asks phase_factor for a factor and multiplies every amplitude by it. Relabelling
 * goes through IndexMap, a 256-entry table for the low eight index bits, and apply_permutation
 * writes into a per-thread scratch state of equal length before swapping buffers with it.
 * Equality, order and hashing all read amplitudes through quantise.
 */
#include "state/state_vec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "scalar/qreal.h"
#include "scalar/quantise.h"
#include "utils/abort.h"
#include "utils/siphash.h"

namespace trevalon {
namespace {

// Used both for allocating and for the matching aligned delete in AlignedFree; the two must agree.
constexpr std::align_val_t kAlign{64};

// One cache per thread, so its in_use_ flag and entries are touched only by that thread and need
// no locking.
thread_local StateVecCache STATE_VEC_CACHE;

// Lexicographic order of two arrays under the quantised scalar order; a
// proper prefix is smaller.
std::strong_ordering compare_parts(const double* a, std::size_t na, const double* b, std::size_t nb) {
  // Quantised values are compared over the shorter length first; only when all of those match does
  // the length decide, so [0.5] orders before [0.5, 0.0].
  const std::size_t n = std::min(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = quantise(a[i]) <=> quantise(b[i]); c != 0) return c;
  }
  return na <=> nb;
}

void append_amplitude(std::string& out, double re, double im) {
  // Both parts near zero take this branch and print as the real part alone.
  if (qreal::near_zero(im)) {
    out += qreal::to_text(re, 4);
  } else if (qreal::near_zero(re)) {
    out += qreal::to_text(im, 4);
    out += 'j';
  } else {
    out += qreal::to_text(re, 4);
    if (!std::signbit(im)) out += '+';
    out += qreal::to_text(im, 4);
    out += 'j';
  }
}

}  // namespace

void check_state_qubits(uint32_t n) {
  // Bounding n here keeps 1 << n and the byte count in allocate within range for every constructor
  // that takes a qubit count.
  if (n > StateVec::kMaxQubits) {
    abort_with("Number of qubits too large, resulting in overflow for state vector size.");
  }
}

void StateVec::AlignedFree::operator()(double* p) const { ::operator delete[](p, kAlign); }

StateVec::Buffer StateVec::allocate(std::size_t len) {
  try {
    return Buffer(static_cast<double*>(::operator new[](len * sizeof(double), kAlign)));
  } catch (const std::bad_alloc&) {
    abort_with("Failed to allocate a state vector of " + std::to_string(len) + " amplitudes");
  }
}

// The buffers start uninitialised and every caller fills them; if the second allocation aborts,
// the already-built re_ is destroyed during unwinding.
StateVec::StateVec(std::size_t len) : re_(allocate(len)), im_(allocate(len)), len_(len) {}

StateVec::StateVec(const StateVec& other) : StateVec() { copy_from(other); }

StateVec& StateVec::operator=(const StateVec& other) {
  if (this != &other) copy_from(other);
  return *this;
}

void StateVec::copy_from(const StateVec& other) {
  if (len_ != other.len_) {
    // Allocating into a temporary and then swapping leaves this state unchanged if allocation
    // aborts; the old buffers are freed with fresh.
    StateVec fresh(other.len_);
    swap(fresh);
  }
  // An empty state has null buffers, so memcpy must not run on them.
  if (len_ == 0) return;
  std::memcpy(re_.get(), other.re_.get(), len_ * sizeof(double));
  std::memcpy(im_.get(), other.im_.get(), len_ * sizeof(double));
}

void StateVec::swap(StateVec& other) noexcept {
  re_.swap(other.re_);
  im_.swap(other.im_);
  std::swap(len_, other.len_);
}

StateVec StateVec::create(std::span<const double> re, std::span<const double> im) {
  if (re.size() != im.size()) {
    abort_with("assertion `left == right` failed: Real and imaginary parts must have the same length\n  left: " +
               std::to_string(re.size()) + "\n right: " + std::to_string(im.size()));
  }
  // has_single_bit(0) is false, so an empty input aborts too and every created state has at least
  // one amplitude.
  if (!std::has_single_bit(re.size())) abort_with("Length must be a power of 2");
  StateVec s(re.size());
  std::copy(re.begin(), re.end(), s.re_.get());
  std::copy(im.begin(), im.end(), s.im_.get());
  return s;
}

StateVec StateVec::zeros(uint32_t n) {
  check_state_qubits(n);
  StateVec s(std::size_t{1} << n);
  std::fill_n(s.re_.get(), s.len_, 0.0);
  std::fill_n(s.im_.get(), s.len_, 0.0);
  return s;
}

StateVec StateVec::from_random(Rng64& rng, uint32_t n) {
  check_state_qubits(n);
  StateVec s(std::size_t{1} << n);
  // All real parts are drawn before any imaginary one, so a seeded Rng64 gives a reproducible
  // state; each draw lies in [0, 1) until normalize rotates the phase.
  for (std::size_t x = 0; x < s.len_; ++x) s.re_[x] = rng.uniform();
  for (std::size_t x = 0; x < s.len_; ++x) s.im_[x] = rng.uniform();
  s.normalize();
  return s;
}

StateVec StateVec::from_random_symmetric(Rng64& rng, uint32_t n) {
  check_state_qubits(n);
  // One value per Hamming weight 0..n; check_state_qubits guarantees n <= kMaxQubits, so they fit.
  double a[kMaxQubits + 1];
  double b[kMaxQubits + 1];
  for (uint32_t w = 0; w <= n; ++w) a[w] = rng.uniform();
  for (uint32_t w = 0; w <= n; ++w) b[w] = rng.uniform();
  StateVec s(std::size_t{1} << n);
  for (std::size_t x = 0; x < s.len_; ++x) {
    // Example for n = 2: indices 1 and 2 both have weight 1 and get (a[1], b[1]); index 3 gets
    // (a[2], b[2]).
    const int w = std::popcount(x);
    s.re_[x] = a[w];
    s.im_[x] = b[w];
  }
  s.normalize();
  return s;
}

Complex StateVec::at(std::size_t index) const {
  check_index(index, len_);
  return {re_[index], im_[index]};
}

void StateVec::set(std::size_t index, Complex value) {
  check_index(index, len_);
  re_[index] = value.real();
  im_[index] = value.imag();
}

void StateVec::normalize() {
  if (len_ == 0) return;
  double s = 0.0;
  for (std::size_t x = 0; x < len_; ++x) s += re_[x] * re_[x] + im_[x] * im_[x];
  if (s == 0.0) {
    // No direction to keep: the documented fallback is the basis state 0.
    std::fill_n(re_.get(), len_, 0.0);
    std::fill_n(im_.get(), len_, 0.0);
    re_[0] = 1.0;
    return;
  }
  const double norm = std::sqrt(s);
  for (std::size_t x = 0; x < len_; ++x) {
    re_[x] /= norm;
    im_[x] /= norm;
  }
  normalize_arg();
}

namespace {

// The phase_factor rule over amplitudes read as (re[at(x)], im[at(x)]) for
// x = 0..len-1, with at = make_index(). `at` fixes 0 and len-1, so only the
// fallback sum, whose rounding depends on the order of its terms, needs it.
template <class MakeIndex>
PhaseFactor phase_factor_of(const double* re, const double* im, std::size_t len, const MakeIndex& make_index) {
  if (len == 0) return {};
  // Example: when amplitude 0 is near zero but the last is not, ref is len - 1 and the sum below
  // is never computed.
  const std::size_t ref = PhaseFactor::reference_index(re, im, len);
  if (ref < len) return PhaseFactor::of_reference(re[ref], im[ref]);
  double sr = 0.0;
  double si = 0.0;
  const auto at = make_index();
  for (std::size_t x = 0; x < len; ++x) {
    sr += re[at(x)];
    si += im[at(x)];
  }
  // If the sum is zero as well, both quotients are NaN, and of_reference returns the identity
  // because its m2 > 0 test fails for NaN.
  const double modulus = std::sqrt(sr * sr + si * si);
  return PhaseFactor::of_reference(sr / modulus, si / modulus);
}

}  // namespace

PhaseFactor StateVec::phase_factor() const {
  return phase_factor_of(re_.get(), im_.get(), len_, [] { return [](std::size_t x) { return x; }; });
}

PhaseFactor StateVec::phase_factor(Permut32 perm) const {
  // Amplitude x of the relabelled state is amplitude map(x) of this one.
  return phase_factor_of(re_.get(), im_.get(), len_, [&] { return IndexMap(perm.inverse(), nqubits()); });
}

void StateVec::normalize_arg() {
  if (len_ == 0) return;
  const PhaseFactor phase = phase_factor();
  // Skipping the identity case leaves the amplitudes bit-for-bit unchanged when no phase can be
  // read.
  if (!phase.identity) {
    for (std::size_t x = 0; x < len_; ++x) phase.apply(re_[x], im_[x], re_[x], im_[x]);
  }
  // Amplitude 0 is either the reference, real up to rounding after the product, or near zero and
  // kept so by a unit-modulus factor; clearing im[0] makes it exactly real in both cases.
  im_[0] = 0.0;
}

bool StateVec::check() const {
  double s = 0.0;
  for (std::size_t x = 0; x < len_; ++x) s += re_[x] * re_[x] + im_[x] * im_[x];
  return std::fabs(s - 1.0) < qreal::kNearZero;
}

uint64_t StateVec::hash_value() const {
  SipHasher13 h;
  // The length comes before each array, real parts first; operator== compares the same quantised
  // values, so states it calls equal feed identical input.
  h.write_u32(static_cast<uint32_t>(len_));
  for (std::size_t x = 0; x < len_; ++x) h.write_i64(quantise(re_[x]));
  h.write_u32(static_cast<uint32_t>(len_));
  for (std::size_t x = 0; x < len_; ++x) h.write_i64(quantise(im_[x]));
  return h.finish();
}

bool StateVec::loose_eq(const StateVec& other) const {
  const std::size_t n = std::min(len_, other.len_);
  for (std::size_t x = 0; x < n; ++x) {
    if (!qreal::loose_eq(re_[x], other.re_[x]) || !qreal::loose_eq(im_[x], other.im_[x])) return false;
  }
  return true;
}

IndexMap::IndexMap(Permut32 perm, uint32_t nqubits) {
  // Doubling: the entries with bit k set are those without it plus image k.
  // Only the indices of the state are filled.
  const uint32_t bits = nqubits >= 8 ? 8 : nqubits;
  // Example for two qubits with perm swapping 0 and 1: k = 0 sets low_[1] = 2, then k = 1 sets
  // low_[2] = 1 and low_[3] = 3.
  low_[0] = 0;
  for (uint32_t k = 0; k < bits; ++k) {
    // Qubits beyond perm.len() map to themselves; an image outside the state aborts through
    // check_index before any entry uses it.
    const uint32_t image = k < perm.len() ? perm.get(static_cast<uint8_t>(k)) : k;
    if (image >= nqubits) check_index(image, nqubits);
    const std::size_t half = std::size_t{1} << k;
    const uint8_t add = static_cast<uint8_t>(1u << image);
    // Eight entries at a time as one word (the doubling halves from 8 up
    // are multiples of 8); evaluations build a map per candidate.
    if (half >= 8) {
      // Multiplying by 0x0101010101010101 copies the byte add into all eight bytes, so one OR sets
      // the image bit in eight entries.
      const uint64_t spread = 0x0101010101010101ull * add;
      for (std::size_t x = 0; x < half; x += 8) {
        uint64_t word;
        std::memcpy(&word, low_ + x, 8);
        word |= spread;
        std::memcpy(low_ + half + x, &word, 8);
      }
    } else {
      for (std::size_t x = 0; x < half; ++x) low_[half + x] = static_cast<uint8_t>(low_[x] | add);
    }
  }
}

void StateVec::permute_into(Permut32 perm, StateVec& out) const {
  // The map is built first, so its abort leaves both states untouched.
  const IndexMap map(perm, nqubits());
  if (out.len_ != len_) {
    StateVec fresh(len_);
    out.swap(fresh);
  }
  const double* src_re = re_.get();
  const double* src_im = im_.get();
  double* dst_re = out.re_.get();
  double* dst_im = out.im_.get();
  for (std::size_t x = 0; x < len_; ++x) {
    const std::size_t y = map(x);
    dst_re[y] = src_re[x];
    dst_im[y] = src_im[x];
  }
}

void StateVec::apply_permutation(Permut32 perm) {
  // The Borrow aborts if this thread's cache is already held, and it releases the cache on every
  // exit, including an abort from permute_into.
  StateVecCache::Borrow cache(StateVecCache::this_thread());
  const uint32_t n = nqubits();
  cache.reserve(n);
  // Entry n holds 2^n amplitudes, the length of this state, so permute_into reuses its buffers;
  // after the swap the cache keeps this state's old buffers, still of length 2^n.
  StateVec& scratch = cache.entry(n);
  permute_into(perm, scratch);
  swap(scratch);
}

std::string StateVec::to_text() const {
  std::string out = "[";
  for (std::size_t x = 0; x < len_; ++x) {
    if (x) out += ", ";
    append_amplitude(out, re_[x], im_[x]);
  }
  out += ']';
  return out;
}

bool operator==(const StateVec& a, const StateVec& b) {
  if (a.len_ != b.len_) return false;
  for (std::size_t x = 0; x < a.len_; ++x) {
    if (quantise(a.re_[x]) != quantise(b.re_[x]) || quantise(a.im_[x]) != quantise(b.im_[x])) return false;
  }
  return true;
}

std::strong_ordering operator<=>(const StateVec& a, const StateVec& b) {
  if (auto c = compare_parts(a.re_.get(), a.len_, b.re_.get(), b.len_); c != 0) return c;
  return compare_parts(a.im_.get(), a.len_, b.im_.get(), b.len_);
}

StateVecCache& StateVecCache::this_thread() { return STATE_VEC_CACHE; }

StateVecCache::Borrow::Borrow(StateVecCache& cache) : cache_(cache) {
  if (cache_.in_use_) abort_with("already borrowed");
  cache_.in_use_ = true;
}

// This also runs during unwinding, so an abort inside the borrowed section does not leave the
// cache marked in use.
StateVecCache::Borrow::~Borrow() { cache_.in_use_ = false; }

void StateVecCache::Borrow::reserve(uint32_t n) {
  // Entry k is zeros(k), so the index equals the qubit count; reserve(3) on an empty cache appends
  // lengths 1, 2, 4 and 8.
  while (cache_.entries_.size() <= n) {
    cache_.entries_.push_back(StateVec::zeros(static_cast<uint32_t>(cache_.entries_.size())));
  }
}

StateVec& StateVecCache::Borrow::entry(uint32_t k) {
  check_index(k, cache_.entries_.size());
  return cache_.entries_[k];
}

std::size_t StateVecCache::Borrow::size() const { return cache_.entries_.size(); }

}  // namespace trevalon
