/*
 * Out-of-line failure paths: each builds its message and throws Abort through abort_with, the one
 * place that throws.
 */
#include "utils/abort.h"

namespace trevalon {

void abort_with(std::string message) { throw Abort(std::move(message)); }

void abort_index(std::size_t index, std::size_t len) {
  abort_with("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
             std::to_string(index));
}

void abort_assertion(const char* expr_text) { abort_with(std::string("assertion failed: ") + expr_text); }

}  // namespace trevalon
