// Gates outside the registry, and gates by value.
//
// The registry (circ/gate.h) lives as long as the process and holds at most
// 65,536 gates, so it keeps only the gates that gate sets, classes,
// identities and records name. A rotation at whatever angle a circuit
// happens to use is not registered: it is a `LocalGate`, an immutable record
// shared by the values that use it and freed with the last of them, so
// reading any number of circuits never fills the registry.
//
// `GateRef` is either kind. Two gates are equal when their matrices are
// equal at quantised precision, the registry's own identity, so a local gate
// equals the registered gate of its matrix should one be registered later.
//
// Thread safety: both are immutable values; any number of threads may read
// and copy them at once.
#ifndef TREVALON_CIRC_LOCAL_GATE_H_
#define TREVALON_CIRC_LOCAL_GATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "circ/complex_matrix.h"
#include "circ/gate.h"

namespace trevalon {

class LocalGate {
 public:
  // Checks `matrix` as registration does (aborting with its messages) and
  // keeps it with its name and parameter texts. Never registers.
  static LocalGate create(std::string name, std::vector<std::string> params, ComplexMatrix matrix);

  const std::string& name() const { return record_->data.name; }
  const std::vector<std::string>& params() const { return record_->data.params; }
  const ComplexMatrix& matrix() const { return record_->data.matrix; }
  // `matrix_hash(matrix())`, computed once.
  uint64_t matrix_hash() const { return record_->hash; }
  std::string display_name() const { return record_->data.display_name(); }
  uint8_t nqargs() const;
  // The conjugate transpose, named with a trailing dagger as the registry's
  // adjoints are.
  LocalGate adjoint() const;
  // The same record (no comparison of matrices needed).
  bool same_record(const LocalGate& other) const { return record_ == other.record_; }

 private:
  struct Record {
    GateData data;
    uint64_t hash = 0;
  };
  explicit LocalGate(std::shared_ptr<const Record> record) : record_(std::move(record)) {}
  std::shared_ptr<const Record> record_;
};

class GateRef {
 public:
  // Registered gates convert implicitly: every gate of the registry is a
  // gate by value.
  GateRef(Gate16 gate) : registered_(gate) {}  // NOLINT(google-explicit-constructor)
  // `gate` itself, even when the registry holds its matrix.
  explicit GateRef(LocalGate gate) : local_(std::move(gate)) {}
  // The registered gate of `gate`'s matrix when there is one (looked up,
  // never registered), else `gate` itself.
  static GateRef resolve(LocalGate gate);

  bool is_registered() const { return !local_; }
  // The handle of a registered gate; aborts for a local one.
  Gate16 registered() const;
  // The local gate, or null for a registered one. Valid while this value is.
  const LocalGate* local() const { return local_ ? &*local_ : nullptr; }

  std::string name() const;
  std::vector<std::string> params() const;
  std::string display_name() const;
  ComplexMatrix matrix_copy() const;
  uint8_t nqargs() const;
  uint64_t matrix_hash() const;
  GateRef adjoint() const;
  // The registered gate of this matrix, registering a local gate's record
  // now when the registry has none: for callers that need a handle (a
  // `Circ`, a gate set). May abort with "Gate registry is full".
  Gate16 to_registered() const;

  friend bool operator==(const GateRef& a, const GateRef& b);

 private:
  Gate16 registered_;
  std::optional<LocalGate> local_;
};

}  // namespace trevalon

#endif  // TREVALON_CIRC_LOCAL_GATE_H_
