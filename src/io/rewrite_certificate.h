// The rewrite certificate: the steps an optimisation took, as a JSON
// document a second program can replay and check without the classes.
//
//   {"format": "trevalon rewrite certificate", "version": 1,
//    "qubits": N,
//    "steps": [{"positions": [p, ...],            // before the step
//               "piece": [["cx", [0, 1]], ...],    // gate display name, program qubits
//               "class": C,
//               "replacement": [["h", [1]], ...],
//               "moves": [[a, b], ...]}, ...],     // wire a's content goes to wire b
//    "relabelling": [r0, ..., r(N-1)]}             // wire k of the result holds input qubit r_k
//
// Each step is applied by the rule of optimize/rewrite.h. A run whose
// whole-circuit passes changed the program, or that ends with swaps
// restoring the qubit order, writes version 2, whose steps may also be
// merges of rotations on one parity (optimize/phase_folding.h),
// cancellations, shortened runs, blocks of two qubits rewritten whole and
// those swaps:
//
//   {"kind": "merge", "groups": [{"rotations": [p, ...],          // before the step
//                                 "replacement": [["s", [q]], ...]}, ...]}
//   {"kind": "cancel", "pairs": [{"first": p, "second": p2,        // optimize/gate_cancellation.h
//                                "replacement": [["s", [q]], ...]}, ...]}
//   {"kind": "runs", "runs": [{"positions": [p, ...],             // optimize/single_qubit_runs.h
//                              "replacement": [["h", [q]], ...]}, ...]}
//   {"kind": "blocks", "blocks": [{"positions": [p, ...],         // optimize/two_qubit_blocks.h
//                                  "replacement": [["cx", [q, q2]], ...]}, ...]}
//   {"kind": "swaps", "swaps": [{"wires": [a, b],                 // optimize/order_swaps.h
//                                "replacement": [["cx", [a, b]], ...]}, ...]}
//
// The swaps step, when there is one, is the last: its replacements are
// appended to the program in order, and the relabelling after it, which the
// document states, is the identity.
//
// A run with piece steps only writes version 1, as it always has.
//
// Thread safety: reads the gate registry; any thread.
#ifndef TREVALON_IO_REWRITE_CERTIFICATE_H_
#define TREVALON_IO_REWRITE_CERTIFICATE_H_

#include <string>

#include "optimize/optimizer.h"

namespace trevalon {

// The certificate of `result` for an input of `nqubits` qubits, indented JSON text.
std::string rewrite_certificate_json(const OptimizeResult& result, uint32_t nqubits);

}  // namespace trevalon

#endif  // TREVALON_IO_REWRITE_CERTIFICATE_H_
