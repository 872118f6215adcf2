// The OpenQASM 2.0 writer: a `Program` as a program text that the reader
// of io/qasm_reader.h reads back to an equal program and that readers of
// the standard library (qelib1.inc) accept.
//
// Form: "OPENQASM 2.0;", `include "qelib1.inc";`, one register `qreg
// q[n];` (left out for a program without qubits), then one line per
// instruction, "cx q[0],q[1];". Gates are spelled by io/qasm_gates.h's
// `qasm_spelling`: standard names, phase gates as p(θ)/cp(θ), gates
// registered at run time by their name (which only this reader, in a
// process that registered them, understands).
//
// Thread safety: reads the registry; any thread.
#ifndef TREVALON_IO_QASM_WRITER_H_
#define TREVALON_IO_QASM_WRITER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "circ/program.h"
#include "io/qasm_error.h"

namespace trevalon {

// The text of `program`. Throws QasmError naming the first gate that has
// no OpenQASM spelling (a gate defined by a matrix under a name that is not
// an OpenQASM identifier, such as "u†").
std::string write_qasm(const Program& program);

// Appends to `out` one line per instruction of `program`, each after
// `prefix`, every qubit k written by `qubit_text(k, out)`. Throws QasmError
// as `write_qasm` does (having appended nothing to rely on).
using QasmQubitText = std::function<void(uint32_t qubit, std::string& out)>;
void append_qasm_instrs(const Program& program, const QasmQubitText& qubit_text, std::string_view prefix,
                        std::string& out);

// Writes `write_qasm(program)` to `path`, replacing it atomically
// (io/file_replace.h); nothing is touched when the text cannot be made.
// Throws RecordError kCreateFile ("Failed to create file: ...") when the
// file cannot be written, QasmError as above.
void save_qasm(const Program& program, const std::string& path);

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_WRITER_H_
