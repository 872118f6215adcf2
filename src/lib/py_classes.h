// The bound classes: one PyClass specialisation per native type, naming its
// Python class and kind. Each `type()` is defined in the class's bind_*.cc
// and builds the type object once, on first use.
#ifndef TREVALON_LIB_PY_CLASSES_H_
#define TREVALON_LIB_PY_CLASSES_H_

#include "circ/circuit.h"
#include "circ/gate.h"
#include "circ/instr.h"
#include "circ/instruction.h"
#include "circ/local_gate.h"
#include "circ/program.h"
#include "identity/eccprove.h"
#include "identity/idcircuit.h"
#include "identity/proof.h"
#include "io/qasm_document.h"
#include "lib/py_class.h"
#include "lib/py_convert.h"
#include "search/class_index.h"
#include "search/ecc.h"
#include "search/raw_eccs.h"
#include "state/evaluator.h"
#include "state/state_vec.h"

namespace trevalon::py {

#define TREVALON_PY_CLASS(Native, Name, Frozen)          \
  template <>                                           \
  struct PyClass<Native> {                              \
    static constexpr const char* kName = Name;          \
    static constexpr bool kFrozen = Frozen;             \
    static PyTypeObject* type();                        \
  }

TREVALON_PY_CLASS(Argument, "Argument", false);
TREVALON_PY_CLASS(Instruction, "Instruction", false);
TREVALON_PY_CLASS(GateRef, "Gate", true);
TREVALON_PY_CLASS(Instr32, "Instr", false);
TREVALON_PY_CLASS(StateVec, "StateVec", false);
TREVALON_PY_CLASS(ECC, "ECC", false);
TREVALON_PY_CLASS(ECCs, "ECCs", false);
TREVALON_PY_CLASS(RawECCs, "RawECCs", false);
TREVALON_PY_CLASS(Evaluator, "Evaluator", false);
TREVALON_PY_CLASS(Circ, "Circ", false);
TREVALON_PY_CLASS(IdentityCirc, "IdentityCirc", false);
TREVALON_PY_CLASS(IdentityProver, "IdentityProver", false);
TREVALON_PY_CLASS(Proof, "Proof", false);
TREVALON_PY_CLASS(Program, "Program", false);
TREVALON_PY_CLASS(QasmDocument, "QasmDocument", true);
TREVALON_PY_CLASS(ClassIndex, "ECCIndex", false);

// A `Gate` stands for a registered handle where one is needed (a `Circ`, a
// gate set): a local gate is registered on its way in. Handles go out as
// `Gate` objects.
template <>
struct Conv<Gate16> {
  static Gate16 from_py(PyObject* obj);
  static PyRef to_py(Gate16 gate);
};

}  // namespace trevalon::py

#endif  // TREVALON_LIB_PY_CLASSES_H_
