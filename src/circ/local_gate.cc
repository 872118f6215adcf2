/*
 * LocalGate::create checks a matrix and stores it with its name, parameters and precomputed hash
 * in one shared immutable record. GateRef passes each accessor on to either its local gate or its
 * registry handle. resolve and adjoint swap a local gate for the registry's gate when its matrix
 * is already registered; to_registered registers it. Equality tries the cheap tests first, then
 * hashes, then compares quantised matrices.
 */
#include "circ/local_gate.h"

#include <bit>
#include <utility>

#include "utils/abort.h"

namespace trevalon {

LocalGate LocalGate::create(std::string name, std::vector<std::string> params, ComplexMatrix matrix) {
  check_gate_matrix(matrix);
  auto record = std::make_shared<Record>();
  record->data = GateData{std::move(name), std::move(params), std::move(matrix), std::nullopt};
  record->hash = trevalon::matrix_hash(record->data.matrix);
  return LocalGate(std::move(record));
}

// Matrices have 2^n rows, so the count of trailing zero bits gives n; for example, 4 rows gives 2
// qubits.
uint8_t LocalGate::nqargs() const { return static_cast<uint8_t>(std::countr_zero(matrix().nrows())); }

LocalGate LocalGate::adjoint() const {
  // Going through create checks and hashes the conjugate transpose as a new record.
  return create(name() + "\xE2\x80\xA0", params(), matrix().adjoint());  // U+2020 DAGGER
}

GateRef GateRef::resolve(LocalGate gate) {
  if (const std::optional<Gate16> found = Gate16::find(gate.matrix(), gate.matrix_hash())) return *found;
  return GateRef(std::move(gate));
}

Gate16 GateRef::registered() const {
  if (local_) abort_with("gate " + local_->display_name() + " is not registered");
  return registered_;
}

std::string GateRef::name() const { return local_ ? local_->name() : registered_.name(); }

std::vector<std::string> GateRef::params() const { return local_ ? local_->params() : registered_.params(); }

std::string GateRef::display_name() const {
  return local_ ? local_->display_name() : registered_.display_name();
}

ComplexMatrix GateRef::matrix_copy() const { return local_ ? local_->matrix() : registered_.matrix_copy(); }

uint8_t GateRef::nqargs() const { return local_ ? local_->nqargs() : registered_.nqargs(); }

uint64_t GateRef::matrix_hash() const {
  if (local_) return local_->matrix_hash();
  uint64_t h = 0;
  // The registered matrix is reached only through the callback that matrix() calls, so the hash is
  // taken inside it.
  registered_.matrix([&](const ComplexMatrix& m) { h = trevalon::matrix_hash(m); });
  return h;
}

GateRef GateRef::adjoint() const {
  if (!local_) return registered_.adjoint();
  // Resolving turns the adjoint into the registered gate when the registry already holds its
  // matrix.
  return resolve(local_->adjoint());
}

Gate16 GateRef::to_registered() const {
  if (!local_) return registered_;
  return Gate16::create(local_->name(), local_->params(), local_->matrix());
}

bool operator==(const GateRef& a, const GateRef& b) {
  // Two registered gates compare by handle; a local gate and a registered one fall through to
  // comparing matrices.
  if (!a.local_ && !b.local_) return a.registered_ == b.registered_;
  if (a.local_ && b.local_ && a.local_->same_record(*b.local_)) return true;
  // Differing hashes settle inequality before either matrix is copied.
  if (a.matrix_hash() != b.matrix_hash()) return false;
  return a.matrix_copy().quantised_eq(b.matrix_copy());
}

}  // namespace trevalon
