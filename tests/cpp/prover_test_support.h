// Prover options shared by the prover and proof tests.
#ifndef TREVALON_TESTS_CPP_PROVER_TEST_SUPPORT_H_
#define TREVALON_TESTS_CPP_PROVER_TEST_SUPPORT_H_

#include "identity/eccprove.h"
#include "utils/execution.h"

namespace trevalon::testing {

// Options that keep every rule round and build on the calling thread.
inline ProverOptions sequential() {
  ProverOptions o;
  o.execution = Execution::kSequential;
  return o;
}

}  // namespace trevalon::testing

#endif  // TREVALON_TESTS_CPP_PROVER_TEST_SUPPORT_H_
