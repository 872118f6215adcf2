// The optimiser-ready Quartz form of classes with symbolic gates: the form
// Quartz's generator writes for sets with symbolic angles.
//
// Such a document starts with `[]` instead of `[[0],[0]]`. Each circuit
// entry is [[w, m, t, g, [hash], [re, im]], [gates]]:
//   w     the member's width, as in the form without symbols;
//   m     input parameters: 1 + the highest symbol any circuit of the member
//         uses (0 without symbols), one count for the whole member so that
//         P0 … P(m-1) are θ0 … θ(m-1) in all its circuits;
//   t     m + the circuit's parameter gates (its parameters P0 … P(t-1));
//   g     the circuit's gates, parameter gates included;
//   hash  the class's index in the collection, lowercase hex (Quartz writes
//         its own fingerprint hash here, which it only reads as a label);
//   re,im the amplitude <0…0| C |+…+> of the circuit at the generic point
//         that symbolic gates are registered at, w qubits.
// A parameter gate ["add", ["Pk"], ["Pa", "Pb"]] or ["neg", ["Pk"], ["Pa"]]
// defines Pk = Pa + Pb or -Pa; a circuit lists its parameter gates first,
// in order of first use, k counting from m, one per distinct angle sum or
// partial sum (θ0-θ1+θ2 is built as ((P0 + -P1) + P2)). A rotation takes
// its parameter after its qubits: ["rz", ["Q0"], ["Q0", "P2"]].
//
// Thread safety: reads only; any thread.
#ifndef TREVALON_IO_QUARTZ_SYMBOLIC_H_
#define TREVALON_IO_QUARTZ_SYMBOLIC_H_

#include <cstddef>
#include <string>
#include <vector>

#include "circ/instr.h"
#include "search/ecc.h"

namespace trevalon {

// True when a class of two or more circuits of `eccs` holds a symbolic gate,
// so that the optimiser-ready export writes the symbolic form.
bool has_symbolic_classes(const ECCs& eccs);

// Appends the array of circuit entries of one member (circuits of class
// `class_index`, all declared at `width` qubits) to `out`. Every gate must
// have passed the export's Quartz name check.
void symbolic_member_to_json(const std::vector<std::vector<Instr32>>& member, unsigned width,
                             std::size_t class_index, std::string& out);

}  // namespace trevalon

#endif  // TREVALON_IO_QUARTZ_SYMBOLIC_H_
