// Execution: whether a data-parallel step runs on the worker pool
// (utils/parallel_for.h) or in order on the calling thread.
//
// Every parallel path has this sequential twin so that tests can compare
// the two; both give identical results wherever an option offers the choice.
#ifndef TREVALON_UTILS_EXECUTION_H_
#define TREVALON_UTILS_EXECUTION_H_

namespace trevalon {

enum class Execution { kSequential, kParallel };

}  // namespace trevalon

#endif  // TREVALON_UTILS_EXECUTION_H_
