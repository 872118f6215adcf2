// Python class `QasmDocument`: an OpenQASM 2.0 program with its registers
// and the operations that are not gates (measure, reset, barrier, if) kept
// in place between unitary blocks (io/qasm_document.h). Immutable: every
// method returns new objects. Bad text is a QasmError (a ValueError); counts
// or relabellings that do not fit the document are ValueErrors.
#include "io/qasm_document.h"
#include "io/qasm_reader.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"

namespace trevalon::py {
namespace {

// No signature line and no Py_tp_new slot below; instances come from the two static readers.
constexpr const char* kDocumentDoc =
    "An OpenQASM 2.0 program as other tools write it: its registers, its unitary blocks\n"
    "(each a `Program` over the whole qubit range) and, between them, the measure, reset,\n"
    "barrier and if operations, in order. Made by `from_qasm` or `from_qasm_file`.";

PyObject* from_qasm(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("QasmDocument.from_qasm", {"text"}, 1);
  return guarded([&] {
    auto [text] = parse_args<std::string>(kSig, args, nargs, kwnames);
    // wrap without a type argument, so the result is always a plain QasmDocument.
    return wrap(read_qasm_document(text));
  });
}

PyObject* from_qasm_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("QasmDocument.from_qasm_file", {"filepath"}, 1);
  return guarded([&] {
    auto [path] = parse_args<std::string>(kSig, args, nargs, kwnames);
    return wrap(load_qasm_document(path));
  });
}

PyObject* with_blocks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Both arguments are required, hence the count of 2.
  static constexpr Params kSig = params("QasmDocument.with_blocks", {"blocks", "relabellings"}, 2);
  return guarded([&] {
    auto [blocks, relabellings] =
        parse_args<std::vector<Program>, std::vector<std::vector<uint32_t>>>(kSig, args, nargs, kwnames);
    Shared<QasmDocument> me(self);
    // The checks that the counts, widths and relabellings fit the document happen in
    // with_rewritten_blocks; the source document is left as it was.
    return wrap(with_rewritten_blocks(*me, blocks, relabellings));
  });
}

PyObject* unplaced(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("QasmDocument.unplaced_blocks", {"relabellings"}, 1);
  return guarded([&] {
    auto [relabellings] = parse_args<std::vector<std::vector<uint32_t>>>(kSig, args, nargs, kwnames);
    Shared<QasmDocument> me(self);
    return to_py(unplaced_blocks(*me, relabellings));
  });
}

// The switch covers the four kinds; the trailing return only serves a value outside them.
const char* kind_name(QasmOpKind kind) {
  switch (kind) {
    case QasmOpKind::kMeasure:
      return "measure";
    case QasmOpKind::kReset:
      return "reset";
    case QasmOpKind::kBarrier:
      return "barrier";
    case QasmOpKind::kIf:
      return "if";
  }
  return "";
}

constexpr char kToQasmName[] = "QasmDocument.to_qasm";
constexpr char kOpsName[] = "QasmDocument.ops";
PyRef to_qasm(const QasmDocument& d) { return to_py(write_qasm_document(d)); }
PyRef ops(const QasmDocument& d) {
  // The classical registers in declaration order; `op.creg` indexes this list.
  const std::vector<const QasmRegister*> cregs = d.cregs();
  std::vector<PyRef> out;
  for (const QasmOp& op : d.ops) {
    // Only a measure has a classical bit; every other kind gets an empty list.
    const std::vector<uint32_t> clbits =
        op.kind == QasmOpKind::kMeasure ? std::vector<uint32_t>{op.clbit} : std::vector<uint32_t>{};
    PyRef condition = py_none();
    PyRef gate = py_none();
    // An `if` stores its gate as a one-instruction Program, and the Gate of that first instruction
    // is what is reported. Example: `if(c==3) x q[0];` gives ('if', [0], [], ('c', 3), x).
    if (op.kind == QasmOpKind::kIf) {
      condition = to_py(std::make_pair(cregs[op.creg]->name, op.value));
      gate = to_py(op.gate.gate(op.gate.instrs()[0].gate));
    }
    // Tuple order is (kind, qubits, clbits, condition, gate); condition and gate stay None except
    // for `if`.
    out.push_back(to_py(std::make_tuple(std::string(kind_name(op.kind)), op.qubits, clbits, condition, gate)));
  }
  return to_py(out);
}
PyRef get_blocks(const QasmDocument& d) { return to_py(d.blocks); }
PyRef get_registers(const QasmDocument& d) {
  std::vector<PyRef> out;
  for (const QasmRegister& r : d.registers) {
    // Each declaration becomes ('qreg' or 'creg', name, size), in declaration order.
    out.push_back(to_py(std::make_tuple(std::string(r.kind == QasmRegisterKind::kQuantum ? "qreg" : "creg"), r.name,
                                        r.size)));
  }
  return to_py(out);
}
// None when the text had no relabelling comment, which keeps it distinct from an identity list.
PyRef get_relabelling(const QasmDocument& d) { return d.relabelling ? to_py(*d.relabelling) : py_none(); }
PyRef get_nqubits(const QasmDocument& d) { return to_py(d.nqubits()); }
PyRef get_nclbits(const QasmDocument& d) { return to_py(d.nclbits()); }

