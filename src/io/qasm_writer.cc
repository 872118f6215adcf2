/*
 * Writes a Program as OpenQASM 2.0 text. write_qasm emits the header and a single register q sized
 * to the program, then append_qasm_instrs writes one line per instruction from the gate's
 * qasm_spelling and a caller-supplied function that renders each qubit. save_qasm puts that text
 * in place of the file through replace_file_with_text, reporting OS failures as RecordError
 * kCreateFile.
 */
#include "io/qasm_writer.h"

#include <map>
#include <optional>
#include <utility>

#include "io/file_replace.h"
#include "io/qasm_gates.h"
#include "io/record_error.h"

namespace trevalon {

void append_qasm_instrs(const Program& program, const QasmQubitText& qubit_text, std::string_view prefix,
                        std::string& out) {
  // Per gate, looked up once: by (local, handle or index).
  std::map<std::pair<bool, uint32_t>, std::string> spelling;
  // Local gates are keyed by index and registered ones by id, with the bool keeping these two
  // numberings apart.
  const auto key = [](ProgramGate g) {
    return std::pair<bool, uint32_t>(g.is_local(), g.is_local() ? g.local_index() : g.registered().id());
  };
  // Every distinct gate's spelling is resolved before anything is appended, so a gate without a
  // spelling throws with out still unchanged.
  for (const ProgramInstr& in : program.instrs()) {
    if (spelling.count(key(in.gate)) != 0) continue;
    const GateRef gate = program.gate(in.gate);
    const std::optional<std::string> s = qasm_spelling(gate);
    if (!s) {
      throw QasmError("gate '" + gate.display_name() +
                      "' has no OpenQASM 2.0 spelling: name it with an OpenQASM identifier or use a "
                      "standard-library gate");
    }
    spelling.emplace(key(in.gate), *s);
  }
  for (const ProgramInstr& in : program.instrs()) {
    out += prefix;
    // The first pass stored a key for every instruction's gate, so this lookup always finds an
    // entry.
    out += spelling[key(in.gate)];
    for (uint8_t k = 0; k < in.nqubits; ++k) {
      out += k == 0 ? " " : ",";
      qubit_text(in.qubits[k], out);
    }
    out += ";\n";
  }
}

std::string write_qasm(const Program& program) {
  std::string out = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";
  // A program without qubits gets no qreg line, only the two header lines.
  if (program.nqubits() > 0) out += "qreg q[" + std::to_string(program.nqubits()) + "];\n";
  append_qasm_instrs(program, [](uint32_t q, std::string& to) { to += "q[" + std::to_string(q) + "]"; }, "", out);
  return out;
}

void save_qasm(const Program& program, const std::string& path) {
  const std::string text = write_qasm(program);
  auto write_error = [](int err) {
    return RecordError(RecordError::Kind::kCreateFile, "Failed to create file: " + os_error_text(err));
  };
  replace_file_with_text(path, text, write_error);
}

}  // namespace trevalon
