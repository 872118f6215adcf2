/*
 * Tests the export of equivalence classes to Quartz's JSON form, both as a string from as_quartz
 * and as a file from dump_quartz. The helpers build small classes from h, cx and x instructions
 * with explicit permutations: hh_class gives a class of two circuits and single_class a class of
 * one, which the export leaves out. The tests pin the exact text, the hex class keys and their
 * byte order, and the split of a class into numbered variants, with swaps or, for the optimizer
 * form, without them. They also cover the escaping of gate names, aborts on malformed classes, and
 * that a failed or stopped dump keeps the old file.
 */
#include "io/quartz.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/record_error.h"
#include "nlohmann/json.hpp"
#include "utils/abort.h"

namespace trevalon {
namespace {

namespace fs = std::filesystem;

Permut32 perm(std::vector<uint8_t> entries) { return Permut32::from_iter(entries); }
Instr32 h(uint8_t q) { return Instr32(gates::H(), QArgs16(q, 255)); }
Instr32 cx(uint8_t a, uint8_t b) { return Instr32(gates::CX(), QArgs16(a, b)); }

// A two-circuit class: the empty circuit and h(q) h(q), identity permutations.
ECC hh_class(uint8_t n, uint8_t q) {
  return ECC({{{}, Permut32::identity(n)}, {{h(q), h(q)}, Permut32::identity(n)}});
}
ECC single_class(uint8_t n) { return ECC({{{h(0)}, Permut32::identity(n)}}); }

// Only the h h class has more than one circuit, so the document holds the single key "0_0". Each
// circuit is written as a pair of a width and an instruction count, then its instructions, and
// each instruction gives its gate name and then its qubit list twice.
TEST(Quartz, WorkedExample) {
  const ECCs eccs({hh_class(1, 0), single_class(1)}, 1);
  const std::string expected =
      R"([[[0],[0]],{"0_0":[[[1,0],[]],[[1,2],[["h",["Q0"],["Q0"]],["h",["Q0"],["Q0"]]]]]}])";
  // Guards the literal itself, so a mistyped expected string fails here and not as a confusing
  // mismatch below.
  ASSERT_EQ(expected.size(), 82u);
  EXPECT_EQ(as_quartz(eccs), expected);
}

TEST(Quartz, NothingToExport) {
  // Classes of one circuit export nothing, so both a collection of them and an empty collection
  // give the same header and an empty object.
  EXPECT_EQ(as_quartz(ECCs({single_class(2), single_class(2)}, 2)), "[[[0],[0]],{}]");
  EXPECT_EQ(as_quartz(ECCs({}, 2)), "[[[0],[0]],{}]");
}

// Classes 1, 9, 10, 16 and 26 have keys 1, 9, a, 10 and 1a. Sorting them as bytes puts "10_0"
// first, because '0' is below '_'. "1_0" then comes before "1a_0", because '_' is below 'a', and
// the digits all sort before the letter 'a'.
TEST(Quartz, KeysAreHexAndSortedAsBytes) {
  std::vector<ECC> classes(27, single_class(1));
  for (std::size_t k : {1, 9, 10, 16, 26}) classes[k] = hh_class(1, 0);
  // ordered_json keeps the keys in the order the document lists them, so the check sees the
  // written order and not a re-sorted one.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(as_quartz(ECCs(classes, 1)));
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc[1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"10_0", "1_0", "1a_0", "9_0", "a_0"}));
}

