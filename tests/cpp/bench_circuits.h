// Where the shared benchmark circuits are: TREVALON_BENCH_CIRCUITS when set,
// else shared/bench-circuits beside the checkout. Tests that read them skip
// when neither exists.
#ifndef TREVALON_TESTS_CPP_BENCH_CIRCUITS_H_
#define TREVALON_TESTS_CPP_BENCH_CIRCUITS_H_

#include <cstdlib>
#include <filesystem>

namespace trevalon {

inline std::filesystem::path bench_circuits_dir() {
  if (const char* dir = std::getenv("TREVALON_BENCH_CIRCUITS")) return dir;
  return std::filesystem::path(TREVALON_SOURCE_DIR).parent_path() / "shared" / "bench-circuits";
}

}  // namespace trevalon

#endif  // TREVALON_TESTS_CPP_BENCH_CIRCUITS_H_
