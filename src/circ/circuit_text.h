// The reader of the circuit text form that `Circ::to_text` writes,
// "Circuit { cx(0, 1) t(0) (1 0) }", and of the bare form people type,
// "cx(0, 1) t(0) (1 0)": instructions in their display form (gate display
// name, then the qubits in parentheses), optionally followed by the trailing
// permutation as a parenthesised list of qubit indices. Without one, the
// identity permutation over the qubits used is taken (one qubit when none is
// used). Spaces between instructions are optional. A symbolic gate's display
// form ("rz(θ0)", circ/symbolic_gate.h) names that gate in any process.
//
// Thread safety: reads the gate registry under its lock (and registers a
// symbolic gate named for the first time); any thread.
#ifndef TREVALON_CIRC_CIRCUIT_TEXT_H_
#define TREVALON_CIRC_CIRCUIT_TEXT_H_

#include <stdexcept>
#include <string_view>

#include "circ/circuit.h"

namespace trevalon {

// Malformed circuit text. The message says what was expected and names the
// position (1-based, in characters) and the text.
class CircTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The circuit `text` describes; parse_circ(c.to_text()) == c for every
// circuit. Throws CircTextError for malformed text, an unknown gate, a wrong
// qubit count, repeated or out-of-range qubits, or a permutation that is not
// one of the circuit's width.
Circ parse_circ(std::string_view text);

}  // namespace trevalon

#endif  // TREVALON_CIRC_CIRCUIT_TEXT_H_
