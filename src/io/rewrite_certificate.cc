/*
 * Renders an optimiser's result as a JSON rewrite certificate: one object per step, in the order
 * of result.steps, followed by the qubit count and the result's relabelling. Each specialised step
 * kind has a helper that writes a "kind" tag and its replacement gates as [name, qubits] pairs;
 * the plain rewrite step is written without a tag, as its positions, piece, class, replacement and
 * moves. Instruction lists look up gate names through the result's program, so that program must
 * hold every gate the steps refer to. ordered_json keeps keys in insertion order, so a given
 * result always yields the same text.
 */
#include "io/rewrite_certificate.h"

#include "nlohmann/json.hpp"

namespace trevalon {
namespace {

// `program` holds the gates the instructions name: the optimiser's result,
// whose table of local gates every program of the run shares.
nlohmann::ordered_json instrs_json(const Program& program, const std::vector<ProgramInstr>& instrs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ProgramInstr& in : instrs) {
    nlohmann::ordered_json qubits = nlohmann::ordered_json::array();
    // Only the qubits the instruction uses are listed, giving an entry such as [name, [0, 2]].
    for (uint32_t q : in.used()) qubits.push_back(q);
    out.push_back({program.gate(in.gate).display_name(), std::move(qubits)});
  }
  return out;
}

nlohmann::ordered_json merge_json(const MergeStep& step) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const MergeGroup& group : step.groups) {
    nlohmann::ordered_json replacement = nlohmann::ordered_json::array();
    for (const GateRef& gate : group.replacement) {
      // All of a group's gates act on the group's single qubit, so each gate's qubit list is that
      // one qubit.
      replacement.push_back({gate.display_name(), nlohmann::ordered_json::array({group.qubit})});
    }
    nlohmann::ordered_json g = nlohmann::ordered_json::object();
    g["rotations"] = group.rotations;
    g["replacement"] = std::move(replacement);
    groups.push_back(std::move(g));
  }
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  s["kind"] = "merge";
  s["groups"] = std::move(groups);
  return s;
}

nlohmann::ordered_json cancel_json(const CancelStep& step) {
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  for (const CancelPair& pair : step.pairs) {
    nlohmann::ordered_json replacement = nlohmann::ordered_json::array();
    // Cancel replacements carry their own qubit lists, which are written as stored.
    for (const auto& [gate, qubits] : pair.replacement) replacement.push_back({gate.display_name(), qubits});
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    p["first"] = pair.first;
    p["second"] = pair.second;
    p["replacement"] = std::move(replacement);
    pairs.push_back(std::move(p));
  }
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  s["kind"] = "cancel";
  s["pairs"] = std::move(pairs);
  return s;
}

nlohmann::ordered_json runs_json(const RunsStep& step) {
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
  for (const QubitRun& run : step.runs) {
    nlohmann::ordered_json replacement = nlohmann::ordered_json::array();
    for (const GateRef& gate : run.replacement) {
      replacement.push_back({gate.display_name(), nlohmann::ordered_json::array({run.qubit})});
    }
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    r["positions"] = run.positions;
    r["replacement"] = std::move(replacement);
    runs.push_back(std::move(r));
  }
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  s["kind"] = "runs";
  s["runs"] = std::move(runs);
  return s;
}

nlohmann::ordered_json blocks_json(const BlocksStep& step) {
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  for (const QubitBlock& block : step.blocks) {
    nlohmann::ordered_json replacement = nlohmann::ordered_json::array();
    for (const auto& [gate, qubits] : block.replacement) replacement.push_back({gate.display_name(), qubits});
    nlohmann::ordered_json b = nlohmann::ordered_json::object();
    b["positions"] = block.positions;
    b["replacement"] = std::move(replacement);
    blocks.push_back(std::move(b));
  }
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  s["kind"] = "blocks";
  s["blocks"] = std::move(blocks);
  return s;
}

nlohmann::ordered_json swaps_json(const Program& program, const SwapsStep& step) {
  nlohmann::ordered_json swaps = nlohmann::ordered_json::array();
  for (const OrderSwap& swap : step.swaps) {
    nlohmann::ordered_json w = nlohmann::ordered_json::object();
    // A braced pair of numbers becomes a two-element JSON array; nlohmann would build an object
    // only from pairs whose first element is a string.
    w["wires"] = {swap.wires.first, swap.wires.second};
    w["replacement"] = instrs_json(program, swap.gates);
    swaps.push_back(std::move(w));
  }
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  s["kind"] = "swaps";
  s["swaps"] = std::move(swaps);
  return s;
}

}  // namespace

std::string rewrite_certificate_json(const OptimizeResult& result, uint32_t nqubits) {
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  // The document claims version 1 only when every step is a plain rewrite step; a single step of
  // any other kind makes it version 2.
  bool pieces_only = true;
  for (const OptimizeStep& any : result.steps) {
    if (const MergeStep* merge = std::get_if<MergeStep>(&any)) {
      steps.push_back(merge_json(*merge));
      pieces_only = false;
      continue;
    }
    if (const CancelStep* cancel = std::get_if<CancelStep>(&any)) {
      steps.push_back(cancel_json(*cancel));
      pieces_only = false;
      continue;
    }
    if (const RunsStep* runs = std::get_if<RunsStep>(&any)) {
      steps.push_back(runs_json(*runs));
      pieces_only = false;
      continue;
    }
    if (const BlocksStep* blocks = std::get_if<BlocksStep>(&any)) {
      steps.push_back(blocks_json(*blocks));
      pieces_only = false;
      continue;
    }
    if (const SwapsStep* swaps = std::get_if<SwapsStep>(&any)) {
      steps.push_back(swaps_json(result.program, *swaps));
      pieces_only = false;
      continue;
    }
    // A step that is none of the five kinds above is taken to be a RewriteStep; std::get throws
    // std::bad_variant_access if the variant holds any other alternative.
    const RewriteStep& step = std::get<RewriteStep>(any);
    nlohmann::ordered_json moves = nlohmann::ordered_json::array();
    // Each move is written as a two-element array [a, b].
    for (const auto& [a, b] : step.moves) moves.push_back({a, b});
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["positions"] = step.positions;
    s["piece"] = instrs_json(result.program, step.piece);
    s["class"] = step.class_index;
    s["replacement"] = instrs_json(result.program, step.replacement);
    s["moves"] = std::move(moves);
    steps.push_back(std::move(s));
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["format"] = "trevalon rewrite certificate";
  doc["version"] = pieces_only ? 1 : 2;
  doc["qubits"] = nqubits;
  doc["steps"] = std::move(steps);
  doc["relabelling"] = result.relabelling;
  // dump(1) indents each level by one space, and the text ends with a newline.
  return doc.dump(1) + "\n";
}

}  // namespace trevalon