// Two circuits share permutation p and one has r, so there are two distinct permutations and two
// variants. Within a variant, each circuit whose permutation differs from that variant's gets a
// trailing swap on qubits 0 and 1.
TEST(Quartz, OneVariantPerDistinctPermutation) {
  const Permut32 p = perm({0, 1}), r = perm({1, 0});
  const ECC ecc({{{cx(0, 1)}, p}, {{cx(0, 1), h(1)}, p}, {{h(0)}, r}});
  const std::vector<QuartzVariant> variants = generate_ecc_with_swap(ecc);
  ASSERT_EQ(variants.size(), 2u);
  const Instr32 swap01(gates::SWAP(), QArgs16(0, 1));
  EXPECT_EQ(variants[0], (QuartzVariant{{cx(0, 1)}, {cx(0, 1), h(1)}, {h(0), swap01}}));
  EXPECT_EQ(variants[1], (QuartzVariant{{cx(0, 1), swap01}, {cx(0, 1), h(1), swap01}, {h(0)}}));
  // The first variant is exactly what the class's own circuits() returns.
  EXPECT_EQ(variants[0], ecc.circuits());

  // The singleton class at index 0 is dropped, so this class keeps its index and is exported under
  // "1_0" and "1_1".
  const std::string doc = as_quartz(ECCs({single_class(2), ecc}, 2));
  EXPECT_NE(doc.find(R"("1_0":[[[2,1],[["cx",["Q0","Q1"],["Q0","Q1"]]]],)"), std::string::npos) << doc;
  EXPECT_NE(doc.find(R"("1_1":)"), std::string::npos);
  EXPECT_NE(doc.find(R"([[2,2],[["h",["Q0"],["Q0"]],["swap",["Q0","Q1"],["Q0","Q1"]]]])"), std::string::npos);
}

// The width comes from each circuit's own instructions, not from the class: h on qubit 2 needs 3
// qubits and cx(1, 0) needs 2. The arguments keep their written order, Q1 before Q0.
TEST(Quartz, WidthIsPerCircuitAndArgumentOrderIsKept) {
  const ECC ecc({{{h(2)}, Permut32::identity(3)}, {{cx(1, 0)}, Permut32::identity(3)}});
  EXPECT_EQ(as_quartz(ECCs({ecc}, 3)),
            R"([[[0],[0]],{"0_0":[[[3,1],[["h",["Q2"],["Q2"]]]],[[2,1],[["cx",["Q1","Q0"],["Q1","Q0"]]]]]}])");
}

// The matrix is a real unitary built by overwriting the entries of x. The name holds a quote, a
// backslash, a newline, a control byte and a two-byte UTF-8 character.
TEST(Quartz, StringsAreEscaped) {
  ComplexMatrix m = Gate16::from_name("x")->matrix_copy();
  m(0, 0) = {0.6, 0.0};
  m(0, 1) = {0.8, 0.0};
  m(1, 0) = {0.8, 0.0};
  m(1, 1) = {-0.6, 0.0};
  const Gate16 g = Gate16::create("q\"\\\n\x01\xC3\xA9", {}, m);
  const ECC ecc({{{}, Permut32::identity(1)}, {{Instr32(g, QArgs16(0, 255))}, Permut32::identity(1)}});
  const std::string doc = as_quartz(ECCs({ecc}, 1));
  EXPECT_NE(doc.find(R"(["q\"\\\n\u0001)" "\xC3\xA9" R"(",["Q0"],["Q0"]])"), std::string::npos) << doc;
}

TEST(Quartz, MalformedClassesAbortBeforeAnythingIsBuilt) {
  const std::vector<ECCs> bad = {
      ECCs({ECC()}, 1),                                             // empty class
      ECCs({ECC({{{h(1)}, Permut32::identity(1)}, {{}, Permut32::identity(1)}})}, 1),  // qubit beyond
      ECCs({ECC({{{}, Permut32::from_raw(0x01000001)}, {{}, Permut32::identity(1)}})}, 1),  // not a perm
      ECCs({ECC({{{}, Permut32::identity(2)}, {{}, Permut32::identity(2)}})}, 1),  // wider than nqubits
      ECCs({ECC({{{}, Permut32::from_raw(0x09000000)}, {{}, Permut32::from_raw(0x09000000)}})}, 8),
      ECCs({ECC({{{}, Permut32::identity(1)}, {{}, Permut32::identity(2)}})}, 2),  // mixed lengths
  };
  // Each case must throw Abort from as_quartz itself. The streamed nqubits identifies which case
  // failed to throw.
  for (const ECCs& e : bad) EXPECT_THROW(as_quartz(e), Abort) << e.nqubits();
}

