// The OpenQASM 2.0 reader: a program text into a `Program`.
//
// Accepted: the "OPENQASM 2.0;" header (after a UTF-8 byte-order mark, which
// is skipped); `include "qelib1.inc";`; `qreg` declarations (all registers
// flattened into one qubit range in declaration order) and `creg`
// declarations (ignored here, as no statement of a program uses them);
// applications of the standard-library gates of io/qasm_gates.h, of `ccx`
// (written out as the 15-gate Clifford+T circuit with 7 T gates) and
// `cswap` (that ccx between two cx), of gates defined in the file by
// `gate` (inlined, with their parameters bound), and of gates registered at
// run time (found by display form, so a Python `Gate("g", [], M)` is used
// as `g q[0];`);
// register arguments broadcast over the register as in the language;
// `barrier` (checked like any arguments, then ignored, except by the
// document reader below); `//` comments. Parameters are expressions over
// numbers, pi, the gate's own parameters, + - * / ^ and sin cos tan exp ln
// sqrt.
//
// A gate body may call only gates known before it: the standard library,
// ccx, earlier `gate` definitions and gates registered at run time; so
// definitions never recurse. A gate parameter may not be named pi or after
// a function, nor twice.
//
// Refused, each with a QasmError "line L, column C: <what>: <statement>":
// measure, reset, if (all three read by the document reader), opaque,
// gates of three or more qubits other than ccx and cswap, unknown gates and
// registers, indices out of range, repeated qubits in one gate, wrong
// argument or parameter counts, malformed text. Texts quoted in
// messages are valid UTF-8 whatever the input (io/qasm_text.h).
//
// Bounds, so that any input is read in time linear in its size and in
// bounded memory: the input is streamed (only the current statement or gate
// definition is kept) and refused beyond 1 GiB; a program has at most 2^24
// instructions and its gate definitions take at most 2^26 steps to expand
// (every inlined call, argument and expression step counts); definitions
// nest at most 64 deep.
//
// Thread safety: may register gates (registry lock); any thread.
#ifndef TREVALON_IO_QASM_READER_H_
#define TREVALON_IO_QASM_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circ/program.h"
#include "io/qasm_document.h"
#include "io/qasm_error.h"

namespace trevalon {

// The program `text` describes. Throws QasmError.
Program read_qasm(std::string_view text);

// `read_qasm` of the file's contents, read as a stream. Throws RecordError
// kOpenFile ("Failed to open file: ...") when it cannot be read, QasmError
// (naming the file in `path()`) for its contents.
Program load_qasm(const std::string& path);

// A program with the relabelling its file states: files written by the
// command line's `optimize` may carry the comment line
//   // trevalon relabelling (wire k carries input qubit r[k]): 0 2 1
// which says that wire k of the program holds the input's qubit r[k].
struct QasmProgram {
  Program program;
  std::optional<std::vector<uint32_t>> relabelling;
};

// `read_qasm` and `load_qasm` that also read the relabelling comment. A
// malformed one, one that is not a permutation of the program's qubits, or
// a second one is a QasmError naming its line.
QasmProgram read_qasm_relabelled(std::string_view text);
QasmProgram load_qasm_relabelled(const std::string& path);

// The document `text` describes (io/qasm_document.h): as `read_qasm_relabelled`
// reads, and measure, reset, barrier and `if(c==N) <gate>;` kept in place
// with the register declarations. A measure takes a qubit and a bit or two
// registers of one size (broadcast), reset a qubit or a register; an `if`
// names a declared classical register and a value below 2^size, and
// conditions one gate application. Their failures are QasmErrors as above;
// a document has at most 2^20 such operations, and their qubits count
// towards the instruction bound.
QasmDocument read_qasm_document(std::string_view text);
QasmDocument load_qasm_document(const std::string& path);

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_READER_H_
