/*
 * Keeps the process-wide gate registry: a lazily built list of gate records, seeded with the
 * built-in gates and indexed by matrix hash, display form and bare name. Registration validates
 * the matrix, then, under the exclusive lock, appends only when no equal matrix is registered.
 * Reads take the shared lock and pass the record to a callback that copies out what the caller
 * needs. An adjoint is registered as the conjugate transpose, and its id is cached in the original
 * record.
 */
#include "circ/gate.h"

#include <bit>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "circ/builtin_gates.h"
#include "scalar/qreal.h"
#include "utils/abort.h"
#include "utils/fmt_join.h"
#include "utils/siphash.h"
#include "utils/spin_rw_lock.h"

namespace trevalon {
namespace {

// A deque keeps records in place as the registry grows; every access still
// goes through the lock, which also orders the size read. The two indexes
// make registration and lookup by display form constant time: by_hash maps
// a matrix hash to every id with it (in id order), by_display a display
// form to its lowest id, by_name a bare name to its lowest id. Records are
// only appended and their names never change, so the indexes only grow.
struct Registry {
  SpinRwLock lock;
  std::deque<GateData> records;
  std::unordered_multimap<uint64_t, uint16_t> by_hash;
  std::unordered_map<std::string, uint16_t> by_display;
  std::unordered_map<std::string, uint16_t> by_name;

  // The id is the size before the push. try_emplace keeps an earlier entry, so a repeated display
  // form or name stays on its lowest id, while by_hash keeps every id.
  void append_locked(GateData record, uint64_t hash) {
    const auto id = static_cast<uint16_t>(records.size());
    by_hash.emplace(hash, id);
    by_display.try_emplace(record.display_name(), id);
    by_name.try_emplace(record.name, id);
    records.push_back(std::move(record));
  }
};

Registry& instruction_set() {
  // The static initialiser runs once even under concurrent first calls, and other threads cannot
  // reach r until it returns, so no lock is taken.
  static Registry* reg = [] {
    auto* r = new Registry;  // lives until the process ends
    for (GateData& g : builtin_gate_records()) {
      const uint64_t hash = g.hash_value();
      r->append_locked(std::move(g), hash);
    }
    return r;
  }();
  return *reg;
}

// Releases the shared lock on every exit, including an abort from record_locked.
class SharedGuard {
 public:
  explicit SharedGuard(SpinRwLock& l) : l_(l) { l_.lock_shared(); }
  ~SharedGuard() { l_.unlock_shared(); }
  SharedGuard(const SharedGuard&) = delete;
  SharedGuard& operator=(const SharedGuard&) = delete;

 private:
  SpinRwLock& l_;
};

// The hash finds the candidates; the entry comparison rules out the
// (astronomically unlikely) collision of two different matrices. The lowest
// matching id wins, as it would in a scan of the records.
std::optional<uint16_t> find_locked(const Registry& reg, const ComplexMatrix& matrix, uint64_t hash) {
  std::optional<uint16_t> found;
  // Bucket order is unspecified, so the lowest matching id is kept explicitly: matching ids met as
  // 9 then 3 give 3, and met as 3 then 9, the 9 is never compared.
  const auto [first, last] = reg.by_hash.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if ((!found || it->second < *found) && reg.records[it->second].matrix.quantised_eq(matrix)) {
      found = it->second;
    }
  }
  return found;
}

const GateData& record_locked(const Registry& reg, uint16_t id) {
  check_index(id, reg.records.size());
  return reg.records[id];
}

}  // namespace

uint64_t GateData::hash_value() const { return matrix_hash(matrix); }

uint64_t matrix_hash(const ComplexMatrix& matrix) {
  // The shape goes in first, so equal entries in different shapes hash differently; entries are
  // fed column by column.
  SipHasher13 h;
  h.write_u32(matrix.nrows());
  h.write_u32(matrix.ncols());
  for (uint32_t c = 0; c < matrix.ncols(); ++c) {
    for (uint32_t r = 0; r < matrix.nrows(); ++r) {
      qreal::hash_into(h, matrix(r, c).real());
      qreal::hash_into(h, matrix(r, c).imag());
    }
  }
  return h.finish();
}

std::string GateData::display_name() const {
  std::string out = name;
  fjoin_opt_braces(out, params, ", ", "(", ")");
  return out;
}

void check_gate_matrix_shape(uint64_t rows, uint64_t cols) {
  // The checks run in this order, so a 3x3 matrix reports the power-of-two message, not the square
  // one; 256 rows (8 qubits) pass, and 512 abort.
  if (rows == 0 || !std::has_single_bit(rows)) {
    abort_with("Matrix must have a number of rows that is a power of two");
  }
  if (cols != rows) abort_with("Matrix must be squared");
  if (rows > 256) abort_with("Matrix must act on at most 8 qubits");
}

void check_gate_matrix(const ComplexMatrix& matrix) {
  check_gate_matrix_shape(matrix.nrows(), matrix.ncols());
  // Every class, identity and proof rests on unitarity: refuse anything
  // else here rather than let it surface as a confused search later.
  if (!matrix.all_finite()) abort_with("Matrix entries must be finite (no NaN or infinity)");
  if (!matrix.is_unitary()) {
    abort_with("Matrix must be unitary: its conjugate transpose times it must be the identity within 2^-24");
  }
}

