/*
 * Tests the binary record codec for class collections: the varint and text primitives of
 * RecordWriter and RecordReader, the exact bytes of a small collection, decoding of cut or corrupt
 * input, gate names read back from records, and saving and loading through files. Failures are
 * compared by their exact message through record_error_of and abort_of, which turn a RecordError
 * or an Abort into its text. The file tests use the TempDirTest fixture's paths, file helpers and
 * directory listing to check the contents and that no stray entries remain.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/ecc_records.h"
#include "io/record_error.h"
#include "search/search.h"
#include "utils/abort.h"
#include "temp_dir_test.h"

namespace trevalon {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// The messages are compared verbatim, so any change to the reader's wording breaks these tests.
constexpr const char* kEnd = "Failed to read postcard data: Hit the end of buffer, expected more data";
constexpr const char* kVarint = "Failed to read postcard data: Found a varint that didn't terminate";
constexpr const char* kUtf8 = "Failed to read postcard data: Tried to parse invalid utf-8";

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The message of the RecordError that `f` throws, or "" when it throws none.
template <class F>
std::string record_error_of(F&& f) {
  try {
    f();
  } catch (const RecordError& e) {
    return e.what();
  }
  return "";
}

// Like record_error_of, but for Abort. Any other exception escapes to the test.
template <class F>
std::string abort_of(F&& f) {
  try {
    f();
  } catch (const Abort& e) {
    return e.what();
  }
  return "";
}

ECCs decode(const Bytes& b) { return eccs_from_bytes(b); }

ECCs generated(uint32_t n, std::size_t size) {
  // The seed depends on n, so each qubit count gets a fixed, repeatable collection.
  Rng64 rng = Rng64::from_seed(5 + n);
  const Evaluator ev = Evaluator::from_random(n, rng);
  const std::vector<Gate16> gates = {gates::H(), gates::T(), gates::CX()};
  return generate(ev, gates, size).map.simplify();
}

const Permut32 kId1 = Permut32::from_raw(0x01000000);

using RecordFiles = trevalon::testing::TempDirTest;

// The encoder's bytes must equal the table, and decoding the table must give the collection back.
TEST(RecordCodec, WorkedExampleBytes) {
  const Instr32 x0(gates::X(), QArgs16(0, 255));
  const ECCs eccs({ECC({{{}, kId1}, {{x0, x0}, kId1}})}, 1);
  const Bytes expected = {0x01, 0x02, 0x00, 0x80, 0x80, 0x80, 0x08, 0x02, 0x01, 0x78, 0x00,
                          0xFF, 0x01, 0x78, 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01};
  EXPECT_EQ(bytes_of(eccs_to_bytes(eccs)), expected);
  EXPECT_EQ(decode(expected), eccs);
  Bytes trailing = expected;
  trailing.push_back(0x55);
  // The default decode stops after the record and ignores the extra byte.
  EXPECT_EQ(decode(trailing), eccs);
  // An empty collection encodes as a zero class count followed by nqubits, 3.
  EXPECT_EQ(bytes_of(eccs_to_bytes(ECCs({}, 3))), (Bytes{0x00, 0x03}));
}

TEST(RecordCodec, ParametrisedGateIsWrittenByDisplayForm) {
  const Gate16 rz = *Gate16::from_name("rz(pi/3)");
  const ECCs eccs({ECC({{{Instr32(rz, QArgs16(0, 255))}, kId1}})}, 1);
  const std::string b = eccs_to_bytes(eccs);
  // A parametrised gate is stored by its display text. "rz(pi/3)" is 8 bytes, so the text is
  // preceded by the varint 0x08.
  EXPECT_NE(b.find("\x08rz(pi/3)"), std::string::npos);
  EXPECT_EQ(decode(bytes_of(b)), eccs);
}

// Varints store 7 bits per byte, lowest group first, with the high bit marking that more bytes
// follow. For 300 = 2 * 128 + 44, the first byte is 44 | 0x80 = 0xAC and the second is 2.
TEST(RecordCodec, VarintEncodingAndLimits) {
  struct Case {
    uint64_t value;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    std::string out;
    RecordWriter w(&out);
    w.varint(c.value);
    w.flush();
    EXPECT_EQ(bytes_of(out), c.bytes) << c.value;
    RecordReader r(c.bytes);
    EXPECT_EQ(r.varint64(), c.value);
    // The 32-bit reader is checked only for values that fit in 32 bits.
    if (c.value <= UINT32_MAX) {
      RecordReader r32(c.bytes);
      EXPECT_EQ(r32.varint32(), c.value);
    }
  }
  // The first case sets bit 32 in its fifth byte, and the second needs a sixth byte. Both go
  // beyond 32 bits, so varint32 must refuse them.
  const std::vector<Bytes> bad32 = {{0xFF, 0xFF, 0xFF, 0xFF, 0x10}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}};
  for (const Bytes& b : bad32) {
    EXPECT_EQ(record_error_of([&] { RecordReader(b).varint32(); }), kVarint);
  }
  // A tenth byte of 0x02 would set bit 64, which no uint64_t can hold.
  const Bytes bad64 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
  EXPECT_EQ(record_error_of([&] { RecordReader(bad64).varint64(); }), kVarint);
  // A redundant zero group is still a value.
  EXPECT_EQ(RecordReader(Bytes{0x80, 0x00}).varint32(), 0u);
}

// The error is the plain end of the buffer, the same as for any truncation, and not a failure to
// hold the promised entries.
TEST(RecordCodec, HugeCountWithNothingBehindFailsAtOnce) {
  // 2^32 - 1 classes promised, none present.
  EXPECT_EQ(record_error_of([] { decode({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}); }), kEnd);
  // One class promising 2^32 - 1 pairs, then one instruction list promising as many.
  EXPECT_EQ(record_error_of([] { decode({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}); }),
            kEnd);
}

TEST(RecordCodec, TextLimits) {
  auto text_record = [](const std::string& s) {
    std::string out;
    RecordWriter w(&out);
    w.text(s);
    w.flush();
    return bytes_of(out);
  };
  // kScratchSize, 8192 according to the writer's message, is the longest text that still reads
  // back.
  const std::string longest(RecordReader::kScratchSize, 'a');
  EXPECT_EQ(RecordReader(text_record(longest)).text(), longest);
  // The writer refuses a longer text, so build that record by hand: the
  // varint 8193, then the bytes.
  Bytes overlong = {0x81, 0x40};
  overlong.insert(overlong.end(), RecordReader::kScratchSize + 1, 'a');
  // An overlong length is reported as the end of the buffer, not as a separate length error.
  EXPECT_EQ(record_error_of([&] { RecordReader(overlong).text(); }), kEnd);
  EXPECT_EQ(record_error_of([&] { text_record(longest + "a"); }),
            "Failed to write postcard data: a text of 8193 bytes is longer than the 8192 bytes a reader accepts");
  // The length promises 3 bytes but only 2 follow.
  EXPECT_EQ(record_error_of([&] { RecordReader(Bytes{0x03, 'a', 'b'}).text(); }), kEnd);

  // Each entry is malformed UTF-8, and the writer accepts it, so the refusal must come from the
  // reader's check.
  const std::vector<std::string> invalid = {
      "\x80", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "a\xC3",
  };
  for (const std::string& s : invalid) {
    EXPECT_EQ(record_error_of([&] { RecordReader(text_record(s)).text(); }), kUtf8) << s;
  }
  // The valid cases include the empty text and characters of two, three and four bytes.
  const std::vector<std::string> valid = {"", "h", "\xC3\xA9", "u\xE2\x80\xA0", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF"};
  for (const std::string& s : valid) EXPECT_EQ(RecordReader(text_record(s)).text(), s);
}

TEST(RecordCodec, TruncationAtEveryOffsetFailsCleanly) {
  const Bytes full = bytes_of(eccs_to_bytes(generated(2, 2)));
  // Every proper prefix, including the empty one at n = 0, must fail with kEnd and with nothing
  // else.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(record_error_of([&] { decode(cut); }), kEnd) << n;
  }
}

TEST(RecordCodec, UnknownGateAborts) {
  const Bytes b = {0x01, 0x01, 0x01, 0x03, 'f', 'o', 'o', 0x00, 0xFF, 0x80, 0x80, 0x80, 0x08, 0x01};
  // An unknown gate name is an Abort, not a RecordError, and the message carries the name.
  EXPECT_EQ(abort_of([&] { decode(b); }), "Failed to deserialize Gate16 from foo");
}

// A writer that asked for a user gate's adjoint wrote "name†"; a reader that
// registered only the gate gets the same adjoint, registered on the spot.
TEST(RecordCodec, DaggeredNameOfARegisteredGateResolvesToItsAdjoint) {
  // The matrix is c, -s; s, c, a real rotation. Its adjoint is the opposite rotation, so the
  // adjoint is a new gate and not the same one.
  const double c = std::cos(0.3), s = std::sin(0.3);
  // Real rotation by 0.3: unitary, not Hermitian, not a built-in.
  const ComplexMatrix rot(2, 2, {c, -s, s, c});
  const Gate16 plain = Gate16::create("rot_rec", {}, rot);
  const Gate16 with_params = Gate16::create("prot_rec", {"a"}, ComplexMatrix(2, 2, {1, 0, 0, std::polar(1.0, 0.7)}));
  const std::size_t before = Gate16::registry_size();
  // Resolving the daggered name registers the adjoint, which grows the registry by exactly one.
  const Gate16 adj = gate_from_record_name("rot_rec\xE2\x80\xA0");
  EXPECT_EQ(Gate16::registry_size(), before + 1);
  EXPECT_EQ(adj, plain.adjoint());
  EXPECT_EQ(adj.display_name(), "rot_rec\xE2\x80\xA0");
  // For a gate with parameters, the dagger comes before the parameter list: "prot_rec†(a)".
  EXPECT_EQ(gate_from_record_name("prot_rec\xE2\x80\xA0(a)"), with_params.adjoint());
  // h is its own adjoint, so "h†" names nothing a writer could have had.
  for (const std::string bad : {"h\xE2\x80\xA0", "nope\xE2\x80\xA0", "\xE2\x80\xA0", "rot_rec\xE2\x80\xA0\xE2\x80\xA0"}) {
    EXPECT_EQ(abort_of([&] { gate_from_record_name(bad); }), "Failed to deserialize Gate16 from " + bad);
  }
}

TEST(RecordCodec, NqubitsBeyondTheWordIsADecodeError) {
  const Bytes b = {0x00, 0x80, 0x80, 0x80, 0x80, 0x10};
  // Only the message prefix is checked, so any decode failure of nqubits passes.
  EXPECT_NE(record_error_of([&] { decode(b); }).find("Failed to read postcard data: "), std::string::npos);
}

TEST(RecordCodec, CircuitRecordsRoundTrip) {
  const Circ c = Circ::create({Instr32(gates::CX(), QArgs16(1, 0)), Instr32(gates::H(), QArgs16(2, 255))},
                              Permut32::from_raw(0x03000000 | 1 | (0 << 3) | (2 << 6)));
  std::string out;
  RecordWriter w(&out);
  write_circ(w, c);
  // An identity circuit made from the same instructions and permutation is written right after the
  // circuit.
  write_identity_circ(w, IdentityCirc::create(c.instrs(), c.perm()));
  w.flush();
  const Bytes bytes = bytes_of(out);
  RecordReader r(bytes);
  GateNameCache gates;
  EXPECT_EQ(read_circ(r, gates), c);
  EXPECT_EQ(read_identity_circ(r, gates).circ(), c);
  // An identity record is exactly its circuit's.
  EXPECT_EQ(out.substr(0, out.size() / 2), out.substr(out.size() / 2));
}

TEST(RecordCodec, CircuitRecordsRefuseBrokenInvariants) {
  // h on qubit 3 with a one-qubit permutation; a word that is not a permutation.
  const std::vector<Bytes> bad = {
      {0x01, 0x01, 'h', 0x03, 0xFF, 0x80, 0x80, 0x80, 0x08},
      {0x00, 0x81, 0x80, 0x80, 0x08},
  };
  for (const Bytes& b : bad) {
    GateNameCache gates;
    // Any non-empty Abort message passes. The reader must abort rather than build an invalid
    // circuit.
    EXPECT_NE(abort_of([&] { RecordReader r(b); read_circ(r, gates); }), "");
  }
}

TEST(RecordCodec, GeneratedCollectionsRoundTripThroughFiles) {
  const std::string p = (fs::temp_directory_path() / ("record_codec_rt_" + std::to_string(::getpid()))).string();
  for (uint32_t n = 1; n <= 3; ++n) {
    // Three qubits use size 3 rather than 4, and every collection must have at least two classes
    // for the round trip to mean something.
    const ECCs eccs = generated(n, n == 3 ? 3 : 4);
    ASSERT_GT(eccs.size(), 1u);
    save_eccs(eccs, p);
    EXPECT_EQ(load_eccs(p), eccs);
  }
  std::remove(p.c_str());
}

TEST_F(RecordFiles, LargeFileCrossesBufferBoundaries) {
  // Many long gate texts make texts straddle the 8192-byte read buffer.
  std::vector<ECC> classes;
  const Gate16 rz = *Gate16::from_name("rz(pi/3)");
  for (int i = 0; i < 3000; ++i) {
    // The permutation word alternates with i % 2, so neighbouring classes differ.
    classes.push_back(ECC({{{Instr32(rz, QArgs16(0, 255)), Instr32(gates::CX(), QArgs16(0, 1))},
                            Permut32::from_raw(0x02000000 | static_cast<uint32_t>(i % 2) | ((1 - i % 2) << 3))}}));
  }
  const ECCs eccs(std::move(classes), 2);
  save_eccs(eccs, path("big"));
  // The file must span more than four writer buffers, so reads cross many refills and texts
  // straddle them.
  EXPECT_GT(fs::file_size(path("big")), 4 * RecordWriter::kBufferSize);
  // The file's bytes must equal the in-memory encoding exactly.
  EXPECT_EQ(read_file(path("big")), eccs_to_bytes(eccs));
  EXPECT_EQ(load_eccs(path("big")), eccs);
}

TEST_F(RecordFiles, FileErrors) {
  EXPECT_EQ(record_error_of([&] { load_eccs(path("missing")); }),
            "Failed to open file: No such file or directory (os error 2)");
  EXPECT_EQ(record_error_of([&] { save_eccs(ECCs({}, 1), path("no/such/dir")); }),
            "Failed to create file: No such file or directory (os error 2)");
  EXPECT_EQ(record_error_of([&] { save_eccs(ECCs({}, 1), dir_.string()); }),
            "Failed to create file: Is a directory (os error 21)");
  // A path with an embedded NUL fails with EINVAL, for load and save alike.
  EXPECT_EQ(record_error_of([&] { load_eccs(std::string("a\0b", 3)); }),
            "Failed to open file: Invalid argument (os error 22)");
  EXPECT_EQ(record_error_of([&] { save_eccs(ECCs({}, 1), path(std::string("a\0b", 3))); }),
            "Failed to create file: Invalid argument (os error 22)");
  // Reading a directory fails as a read, so as the end of the data.
  EXPECT_EQ(record_error_of([&] { load_eccs(dir_.string()); }), kEnd);
  // The writer's own message for a full device differs from the one dump_quartz gives.
  EXPECT_EQ(record_error_of([] { save_eccs(ECCs({}, 1), "/dev/full"); }),
            "Failed to write postcard data: The serialize buffer is full");
  // After every failed save, the directory holds no entries, not even partial or temporary files.
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(RecordFiles, FailedSaveKeepsTheOldFile) {
  write_file(path("f"), "old contents");
  ::chmod(path("f").c_str(), 0640);
  // 1 << 20 needs 21 bits, so each varint is three 7-bit groups, and 20000 of them make 60000
  // bytes before the abort.
  EXPECT_THROW(save_record_file(path("f"),
                                [](RecordWriter& w) {
                                  for (int i = 0; i < 20000; ++i) w.varint(1u << 20);
                                  abort_with("stop");
                                }),
               Abort);
  EXPECT_EQ(read_file(path("f")), "old contents");
  // The abort leaves only the original file, with no temporary file beside it.
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});

  save_eccs(ECCs({}, 3), path("f"));
  EXPECT_EQ(read_file(path("f")), std::string("\x00\x03", 2));
  // Mode 0640 set on the old file carries over to the file that replaces it: owner read and write,
  // group read.
  EXPECT_EQ(fs::status(path("f")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

TEST_F(RecordFiles, SaveThroughSymlinkReplacesItsTarget) {
  write_file(path("real"), "old");
  fs::create_symlink(path("real"), path("link"));
  save_eccs(ECCs({}, 2), path("link"));
  // The save writes through the link: the link stays a symlink and its target gets the new bytes.
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(read_file(path("real")), std::string("\x00\x02", 2));
}

TEST_F(RecordFiles, BytesLeftBoundIsExactForMemoryAndRegularFilesAndUnknownForPipes) {
  const std::string bytes(3 * RecordReader::kBufferSize + 100, '\x01');
  {
    RecordReader r({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_EQ(r.bytes_left_bound(), bytes.size());
    r.u8();
    // From memory, the bound is exact and falls by one for each byte read.
    EXPECT_EQ(r.bytes_left_bound(), bytes.size() - 1);
  }
  write_file(path("f"), bytes);
  const int fd = ::open(path("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    RecordReader r(fd);
    EXPECT_EQ(r.bytes_left_bound(), bytes.size());
    // Across refills of the read buffer.
    for (std::size_t i = 1; i <= 2 * RecordReader::kBufferSize + 5; ++i) {
      r.u8();
      if (i % 4099 == 0 || i == 2 * RecordReader::kBufferSize + 5) {
        ASSERT_EQ(r.bytes_left_bound(), bytes.size() - i);
      }
    }
  }
  ::close(fd);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "\x01\x02", 2), 2);
  ::close(pipe_fds[1]);
  {
    RecordReader r(pipe_fds[0]);
    // A pipe has no known size, so the bound is UINT64_MAX, and reading still works.
    EXPECT_EQ(r.bytes_left_bound(), UINT64_MAX);
    EXPECT_EQ(r.u8(), 1);
  }
  ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace trevalon
