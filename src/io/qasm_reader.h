// The OpenQASM 2.0 reader: a program text into a `Program`.
//
// Accepted: the "OPENQASM 2.0;" header; `include "qelib1.inc";`; `qreg`
// declarations (all registers flattened into one qubit range in
// declaration order) and `creg` declarations (ignored, as no statement may
// use them); applications of the standard-library gates of io/qasm_gates.h,
// of `ccx` (written out as the 15-gate Clifford+T circuit with 7 T gates),
// of gates defined in the file by `gate` (inlined, with their parameters
// bound), and of gates registered at run time (found by display form, so a
// Python `Gate("g", [], M)` is used as `g q[0];`); register arguments
// broadcast over the register as in the language; `barrier` (ignored);
// `//` comments. Parameters are expressions over numbers, pi, the gate's
// own parameters, + - * / ^ and sin cos tan exp ln sqrt.
//
// Refused, each with a QasmError "line L, column C: <what>: <statement>":
// measure, reset, if, opaque, gates of three or more qubits other than ccx,
// unknown gates and registers, indices out of range, repeated qubits in one
// gate, wrong argument or parameter counts, malformed text.
//
// Thread safety: may register gates (registry lock); any thread.
#ifndef TREVALON_IO_QASM_READER_H_
#define TREVALON_IO_QASM_READER_H_

#include <string>
#include <string_view>

#include "circ/program.h"
#include "io/qasm_error.h"

namespace trevalon {

// The program `text` describes. Throws QasmError.
Program read_qasm(std::string_view text);

// `read_qasm` of the file's contents. Throws RecordError kOpenFile ("Failed
// to open file: ...") when it cannot be read, QasmError for its contents.
Program load_qasm(const std::string& path);

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_READER_H_