TEST(Quartz, DumpReplacesTheFileOnlyOnSuccess) {
  // The process id in the directory name keeps concurrent test runs apart.
  const fs::path dir = fs::temp_directory_path() / ("quartz_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string p = (dir / "out.json").string();
  auto read = [&] {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::ofstream(p) << "old";
  // The malformed collection is refused before the target is touched, so "old" survives.
  EXPECT_THROW(dump_quartz(ECCs({ECC()}, 1), p), Abort);
  EXPECT_EQ(read(), "old");
  dump_quartz(ECCs({hh_class(1, 0)}, 1), p);
  EXPECT_EQ(read(), as_quartz(ECCs({hh_class(1, 0)}, 1)));
  // Only out.json remains in the directory, so no other file is left behind by the successful
  // dump.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  try {
    dump_quartz(ECCs({}, 1), (dir / "missing" / "x.json").string());
    ADD_FAILURE();
  } catch (const RecordError& e) {
    EXPECT_STREQ(e.what(), "Failed to create file: No such file or directory (os error 2)");
  }
  try {
    // /dev/full fails every write with ENOSPC, which is reported as a JSON write error.
    dump_quartz(ECCs({}, 1), "/dev/full");
    ADD_FAILURE();
  } catch (const RecordError& e) {
    EXPECT_STREQ(e.what(), "Failed to write JSON: No space left on device (os error 28)");
  }
  fs::remove_all(dir);
}

Instr32 x(uint8_t q) { return Instr32(gates::X(), QArgs16(q, 255)); }

// Circuits with permutations r, p, r, p and r split into member 0 (circuits 0, 2 and 4) and member
// 1 (circuits 1 and 3). Member 0's widest circuit uses 2 qubits and member 1's uses 3, so the
// empty circuit is written as [3,0].
TEST(QuartzForOptimizer, MembersShareThePermutationAndOneWidth) {
  // Permutations r, p, r, p, r: members of (c0, c2, c4) and (c1, c3), no swaps,
  // each circuit declaring the member's largest width.
  const Permut32 p = perm({0, 1, 2}), r = perm({1, 0, 2});
  const ECC ecc({{{cx(0, 1)}, r}, {{x(2)}, p}, {{cx(1, 0)}, r}, {{}, p}, {{h(0), h(0), cx(0, 1)}, r}});
  const std::vector<QuartzVariant> members = generate_ecc_without_swap(ecc);
  EXPECT_EQ(members, (std::vector<QuartzVariant>{{{cx(0, 1)}, {cx(1, 0)}, {h(0), h(0), cx(0, 1)}}, {{x(2)}, {}}}));
  const ECCs eccs({single_class(3), ecc}, 3);
  EXPECT_EQ(as_quartz(eccs, {.optimizer_ready = true}),
            R"([[[0],[0]],{"1_0":[[[2,1],[["cx",["Q0","Q1"],["Q0","Q1"]]]],[[2,1],[["cx",["Q1","Q0"],["Q1","Q0"]]]],)"
            R"([[2,3],[["h",["Q0"],["Q0"]],["h",["Q0"],["Q0"]],["cx",["Q0","Q1"],["Q0","Q1"]]]]],)"
            R"("1_1":[[[3,1],[["x",["Q2"],["Q2"]]]],[[3,0],[]]]}])");
  // Members left with one circuit are dropped, and their numbers with them.
  const ECC lonely({{{cx(0, 1)}, r}, {{x(2)}, p}, {{x(1)}, p}});
  // The r member holds only cx(0, 1) and is dropped. The p member is then numbered 0 and its key
  // becomes "0_0".
  EXPECT_EQ(generate_ecc_without_swap(lonely), (std::vector<QuartzVariant>{{{x(2)}, {x(1)}}}));
  const nlohmann::json doc = nlohmann::json::parse(as_quartz(ECCs({lonely}, 3), {.optimizer_ready = true}));
  EXPECT_EQ(doc[1].size(), 1u);
  EXPECT_TRUE(doc[1].contains("0_0"));
}

TEST(QuartzForOptimizer, RefusesGatesQuartzWouldMisread) {
  const Permut32 id = Permut32::identity(1);
  // "t1/2" is used as a gate Quartz's optimizer does not accept, paired with its adjoint so that
  // the class is valid.
  const Gate16 half_t = *Gate16::from_name("t1/2");
  const ECCs eccs({ECC({{{}, id}, {{Instr32(half_t, QArgs16(0, 255)), Instr32(half_t.adjoint(), QArgs16(0, 255))}, id}})}, 1);
  try {
    (void)as_quartz(eccs, {.optimizer_ready = true});
    FAIL() << "no error";
  } catch (const RecordError& e) {
    EXPECT_EQ(e.kind(), RecordError::Kind::kQuartzGate);
    EXPECT_STREQ(e.what(),
                 "Quartz's optimizer has no gate named 't1/2'; the accepted gates are "
                 "h, x, y, z, s, sdg, t, tdg, sx, cx, cz, ch, swap");
  }
  // Nothing is touched: the target keeps its old bytes.
  const std::string path = ::testing::TempDir() + "/quartz_refused.json";
  { std::ofstream(path) << "old"; }
  // The refusal happens before the target file is opened for replacement, so the old bytes stay.
  EXPECT_THROW(dump_quartz(eccs, path, {.optimizer_ready = true}), RecordError);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  // The swap form writes any gate.
  EXPECT_NE(as_quartz(eccs).find("t1/2"), std::string::npos);
}

// Many classes (keys of one to three hex digits) and classes of twelve
// variants (numbers 10 and 11 sort before 2): the streamed document must be
// the one a sorted map gives, as nlohmann's json writes it again.
ECCs many_keys() {
  // Classes with k % 7 == 3 get twelve variants, each circuit with one of the first twelve
  // permutations of Permut32::all(4). Classes with k % 5 == 1 are singletons and export nothing.
  // All others are h h classes on qubit k % 4. Indices up to 299 give keys of up to three hex
  // digits (12b).
  const std::vector<Permut32>& perms = Permut32::all(4);
  std::vector<ECC> classes;
  for (std::size_t k = 0; k < 300; ++k) {
    if (k % 7 == 3) {
      std::vector<CircPair> pairs;
      for (std::size_t v = 0; v < 12; ++v) pairs.push_back({{h(static_cast<uint8_t>(v % 4))}, perms[v]});
      classes.push_back(ECC(std::move(pairs)));
    } else if (k % 5 == 1) {
      classes.push_back(single_class(4));
    } else {
      classes.push_back(hh_class(4, static_cast<uint8_t>(k % 4)));
    }
  }
  return ECCs(std::move(classes), 4);
}

// Runs the check for both the swap form and the optimizer form.
TEST(Quartz, StreamedDocumentIsTheSortedOneAndCountsWhatItWrote) {
  const ECCs eccs = many_keys();
  const fs::path dir = fs::temp_directory_path() / ("quartz_stream_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string p = (dir / "out.json").string();
  for (const bool optimizer_ready : {false, true}) {
    const QuartzCounts counts = dump_quartz(eccs, p, {.optimizer_ready = optimizer_ready});
    std::ifstream in(p, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text, as_quartz(eccs, {.optimizer_ready = optimizer_ready}));
    // nlohmann::json stores keys in a sorted map, so dumping it again reproduces the text only if
    // the stream wrote keys in that order and in the same compact layout.
    const nlohmann::json doc = nlohmann::json::parse(text);  // keys in a sorted map
    EXPECT_EQ(doc.dump(), text);
    uint64_t circuits = 0;
    for (const auto& [key, member] : doc[1].items()) circuits += member.size();
    // The returned counts must match what the file holds: one member per key, and the circuits
    // summed over all members.
    EXPECT_EQ(counts.members, doc[1].size());
    EXPECT_EQ(counts.circuits, circuits);
  }
  // Class 3 has twelve variants, so its last key is "3_11", which sorts before "3_2".
  EXPECT_TRUE(nlohmann::json::parse(as_quartz(eccs))[1].contains("3_11"));
  fs::remove_all(dir);
}

TEST(Quartz, AStoppedExportKeepsTheOldFile) {
  const std::string p = ::testing::TempDir() + "/quartz_stopped.json";
  { std::ofstream(p) << "old"; }
  // keep_going returns false, so the writer is told to stop at once and throws WriteInterrupted.
  const WriteOptions stop{.keep_going = [] { return false; }};
  EXPECT_THROW(dump_quartz(many_keys(), p, {}, stop), WriteInterrupted);
  std::ifstream in(p);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == "old");
}

}  // namespace
}  // namespace trevalon
