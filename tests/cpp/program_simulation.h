// Dense simulation of programs for the tests of the optimiser's passes:
// written apart from the code under test, from each gate's matrix alone.
//
// Qubit q is bit q of a state's index; a gate's first qubit is the most
// significant bit of its own matrix's index, as gate matrices are written.
#ifndef TREVALON_TESTS_CPP_PROGRAM_SIMULATION_H_
#define TREVALON_TESTS_CPP_PROGRAM_SIMULATION_H_

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "circ/program.h"

namespace trevalon::testing {

using State = std::vector<std::complex<double>>;
using GateList = std::vector<std::pair<GateRef, std::vector<uint32_t>>>;

inline void apply_gate(const ComplexMatrix& m, std::span<const uint32_t> qubits, State& state) {
  if (qubits.size() == 1) {
    const std::size_t bit = std::size_t{1} << qubits[0];
    for (std::size_t i = 0; i < state.size(); ++i) {
      if (i & bit) continue;
      const auto a = state[i], b = state[i | bit];
      state[i] = m(0, 0) * a + m(0, 1) * b;
      state[i | bit] = m(1, 0) * a + m(1, 1) * b;
    }
    return;
  }
  const std::size_t hi = std::size_t{1} << qubits[0], lo = std::size_t{1} << qubits[1];
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (i & (hi | lo)) continue;
    const std::size_t idx[4] = {i, i | lo, i | hi, i | hi | lo};
    std::complex<double> in[4];
    for (int k = 0; k < 4; ++k) in[k] = state[idx[k]];
    for (int r = 0; r < 4; ++r) {
      std::complex<double> v = 0;
      for (int c = 0; c < 4; ++c) v += m(r, c) * in[c];
      state[idx[r]] = v;
    }
  }
}

inline State simulate(const Program& p, State state) {
  for (const ProgramInstr& in : p.instrs()) apply_gate(p.gate(in.gate).matrix_copy(), in.used(), state);
  return state;
}

inline State random_state(uint32_t nqubits, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  State s(std::size_t{1} << nqubits);
  double norm = 0;
  for (auto& a : s) {
    a = {normal(rng), normal(rng)};
    norm += std::norm(a);
  }
  for (auto& a : s) a /= std::sqrt(norm);
  return s;
}

// |<a|b>| = 1 for unit vectors: equal up to global phase.
inline bool same_up_to_phase(const State& a, const State& b, double tolerance = 1e-9) {
  std::complex<double> overlap = 0;
  for (std::size_t i = 0; i < a.size(); ++i) overlap += std::conj(a[i]) * b[i];
  return std::abs(std::abs(overlap) - 1) < tolerance;
}

// Two programs of equal width agree, up to global phase, on two random
// states (a different unitary passes this with probability zero).
inline bool equal_programs(const Program& a, const Program& b) {
  for (uint64_t seed : {11u, 12u}) {
    const State s = random_state(a.nqubits(), seed);
    if (!same_up_to_phase(simulate(a, s), simulate(b, s))) return false;
  }
  return true;
}

// `gates` as a program of `nqubits` qubits, in order.
inline Program program_of(uint32_t nqubits, const GateList& gates) {
  Program p(nqubits);
  for (const auto& [g, q] : gates) p.append(g, q);
  return p;
}

// `gates` (on program qubits) as a program on `wires` alone, wire k of
// `wires` becoming qubit k.
inline Program on_wires(const GateList& gates, const std::vector<uint32_t>& wires) {
  Program p(static_cast<uint32_t>(wires.size()));
  for (const auto& [g, qubits] : gates) {
    std::vector<uint32_t> local;
    for (uint32_t q : qubits) local.push_back(static_cast<uint32_t>(std::find(wires.begin(), wires.end(), q) - wires.begin()));
    p.append(g, local);
  }
  return p;
}

// The wires `gates` touch, in order of first use.
inline std::vector<uint32_t> wires_of(const GateList& gates) {
  std::vector<uint32_t> wires;
  for (const auto& [g, qubits] : gates) {
    for (uint32_t q : qubits) {
      if (std::find(wires.begin(), wires.end(), q) == wires.end()) wires.push_back(q);
    }
  }
  return wires;
}

// Whether the two gate lists, on the union of their wires, are equal up to
// global phase, by their whole unitaries (every basis state).
inline bool equal_gate_lists(const GateList& a, const GateList& b) {
  GateList both = a;
  both.insert(both.end(), b.begin(), b.end());
  const std::vector<uint32_t> wires = wires_of(both);
  const Program pa = on_wires(a, wires), pb = on_wires(b, wires);
  const std::size_t dim = std::size_t{1} << wires.size();
  State ua, ub;  // the unitaries, column after column
  for (std::size_t col = 0; col < dim; ++col) {
    State e(dim, 0);
    e[col] = 1;
    const State a_col = simulate(pa, e), b_col = simulate(pb, e);
    ua.insert(ua.end(), a_col.begin(), a_col.end());
    ub.insert(ub.end(), b_col.begin(), b_col.end());
  }
  std::size_t big = 0;
  for (std::size_t i = 0; i < ua.size(); ++i) {
    if (std::abs(ua[i]) > std::abs(ua[big])) big = i;
  }
  const std::complex<double> phase = ub[big] / ua[big];
  for (std::size_t i = 0; i < ua.size(); ++i) {
    if (std::abs(ub[i] - phase * ua[i]) > 1e-9) return false;
  }
  return std::abs(std::abs(phase) - 1) < 1e-9;
}

inline std::pair<GateRef, std::vector<uint32_t>> instruction(const Program& p, std::size_t position) {
  const ProgramInstr& in = p.instrs()[position];
  return {p.gate(in.gate), std::vector<uint32_t>(in.used().begin(), in.used().end())};
}

// rz(theta) as diag(1, e^{i theta}), a local gate unless registered.
inline GateRef rz(double theta) {
  return GateRef::resolve(LocalGate::create("rz", {std::to_string(theta)},
                                            ComplexMatrix(2, 2, {1, 0, 0, std::polar(1.0, theta)})));
}

}  // namespace trevalon::testing

#endif  // TREVALON_TESTS_CPP_PROGRAM_SIMULATION_H_
