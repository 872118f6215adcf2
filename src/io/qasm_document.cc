/*
 * Prints documents as OpenQASM 2.0 and moves their blocks onto new wires. Writing flattens each
 * register kind into one index range, maps each flat index back to `name[i]` through
 * RegisterNames, and puts ops[b] after block b's gates. with_rewritten_blocks and unplaced_blocks
 * both walk the blocks in order while keeping wire_of, the wire that now carries each input qubit,
 * and advance it after each block through that block's relabelling and follow. The first renames
 * blocks and ops onto those wires; the second maps placed blocks back through the inverse.
 */
#include "io/qasm_document.h"

#include <algorithm>
#include <array>
#include <utility>

#include "io/qasm_writer.h"

namespace trevalon {
namespace {

// Flat indices to `name[i]` of the registers of one kind.
class RegisterNames {
 public:
  // Records where each register of this kind starts in the flat range, in declaration order;
  // registers of the other kind are skipped and do not advance the offset. Pointers into
  // `registers` are kept, so that vector must outlive this object and must not be resized.
  RegisterNames(const std::vector<QasmRegister>& registers, QasmRegisterKind kind) {
    uint32_t offset = 0;
    for (const QasmRegister& r : registers) {
      if (r.kind != kind) continue;
      offsets_.push_back(offset);
      names_.push_back(&r.name);
      offset += r.size;
    }
  }

  // upper_bound minus one finds the last register that starts at or before `flat`. With q[2] and
  // r[3] the offsets are {0, 2}, so flat 3 gives k = 1 and `r[1]`. A zero-size register shares its
  // successor's offset and is passed over, because upper_bound lands after both.
  void append(uint32_t flat, std::string& out) const {
    const std::size_t k = static_cast<std::size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), flat) -
                                                   offsets_.begin()) - 1;
    out += *names_[k];
    out += '[';
    out += std::to_string(flat - offsets_[k]);
    out += ']';
  }

 private:
  std::vector<uint32_t> offsets_;
  std::vector<const std::string*> names_;
};

uint32_t total_size(const std::vector<QasmRegister>& registers, QasmRegisterKind kind) {
  uint32_t n = 0;
  for (const QasmRegister& r : registers) n += r.kind == kind ? r.size : 0;
  return n;
}

// `program`'s instructions with each qubit q on wire_of[q].
Program renamed(const Program& program, const std::vector<uint32_t>& wire_of) {
  Program out = program.empty_copy();
  // Room for two qubit operands; only the first in.nqubits are filled and passed on.
  std::array<uint32_t, 2> qubits{};
  for (const ProgramInstr& in : program.instrs()) {
    for (uint8_t k = 0; k < in.nqubits; ++k) qubits[k] = wire_of[in.qubits[k]];
    out.append(in.gate, std::span<const uint32_t>(qubits.data(), in.nqubits));
  }
  return out;
}

void check_relabelling(const std::vector<uint32_t>& r, uint32_t n) {
  // A relabelling of n wires must list each of 0..n-1 exactly once. The size is checked first,
  // then each entry for range and, through `seen`, for repeats: {1, 1} with n = 2 fails at its
  // second entry.
  std::vector<bool> seen(n);
  bool ok = r.size() == n;
  for (std::size_t k = 0; ok && k < r.size(); ++k) {
    ok = r[k] < n && !seen[r[k]];
    if (ok) seen[r[k]] = true;
  }
  if (!ok) throw ProgramError("a block's relabelling is not a permutation of its " + std::to_string(n) + " qubits");
}

void check_counts(const QasmDocument& doc, std::size_t nblocks, std::size_t nrelabellings) {
  if (nblocks != doc.blocks.size() || nrelabellings != doc.blocks.size()) {
    throw ProgramError("the document has " + std::to_string(doc.blocks.size()) + " blocks, got " +
                       std::to_string(nblocks) + " blocks and " + std::to_string(nrelabellings) + " relabellings");
  }
}

// Where each input qubit is after a block that ends with wire k carrying
// the qubit that was on wire r[k] when it began.
void follow(std::vector<uint32_t>& wire_of, const std::vector<uint32_t>& r) {
  // Inverts r. Since r[k] is the starting wire of what ends on wire k, wire_of_start_wire maps a
  // starting wire to its ending one. With r = {1, 0}, a swap, the qubit on wire 0 moves to wire 1
  // and the other moves to 0.
  std::vector<uint32_t> wire_of_start_wire(r.size());
  for (uint32_t k = 0; k < r.size(); ++k) wire_of_start_wire[r[k]] = k;
  for (uint32_t& w : wire_of) w = wire_of_start_wire[w];
}

std::vector<uint32_t> identity(uint32_t n) {
  std::vector<uint32_t> out(n);
  for (uint32_t k = 0; k < n; ++k) out[k] = k;
  return out;
}

}  // namespace

uint32_t QasmDocument::nqubits() const { return total_size(registers, QasmRegisterKind::kQuantum); }
uint32_t QasmDocument::nclbits() const { return total_size(registers, QasmRegisterKind::kClassical); }

std::vector<const QasmRegister*> QasmDocument::cregs() const {
  std::vector<const QasmRegister*> out;
  for (const QasmRegister& r : registers) {
    if (r.kind == QasmRegisterKind::kClassical) out.push_back(&r);
  }
  return out;
}

