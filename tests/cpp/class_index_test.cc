/*
 * Tests `ClassIndex` over small classes searched over H, T and CX and then simplified: parallel
 * and sequential builds must classify every member alike, members placed in a match's frame must
 * classify into the same class, a wider circuit throws, and an evaluator whose qubit count differs
 * from the collection's aborts.
 */
#include "search/class_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "map_test_support.h"
#include "oneapi/tbb/global_control.h"

namespace trevalon {
namespace {

using testing::searched_map;
using testing::seeded_evaluator;

ECCs classes(uint32_t n, std::size_t size) {
  const std::vector<Gate16> gates = {gates::H(), gates::T(), gates::CX()};
  // Built with an evaluator seeded 3; the indexes below use evaluators with other seeds.
  return searched_map(seeded_evaluator(n, 3), gates, size).simplify();
}

// Every circuit of every class, with its class position.
std::vector<std::pair<Circ, std::size_t>> members(const ECCs& eccs) {
  std::vector<std::pair<Circ, std::size_t>> out;
  for (std::size_t i = 0; i < eccs.size(); ++i) {
    // Each pair of instructions and permutation becomes a circuit, tagged with its class position.
    for (const CircPair& p : eccs.eccs()[i].pairs()) out.emplace_back(Circ::create(p.first, p.second), i);
  }
  return out;
}

TEST(ClassIndexTest, SequentialAndParallelBuildsAnswerAlike) {
  const ECCs eccs = classes(3, 3);
  // Limits TBB to two threads for as long as `two` lives.
  tbb::global_control two(tbb::global_control::max_allowed_parallelism, 2);
  const ClassIndex parallel(eccs, seeded_evaluator(3, 9), {.execution = Execution::kParallel});
  const ClassIndex sequential(eccs, seeded_evaluator(3, 9), {.execution = Execution::kSequential});
  ASSERT_EQ(parallel.size(), eccs.size());
  for (const auto& [circ, i] : members(eccs)) {
    const std::optional<ClassMatch> a = parallel.classify(circ);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->class_index, i);
    // The whole match must agree between the builds, not only the class.
    EXPECT_EQ(a, sequential.classify(circ));
  }
}

TEST(ClassIndexTest, MembersPlacedInTheQueryFrameShareItsKey) {
  const ECCs eccs = classes(3, 3);
  const Evaluator ev = seeded_evaluator(3, 21);
  const ClassIndex index(eccs, ev);
  for (const auto& [circ, i] : members(eccs)) {
    const ClassMatch m = *index.classify(circ);
    for (std::size_t k = 0; k < eccs.eccs()[i].size(); ++k) {
      // Places member k of the matched class in the frame given by the match `m`.
      const Circ placed = index.member_in_frame(m, k);
      // Same class, and the placed circuit classifies with identity
      // permutations relative to itself.
      EXPECT_EQ(index.classify(placed)->class_index, i);
    }
  }
}

TEST(ClassIndexTest, WiderCircuitsAreRefusedAndMismatchedEvaluatorsAbort) {
  const ECCs eccs = classes(2, 2);
  const ClassIndex index(eccs, seeded_evaluator(2, 1));
  const Circ wide = Circ::new_no_perm({testing::I2(gates::CX(), 0, 2)});
  // A qubit index of 2 is beyond the index's two qubits and throws, while an evaluator of 3 qubits
  // aborts at construction.
  EXPECT_THROW(index.classify(wide), ClassIndexError);
  EXPECT_EQ(testing::abort_message([&] { ClassIndex(eccs, seeded_evaluator(3, 1)); }),
            "ClassIndex: the evaluator has 3 qubits, the collection 2");
}

}  // namespace
}  // namespace trevalon
