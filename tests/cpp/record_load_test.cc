// Strict record loads: a damaged file is refused with its kind, position and
// reason, never read as smaller or different valid data; the as-written
// loads keep reading what they always read.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "identity/idcircuit.h"
#include "io/ecc_records.h"
#include "io/prover_records.h"
#include "io/record_error.h"
#include "prover_test_support.h"
#include "search/search.h"
#include "state/rng.h"
#include "utils/abort.h"

namespace trevalon {
namespace {

namespace fs = std::filesystem;
using testing::sequential;

// The strict check refuses damaged data. Loads without it read records as written.
constexpr RecordLoadOptions kStrict{.check = RecordCheck::kStrict};

// Views the string's bytes in place, for the span-taking decoders.
std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The RecordError a strict decode of `bytes` throws; fails the test when
// it throws none.
template <class Decode>
RecordError strict_error(const std::string& bytes, Decode decode) {
  try {
    decode(span_of(bytes), kStrict);
  } catch (const RecordError& e) {
    return e;
  }
  ADD_FAILURE() << "loaded";
  // Returns a placeholder only so the function returns a value after ADD_FAILURE.
  return RecordError(RecordError::Kind::kDecode, "");
}

RecordError strict_eccs_error(const std::string& bytes) { return strict_error(bytes, eccs_from_bytes); }
RecordError strict_prover_error(const std::string& bytes) { return strict_error(bytes, prover_from_bytes); }

// The seed base 11 differs from the codec tests, so these collections are different ones.
ECCs generated(uint32_t n, std::size_t size) {
  Rng64 rng = Rng64::from_seed(11 + n);
  const Evaluator ev = Evaluator::from_random(n, rng);
  const std::vector<Gate16> gate_set = {gates::H(), gates::T(), gates::CX()};
  return generate(ev, gate_set, size).map.simplify();
}

Instr32 h(uint8_t q) { return Instr32(gates::H(), QArgs16(q, 255)); }
Instr32 x(uint8_t q) { return Instr32(gates::X(), QArgs16(q, 255)); }
Instr32 cx(uint8_t a, uint8_t b) { return Instr32(gates::CX(), QArgs16(a, b)); }
const Permut32 kId1 = Permut32::identity(1);
const Permut32 kId2 = Permut32::identity(2);

TEST(StrictLoad, ReadsEveryFileTheWritersWrite) {
  for (uint32_t n = 1; n <= 3; ++n) {
    const ECCs eccs = generated(n, n == 3 ? 3 : 4);
    EXPECT_EQ(eccs_from_bytes(span_of(eccs_to_bytes(eccs)), kStrict), eccs);
    const IdentityProver prover = IdentityProver::build(eccs, sequential());
    const std::string bytes = prover_to_bytes(prover);
    // The prover is compared by encoding it again, so the strict load must give back the identical
    // record.
    EXPECT_EQ(prover_to_bytes(prover_from_bytes(span_of(bytes), kStrict)), bytes);
  }
}

TEST(StrictLoad, BytesLeftOverAreRefusedWhereTheyStart) {
  const ECCs eccs = generated(2, 3);
  const std::string bytes = eccs_to_bytes(eccs);
  // The default load ignores the trailing zero byte. The strict load refuses it at its offset,
  // which is the record's length.
  EXPECT_EQ(eccs_from_bytes(span_of(bytes + '\0')), eccs);
  const RecordError e = strict_eccs_error(bytes + '\0');
  EXPECT_EQ(e.kind(), RecordError::Kind::kDecode);
  EXPECT_STREQ(e.what(), "Failed to read postcard data: bytes left over after the record");
  EXPECT_EQ(e.reason(), "bytes left over after the record");
  EXPECT_EQ(e.position(), bytes.size());
  EXPECT_EQ(e.file_kind(), "class records");

  const std::string prover = prover_to_bytes(IdentityProver::build(eccs, sequential()));
  const RecordError p = strict_prover_error(prover + "\x01");
  EXPECT_EQ(p.position(), prover.size());
  EXPECT_EQ(p.file_kind(), "prover records");
}

// A class count lowered by damage reads as fewer valid classes unless the
// bytes left over are refused.
TEST(StrictLoad, ALoweredCountIsRefused) {
  const ECCs eccs = generated(1, 3);
  ASSERT_GT(eccs.size(), 3u);
  // With fewer than 128 classes, the count is a one-byte varint, so bytes[0] can be overwritten
  // with 3 directly.
  ASSERT_LT(eccs.size(), 128u);  // a one-byte count
  std::string bytes = eccs_to_bytes(eccs);
  bytes[0] = 3;
  // The default load reads the first three classes as a smaller valid collection.
  EXPECT_EQ(eccs_from_bytes(span_of(bytes)).size(), 3u);
  EXPECT_EQ(strict_eccs_error(bytes).reason(), "bytes left over after the record");
}

TEST(StrictLoad, UnknownGateIsARecordErrorNamingTheGate) {
  const std::string bytes("\x01\x01\x01\x03" "foo" "\x00\xff\x80\x80\x80\x08\x01", 14);
  const RecordError e = strict_eccs_error(bytes);
  EXPECT_EQ(e.kind(), RecordError::Kind::kUnknownGate);
  EXPECT_STREQ(e.what(), "Failed to deserialize Gate16 from foo");
  EXPECT_EQ(e.gate(), "foo");
  // The position points at the instruction naming the gate, and the default load aborts instead of
  // throwing.
  EXPECT_EQ(e.position(), 3u);  // at the instruction naming it
  EXPECT_THROW(eccs_from_bytes(span_of(bytes)), Abort);
}

// Each case gives a test name, the classes to write, the qubit count of the file and the reason
// expected after the "class N: " prefix.
struct ClassCase {
  const char* name;
  std::vector<ECC> classes;
  uint32_t nqubits;
  std::string reason;
};

class StrictClasses : public ::testing::TestWithParam<ClassCase> {};

// Each collection breaks one promise of simplification in its last class;
// the as-written load takes it as it is.
TEST_P(StrictClasses, RefusesTheClassAtItsStart) {
  const ClassCase& c = GetParam();
  // The writer accepts each damaged collection, and the default load returns it unchanged.
  const ECCs eccs(c.classes, c.nqubits);
  const std::string bytes = eccs_to_bytes(eccs);
  EXPECT_EQ(eccs_from_bytes(span_of(bytes)), eccs);
  std::vector<ECC> before(c.classes.begin(), c.classes.end() - 1);
  // Writing the classes before the last one gives their count, their bytes and a trailing nqubits
  // byte. Less that byte, this is where the last class starts, provided both counts fit in one
  // byte.
  const uint64_t start = eccs_to_bytes(ECCs(before, c.nqubits)).size() - 1;  // less the nqubits byte
  const RecordError e = strict_eccs_error(bytes);
  EXPECT_EQ(e.reason(), "class " + std::to_string(c.classes.size() - 1) + ": " + c.reason);
  EXPECT_EQ(e.position(), start);
}

// A valid first class, so the damage sits in a later class.
const ECC kEmptyAndHH({{{}, kId1}, {{h(0), h(0)}, kId1}});

INSTANTIATE_TEST_SUITE_P(
    Damage, StrictClasses,
    ::testing::Values(
        ClassCase{"empty", {kEmptyAndHH, ECC()}, 1, "a class without circuits"},
        ClassCase{"bad_perm", {ECC({{{}, Permut32::from_raw(0x02000000)}})}, 2,
                  "a permutation word that is no permutation"},
        ClassCase{"narrow", {kEmptyAndHH}, 2, "a circuit on 1 qubits in a file of 2"},
        ClassCase{"beyond", {ECC({{{h(1)}, kId1}})}, 1, "an instruction beyond its circuit's qubits"},
        ClassCase{"repeated_qubit", {ECC({{{cx(0, 0)}, kId2}})}, 2, "Qubit arguments must be unique"},
        ClassCase{"length_order", {ECC({{{h(0), h(0)}, kId1}, {{}, kId1}})}, 1, "circuits out of order of length"},
        ClassCase{"lowest_qubits", {ECC({{{h(1)}, kId2}})}, 2, "a first circuit that does not use the lowest qubits"},
        ClassCase{"class_order", {ECC({{{x(0)}, kId1}}), ECC({{{h(0)}, kId1}})}, 1, "classes out of order"}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a circuit without a permutation and takes its rotate_representative form, as a proved
// identity is stored.
IdentityCirc canonical(std::vector<Instr32> instrs) { return rotate_representative(Circ::new_no_perm(std::move(instrs))); }

TEST(StrictProver, RefusesWhatNoProverSaves) {
  const IdentityCirc hh = canonical({h(0), h(0)}), xx = canonical({x(0), x(0)});
  // Builds the prover straight from its three parts, so the parts can break rules that
  // IdentityProver::build would keep, and saves it.
  const auto bytes_of = [](std::vector<IdentityCirc> assume, IdentitySet proved, RuleMap rules) {
    return prover_to_bytes(IdentityProver(std::move(assume), std::move(proved), std::move(rules)));
  };
  EXPECT_EQ(strict_prover_error(bytes_of({hh}, {}, {})).reason(), "assumed identity 0 is not among the proved ones");
  EXPECT_EQ(strict_prover_error(bytes_of({}, {IdentityCirc::create({h(0)}, kId1)}, {})).reason(),
            "identity Identity { h(0) (0) } is not an identity");
  RuleMap wrong;
  // Maps the empty circuit to a single h, which is not the same circuit.
  wrong.insert_or_assign(Circ::new_no_perm({}), std::vector<Circ>{Circ::new_no_perm({h(0)})});
  EXPECT_EQ(strict_prover_error(bytes_of({}, {}, wrong)).reason(),
            "the rule of " + Circ::new_no_perm({}).to_text() + " replaces it by a different circuit");

  // The writer sorts the set; entries out of order (or repeated) are damage.
  std::string swapped;
  {
    RecordWriter w(&swapped);
    w.varint(0);
    std::vector<IdentityCirc> ids = {hh, xx};
    // The identities are sorted and then reversed, so the written order is descending.
    std::sort(ids.begin(), ids.end());
    std::reverse(ids.begin(), ids.end());
    write_list(w, ids, write_identity_circ);
    w.varint(0);
    w.flush();
  }
  EXPECT_EQ(strict_prover_error(swapped).reason(), "proved identities out of order or repeated");
  // The default load keeps both identities in their damaged order.
  EXPECT_EQ(prover_from_bytes(span_of(swapped)).proved().size(), 2u);
}

TEST(StrictProver, ABrokenCircuitIsADecodeErrorNotAnAbort) {
  std::string bytes;
  RecordWriter w(&bytes);
  // No assumed identities, then one proved identity whose only instruction is cx with qubit 1 for
  // both arguments, followed by a two-qubit identity permutation and no rules.
  w.varint(0);
  w.varint(1);
  write_list(w, std::vector<int>{0}, [](RecordWriter& w, int) {
    w.text("cx");
    w.u8(1);
    w.u8(1);
  });
  write_perm(w, kId2);
  w.varint(0);
  w.flush();
  // The default load aborts on the repeated qubit, and the strict load reports it as a
  // RecordError.
  EXPECT_THROW(prover_from_bytes(span_of(bytes)), Abort);
  EXPECT_EQ(strict_prover_error(bytes).reason(), "Qubit arguments must be unique");
}

TEST(StrictLoad, FileErrorsNameTheFileAndWhatItShouldHold) {
  const std::string dir = (fs::temp_directory_path() / ("record_load_test_" + std::to_string(::getpid()))).string();
  fs::create_directories(dir);
  const std::string path = dir + "/classes.bin";
  // The trailing '!' makes the file's last byte a leftover, so the error position is the file size
  // minus one.
  std::ofstream(path, std::ios::binary) << eccs_to_bytes(generated(1, 2)) << '!';
  try {
    load_eccs(path, kStrict);
    ADD_FAILURE() << "loaded";
  } catch (const RecordError& e) {
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(e.file_kind(), "class records");
    EXPECT_EQ(e.position(), fs::file_size(path) - 1);
  }
  try {
    load_prover(dir + "/missing", kStrict);
    ADD_FAILURE() << "loaded";
  } catch (const RecordError& e) {
    // A missing file is an open error, and it carries ENOENT, the path and the expected kind of
    // content.
    EXPECT_EQ(e.kind(), RecordError::Kind::kOpenFile);
    EXPECT_EQ(e.os_error(), ENOENT);
    EXPECT_EQ(e.path(), dir + "/missing");
    EXPECT_EQ(e.file_kind(), "prover records");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace trevalon
