// Export of ECC collections as Quartz ECC-set JSON, a write-only format for
// other circuit optimisers.
//
// The document is `[[[0],[0]],{members}]`, compact (no spaces, no line
// feed). Each class of two or more circuits becomes one member per distinct
// trailing permutation among its pairs ("variant"), keyed "{k:x}_{v}" (class
// index in hex, variant number), members in byte order of their keys. A
// variant lists every circuit of the class with its permutation relative to
// the variant's base permutation written out as swap gates; each circuit is
// [[width, gate count], [[gate, [qubits], [qubits]], ...]] with qubits as
// "Q<n>".
//
// The optimiser-ready form (QuartzOptions::optimizer_ready) is what Quartz's
// optimiser accepts: it pairs every two circuits of a member and needs them
// to declare one qubit count, and it reads gate names as its own gates. So
// each member keeps only the circuits whose permutation equals its base
// permutation (no swap gates: those circuits are equal as they stand), all
// declared at the member's largest width; members of fewer than two
// circuits are dropped and the kept members of a class are numbered from 0;
// every gate must be one of `kQuartzGateNames` with Quartz's matrix for
// that name, or a symbolic rz (written "rz" with a parameter), or the export
// throws before anything is written. When classes hold symbolic gates the
// whole document, in either form, takes the symbolic form of
// io/quartz_symbolic.h; in the swap-gate form each member's circuits (swaps
// included) are then declared at the member's largest width.
//
// Collections loaded from files are validated before anything is built:
// malformed classes abort. Thread safety: only reads the collection.
#ifndef TREVALON_IO_QUARTZ_H_
#define TREVALON_IO_QUARTZ_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circ/instr.h"
#include "io/file_replace.h"
#include "search/ecc.h"

namespace trevalon {

struct QuartzOptions {
  // The optimiser-ready form instead of the swap-gate form `dump_quartz` writes by default.
  bool optimizer_ready = false;
};

// The gates Quartz's optimiser knows by name without parameters.
inline constexpr std::array<std::string_view, 13> kQuartzGateNames = {
    "h", "x", "y", "z", "s", "sdg", "t", "tdg", "sx", "cx", "cz", "ch", "swap"};

// One variant: an instruction list per circuit of the class, swaps appended.
using QuartzVariant = std::vector<std::vector<Instr32>>;

// The variants of `ecc`, one per distinct permutation in order of first
// occurrence; variant 0 equals `ecc.circuits()`. Aborts in the permutation
// product when the pairs' permutations differ in length.
std::vector<QuartzVariant> generate_ecc_with_swap(const ECC& ecc);

// The members of the optimiser-ready form of `ecc`: for each distinct
// permutation in order of first occurrence, the circuits carrying it,
// without swaps; only members of two or more circuits.
std::vector<QuartzVariant> generate_ecc_without_swap(const ECC& ecc);

// Appends the JSON array of circuit entries of `variant` to `out`. Each
// circuit declares its own width, or `shared_width` when given.
void ecc_to_json(const QuartzVariant& variant, std::string& out,
                 std::optional<unsigned> shared_width = std::nullopt);

// What an export wrote: its members and the circuits in them.
struct QuartzCounts {
  uint64_t members = 0;
  uint64_t circuits = 0;
};

// The whole document. Aborts (ECC::validate) when any class is malformed
// for `eccs.nqubits()`. In the optimiser-ready form, throws RecordError
// kQuartzGate naming the first offending gate and the accepted names.
std::string as_quartz(const ECCs& eccs, const QuartzOptions& options = {});

// Writes the document `as_quartz` builds to the file at `path`, streaming
// it a class at a time (memory does not grow with the output), through
// io/file_replace.h: a failed or interrupted export leaves the old file
// intact, and a malformed class or a refused gate is found before any file
// is touched. Throws what `as_quartz` throws, RecordError kCreateFile when
// the file cannot be created, kWriteJson ("Failed to write JSON: {os
// text}") when writing fails, and WriteInterrupted. Returns what it wrote.
QuartzCounts dump_quartz(const ECCs& eccs, const std::string& path, const QuartzOptions& options = {},
                         const WriteOptions& write_options = {});

// The name the optimiser-ready form writes for `gate`: its name when it is
// one of `kQuartzGateNames` with Quartz's matrix, "rz" for a symbolic rz,
// otherwise nothing.
std::optional<std::string> quartz_gate_name(Gate16 gate);

}  // namespace trevalon

#endif  // TREVALON_IO_QUARTZ_H_
