// What the prover and proof tests share: sequential prover options, and
// identities printed in their text form when an expectation fails.
#ifndef TREVALON_TESTS_CPP_PROVER_TEST_SUPPORT_H_
#define TREVALON_TESTS_CPP_PROVER_TEST_SUPPORT_H_

#include <ostream>

#include "identity/eccprove.h"
#include "identity/idcircuit.h"
#include "utils/execution.h"

namespace trevalon {

// Found by gtest through argument-dependent lookup.
inline void PrintTo(const IdentityCirc& c, std::ostream* os) { *os << c.to_text(); }

namespace testing {

// Options that keep every rule round and build on the calling thread.
inline ProverOptions sequential() {
  ProverOptions o;
  o.execution = Execution::kSequential;
  return o;
}

}  // namespace testing
}  // namespace trevalon

#endif  // TREVALON_TESTS_CPP_PROVER_TEST_SUPPORT_H_