std::string write_qasm_document(const QasmDocument& doc) {
  const RegisterNames qubits(doc.registers, QasmRegisterKind::kQuantum);
  const RegisterNames clbits(doc.registers, QasmRegisterKind::kClassical);
  const QasmQubitText qubit_text = [&qubits](uint32_t q, std::string& out) { qubits.append(q, out); };
  const auto list = [&](const std::vector<uint32_t>& qs, std::string& out) {
    for (std::size_t k = 0; k < qs.size(); ++k) {
      if (k != 0) out += ',';
      qubits.append(qs[k], out);
    }
  };
  const std::vector<const QasmRegister*> cregs = doc.cregs();
  // The header, then every register declared in its stored order, with quantum and classical
  // declarations left interleaved as they are.
  std::string out = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";
  for (const QasmRegister& r : doc.registers) {
    out += r.kind == QasmRegisterKind::kQuantum ? "qreg " : "creg ";
    out += r.name + "[" + std::to_string(r.size) + "];\n";
  }
  for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
    append_qasm_instrs(doc.blocks[b], qubit_text, "", out);
    // The last block has no op after it, since blocks holds one more entry than ops.
    if (b == doc.ops.size()) break;
    const QasmOp& op = doc.ops[b];
    switch (op.kind) {
      case QasmOpKind::kMeasure:
        out += "measure ";
        list(op.qubits, out);
        out += " -> ";
        clbits.append(op.clbit, out);
        out += ";\n";
        break;
      case QasmOpKind::kReset:
        out += "reset ";
        list(op.qubits, out);
        out += ";\n";
        break;
      case QasmOpKind::kBarrier:
        out += "barrier ";
        list(op.qubits, out);
        out += ";\n";
        break;
      case QasmOpKind::kIf:
        // An `if` gate goes through the same instruction printer with its condition as a prefix.
        // op.creg counts classical registers only, which is why cregs() is built above.
        append_qasm_instrs(op.gate, qubit_text, "if(" + cregs[op.creg]->name + "==" + std::to_string(op.value) + ") ",
                           out);
        break;
    }
  }
  return out;
}

QasmDocument with_rewritten_blocks(const QasmDocument& doc, std::span<const Program> blocks,
                                   std::span<const std::vector<uint32_t>> relabellings) {
  check_counts(doc, blocks.size(), relabellings.size());
  const uint32_t n = doc.nqubits();
  QasmDocument out;
  out.registers = doc.registers;
  // Drops the one empty Program that a default QasmDocument starts with, so out.blocks gets one
  // entry per rewritten block.
  out.blocks.clear();
  std::vector<uint32_t> wire_of = identity(n);  // input qubit -> the wire carrying it
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].nqubits() != n) {
      throw ProgramError("block " + std::to_string(b) + " has " + std::to_string(blocks[b].nqubits()) +
                         " qubits, the document " + std::to_string(n));
    }
    check_relabelling(relabellings[b], n);
    // blocks[b] is written as if qubit k sat on wire k; renaming puts each qubit on the wire that
    // carries it after the earlier blocks.
    out.blocks.push_back(renamed(blocks[b], wire_of));
    // Wire wire_of[k] now carries what wire wire_of[r[k]] carried.
    std::vector<uint32_t> r(n);
    // Translates the relabelling from the block's own numbering to real wires. With wire_of the
    // identity and relabellings[b] = {1, 0}, r = {1, 0}, and follow then swaps the two qubits'
    // wires.
    for (uint32_t k = 0; k < n; ++k) r[wire_of[k]] = wire_of[relabellings[b][k]];
    follow(wire_of, r);
    if (b == doc.ops.size()) break;
    QasmOp op = doc.ops[b];
    // An op comes after block b, so its qubits use wire_of already advanced past that block; a
    // measure then reads the wire that now holds its qubit.
    for (uint32_t& q : op.qubits) q = wire_of[q];
    if (op.kind == QasmOpKind::kIf) op.gate = renamed(op.gate, wire_of);
    out.ops.push_back(std::move(op));
  }
  // Wire k carries input qubit r[k] (composed with a relabelling the input states).
  std::vector<uint32_t> r(n);
  // Composes the final placement with any relabelling the input stated: the wire carrying input
  // qubit q gets that qubit's input label, or q itself when there is none.
  for (uint32_t q = 0; q < n; ++q) r[wire_of[q]] = doc.relabelling ? (*doc.relabelling)[q] : q;
  // An identity result stores no relabelling, so none is reported when every wire ends carrying
  // its own qubit.
  if (r != identity(n)) out.relabelling = std::move(r);
  return out;
}

std::vector<Program> unplaced_blocks(const QasmDocument& placed, std::span<const std::vector<uint32_t>> relabellings) {
  check_counts(placed, placed.blocks.size(), relabellings.size());
  const uint32_t n = placed.nqubits();
  std::vector<Program> out;
  std::vector<uint32_t> wire_of = identity(n);
  for (std::size_t b = 0; b < placed.blocks.size(); ++b) {
    check_relabelling(relabellings[b], n);
    std::vector<uint32_t> qubit_on(n);
    // qubit_on inverts wire_of, so renaming takes each wire back to the input qubit it carries and
    // undoes the placement.
    for (uint32_t q = 0; q < n; ++q) qubit_on[wire_of[q]] = q;
    out.push_back(renamed(placed.blocks[b], qubit_on));
    std::vector<uint32_t> r(n);
    // The same wire bookkeeping as in with_rewritten_blocks, so both walks agree on wire_of before
    // each block. Here no op is visited and block widths are not checked.
    for (uint32_t k = 0; k < n; ++k) r[wire_of[k]] = wire_of[relabellings[b][k]];
    follow(wire_of, r);
  }
  return out;
}

}  // namespace trevalon
