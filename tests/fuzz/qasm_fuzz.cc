// libFuzzer harness for the OpenQASM reader. Any text must end in a
// Program or a QasmError: never a crash, an abort, a sanitizer report, a
// hang or a huge allocation. The reader's own bounds (2^24 instructions,
// 2^26 expansion steps, definitions 64 deep) keep every input's time and
// memory bounded; a program that reads must also write (when every gate has
// a spelling) and read back equal, and the relabelling reader must agree
// with the plain one on the program. The document reader must write what it
// reads and read it back equal too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/qasm_document.h"
#include "io/qasm_reader.h"
#include "io/qasm_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trevalon;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Program program = read_qasm(text);
    try {
      if (!(read_qasm(write_qasm(program)) == program)) __builtin_trap();
    } catch (const QasmError&) {
      // A gate without an OpenQASM spelling: refused on write, as documented.
    }
    try {
      if (!(read_qasm_relabelled(text).program == program)) __builtin_trap();
    } catch (const QasmError&) {
      // A malformed relabelling comment, which only this reader looks at.
    }
  } catch (const QasmError&) {
  }
  try {
    QasmDocument doc = read_qasm_document(text);
    doc.relabelling.reset();  // a comment the writer leaves to the command line
    try {
      if (!(read_qasm_document(write_qasm_document(doc)) == doc)) __builtin_trap();
    } catch (const QasmError&) {
      // A gate without an OpenQASM spelling, as above.
    }
  } catch (const QasmError&) {
  }
  return 0;
}