Gate16 Gate16::create(std::string name, std::vector<std::string> params, ComplexMatrix matrix) {
  check_gate_matrix(matrix);
  GateData record{std::move(name), std::move(params), std::move(matrix), std::nullopt};
  const uint64_t hash = record.hash_value();

  Registry& reg = instruction_set();
  std::lock_guard guard(reg.lock);
  // Lookup and append share one exclusive lock, so two threads registering the same matrix get the
  // same id.
  if (const std::optional<uint16_t> found = find_locked(reg, record.matrix, hash)) return Gate16(*found);
  // More than 65535 records means ids 0..65535 are all taken, and the next id would not fit in 16
  // bits.
  if (reg.records.size() > UINT16_MAX) abort_with("Gate registry is full: at most 65536 gates");
  reg.append_locked(std::move(record), hash);
  return Gate16(static_cast<uint16_t>(reg.records.size() - 1));
}

std::optional<Gate16> Gate16::find(const ComplexMatrix& matrix, uint64_t hash) {
  Registry& reg = instruction_set();
  SharedGuard guard(reg.lock);
  const std::optional<uint16_t> found = find_locked(reg, matrix, hash);
  if (!found) return std::nullopt;
  return Gate16(*found);
}

std::optional<Gate16> Gate16::from_name(std::string_view text) {
  Registry& reg = instruction_set();
  SharedGuard guard(reg.lock);
  const auto it = reg.by_display.find(std::string(text));
  if (it == reg.by_display.end()) return std::nullopt;
  return Gate16(it->second);
}

bool Gate16::has_name(std::string_view name) {
  Registry& reg = instruction_set();
  SharedGuard guard(reg.lock);
  return reg.by_name.count(std::string(name)) != 0;
}

Gate16 Gate16::from_serialized(std::string_view text) {
  if (auto g = from_name(text)) return *g;
  abort_with("Failed to deserialize Gate16 from " + std::string(text));
}

std::size_t Gate16::registry_size() {
  Registry& reg = instruction_set();
  SharedGuard guard(reg.lock);
  return reg.records.size();
}

// The callback runs under the shared lock; the accessors below copy into caller-owned objects, so
// nothing refers into a record after the lock is released.
void Gate16::with_record(uint16_t id, void* ctx, RecordFn fn) {
  Registry& reg = instruction_set();
  SharedGuard guard(reg.lock);
  fn(ctx, record_locked(reg, id));
}

std::string Gate16::name() const {
  std::string out;
  with_record(id_, &out, [](void* c, const GateData& g) { *static_cast<std::string*>(c) = g.name; });
  return out;
}

std::vector<std::string> Gate16::params() const {
  std::vector<std::string> out;
  with_record(id_, &out, [](void* c, const GateData& g) {
    *static_cast<std::vector<std::string>*>(c) = g.params;
  });
  return out;
}

std::string Gate16::display_name() const {
  std::string out;
  with_record(id_, &out, [](void* c, const GateData& g) { *static_cast<std::string*>(c) = g.display_name(); });
  return out;
}

std::string Gate16::debug_text() const {
  return "Gate(" + std::to_string(id_) + " -> " + display_name() + ")";
}

ComplexMatrix Gate16::matrix_copy() const {
  ComplexMatrix out;
  matrix([&](const ComplexMatrix& m) { out = m; });
  return out;
}

uint8_t Gate16::nqargs() const {
  uint8_t n = 0;
  // Rows are a power of two, so the trailing-zero count is the qubit count: 4 rows give 2, and 256
  // give 8.
  matrix([&](const ComplexMatrix& m) { n = static_cast<uint8_t>(std::countr_zero(m.nrows())); });
  return n;
}

Gate16 Gate16::adjoint() const {
  // The cache is read and written under separate locks, so two threads may both miss it; create
  // then returns the same id for the equal matrix, so both store the same value.
  std::optional<uint16_t> cached;
  with_record(id_, &cached, [](void* c, const GateData& g) {
    *static_cast<std::optional<uint16_t>*>(c) = g.adjoint;
  });
  if (cached) return Gate16(*cached);

  struct Parts {
    std::string name;
    std::vector<std::string> params;
    ComplexMatrix matrix;
  } parts;
  with_record(id_, &parts, [](void* c, const GateData& g) {
    auto* p = static_cast<Parts*>(c);
    p->name = g.name + "\xE2\x80\xA0";  // U+2020 DAGGER
    p->params = g.params;
    p->matrix = g.matrix.adjoint();
  });
  // If the conjugate transpose is already registered, create returns that id and the daggered name
  // is dropped.
  const Gate16 adj = create(std::move(parts.name), std::move(parts.params), std::move(parts.matrix));

  Registry& reg = instruction_set();
  std::lock_guard guard(reg.lock);
  // with_record already range-checked id_, and records only grow, so direct indexing stays in
  // bounds.
  reg.records[id_].adjoint = adj.id();
  return adj;
}

void append_text(std::string& out, Gate16 g) { out += g.display_name(); }

namespace gates {
namespace {
Gate16 builtin(std::string_view name) {
  auto g = Gate16::from_name(name);
  if (!g) abort_with("built-in gate missing: " + std::string(name));
  return *g;
}
}  // namespace

// The function-local static resolves the name on the first call only; later calls return the
// stored handle.
#define TREVALON_BUILTIN(fn, text)      \
  Gate16 fn() {                         \
    static const Gate16 g = builtin(text); \
    return g;                           \
  }
TREVALON_BUILTIN(H, "h")
TREVALON_BUILTIN(S, "s")
TREVALON_BUILTIN(T, "t")
TREVALON_BUILTIN(X, "x")
TREVALON_BUILTIN(Z, "z")
TREVALON_BUILTIN(CX, "cx")
TREVALON_BUILTIN(SDG, "sdg")
TREVALON_BUILTIN(TDG, "tdg")
TREVALON_BUILTIN(SWAP, "swap")
#undef TREVALON_BUILTIN

}  // namespace gates
}  // namespace trevalon