// Counts without pluralising, e.g. "QasmDocument(2 qubits, 1 bits, 2 blocks, 1 operations)".
std::string document_repr(const QasmDocument& d) {
  return "QasmDocument(" + std::to_string(d.nqubits()) + " qubits, " + std::to_string(d.nclbits()) + " bits, " +
         std::to_string(d.blocks.size()) + " blocks, " + std::to_string(d.ops.size()) + " operations)";
}

// The readers are static methods; the rest act on an existing document and return new objects.
PyMethodDef kDocumentMethods[] = {
    static_method("from_qasm", from_qasm,
                  "from_qasm(text)\n--\n\n"
                  "Reads an OpenQASM 2.0 program, keeping measure, reset, barrier and if in place.\n"
                  "Raises QasmError (a ValueError) naming the line, the column and the statement\n"
                  "of anything it cannot read."),
    static_method("from_qasm_file", from_qasm_file,
                  "from_qasm_file(filepath)\n--\n\n"
                  "Reads an OpenQASM 2.0 file as `from_qasm` does; OSError when it cannot be opened."),
    method("to_qasm", nullary_method<QasmDocument, kToQasmName, to_qasm>,
           "to_qasm($self)\n--\n\n"
           "The document as OpenQASM 2.0 text, with its own register names; `from_qasm` reads\n"
           "it back to an equal document. The relabelling comment is not written. Raises\n"
           "ValueError for a gate without an OpenQASM spelling."),
    method("ops", nullary_method<QasmDocument, kOpsName, ops>,
           "ops($self)\n--\n\n"
           "The kept operations in order, each (kind, qubits, clbits, condition, gate): kind\n"
           "'measure', 'reset', 'barrier' or 'if'; clbits the measured bit; condition\n"
           "(register name, value) and gate (a Gate on `qubits`) for 'if', else None.\n"
           "Operation k comes after blocks[k]."),
    method("with_blocks", with_blocks,
           "with_blocks($self, blocks, relabellings)\n--\n\n"
           "The document with each block replaced by its rewrite: blocks[b] on the input's\n"
           "own qubit order, ending with wire k carrying qubit relabellings[b][k] (as\n"
           "`optimize` returns them). Later blocks and operations are renamed onto the wires\n"
           "that carry their qubits; `relabelling` becomes the composed one (None when the\n"
           "identity). Raises ValueError for counts, widths or relabellings that do not fit."),
    method("unplaced_blocks", unplaced,
           "unplaced_blocks($self, relabellings)\n--\n\n"
           "The inverse of `with_blocks`: this document's blocks on the qubit order they\n"
           "were rewritten in, given the blocks' relabellings."),
    kMethodsEnd,
};

// All five attributes are getters only.
PyGetSetDef kDocumentGetSet[] = {
    {"blocks", getter<QasmDocument, get_blocks>, nullptr, "The unitary blocks: one more than the operations.",
     nullptr},
    {"registers", getter<QasmDocument, get_registers>, nullptr,
     "The declarations in order, each ('qreg' or 'creg', name, size).", nullptr},
    {"relabelling", getter<QasmDocument, get_relabelling>, nullptr,
     "What a '// trevalon relabelling' comment states, or None.", nullptr},
    {"nqubits", getter<QasmDocument, get_nqubits>, nullptr, nullptr, nullptr},
    {"nclbits", getter<QasmDocument, get_nclbits>, nullptr, nullptr, nullptr},
    kGetSetEnd,
};

}  // namespace

PyTypeObject* PyClass<QasmDocument>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // Equality is by value, and hash() raises TypeError because the hash slot is
    // PyObject_HashNotImplemented.
    type = make_type<QasmDocument>("QasmDocument", {
        slot(Py_tp_doc, kDocumentDoc),
        slot(Py_tp_repr, text_slot<QasmDocument, document_repr>),
        slot(Py_tp_richcompare, eq_richcompare<QasmDocument>),
        slot(Py_tp_hash, PyObject_HashNotImplemented),
        slot(Py_tp_methods, kDocumentMethods),
        slot(Py_tp_getset, kDocumentGetSet),
    });
  }
  return type;
}

}  // namespace trevalon::py
