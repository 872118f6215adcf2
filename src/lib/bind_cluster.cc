// The cluster search's module functions (lib/bind_cluster.h): arrays in,
// arrays out, so that what crosses processes is a few NumPy arrays per
// batch, never a Python object per circuit.
#include "lib/bind_cluster.h"

#include <algorithm>
#include <stdexcept>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "io/ecc_records.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"
#include "search/class_merge.h"
#include "search/search.h"
#include "search/shard_routing.h"
#include "state/rng.h"

namespace trevalon::py {
namespace {

// None and False both choose the canonical search; only True chooses the naive one. The other
// functions take `naive` as a plain bool and repeat the same choice inline.
SearchKind kind_of(std::optional<bool> naive) {
  return naive.value_or(false) ? SearchKind::kNaive : SearchKind::kCanonical;
}

// Runs `body`, turning the core's refusals of malformed arrays into ValueError.
template <class Body>
PyRef refusing_bad_arrays(const Body& body) {
  // Only std::invalid_argument is turned into ValueError, carrying its message; any other
  // exception passes on to the enclosing guarded call.
  try {
    return body();
  } catch (const std::invalid_argument& e) {
    raise(PyExc_ValueError, e.what());
  }
}

// Tuple order and element types (uint32, uint64, uint32, uint32, uint16) must match part_from_py,
// since the parts route_extensions returns are handed back to record_routed.
PyRef part_to_py(const RoutedPrints& p) {
  return to_py(std::make_tuple(numpy_array(std::span<const uint32_t>(p.tried)),
                               numpy_array(std::span<const uint64_t>(p.keys)),
                               numpy_array(std::span<const uint32_t>(p.npairs)),
                               numpy_array(std::span<const uint32_t>(p.perms)),
                               numpy_array(std::span<const uint16_t>(p.surfaces))));
}

RoutedPrints part_from_py(PyObject* obj) {
  // Only a tuple of exactly five items is accepted; a list, or a tuple of another length, raises
  // TypeError. Each array is read with the converter for its element type, and the label names the
  // array in conversion errors.
  if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 5) {
    raise(PyExc_TypeError, "argument 'parts': expected tuples (tried, keys, npairs, perms, surfaces) of arrays");
  }
  RoutedPrints p;
  p.tried = uint32_array_from_py(PyTuple_GET_ITEM(obj, 0), "routed tried");
  p.keys = uint64_array_from_py(PyTuple_GET_ITEM(obj, 1), "routed keys");
  p.npairs = uint32_array_from_py(PyTuple_GET_ITEM(obj, 2), "routed npairs");
  p.perms = uint32_array_from_py(PyTuple_GET_ITEM(obj, 3), "routed perms");
  p.surfaces = uint16_array_from_py(PyTuple_GET_ITEM(obj, 4), "routed surfaces");
  return p;
}

// The exclusive hold is placed in the caller's `borrow`, so the returned reference is usable only
// while that optional lives; each caller declares `borrow` in the scope where it uses the map.
RawECCs& map_argument(PyObject* obj, std::optional<Exclusive<RawECCs>>& borrow) {
  if (!is_instance<RawECCs>(obj)) raise_conversion_error(obj, PyClass<RawECCs>::kName);
  borrow.emplace(obj);
  return **borrow;
}

PyObject* route_extensions_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Six arguments are required, and `naive` may be omitted. No map is passed: routing only
  // fingerprints the batch and splits it by owner.
  static constexpr Params kSig = params(
      "route_extensions", {"evaluator", "gates", "circuits", "first_row", "owner_of_shard", "owners", "naive"}, 6);
  return guarded([&] {
    auto [evaluator, gates, circuits, first_row, owner_of_shard, owners, naive] =
        parse_args<Ref<Evaluator>, std::vector<Gate16>, PyRef, uint64_t, PyRef, uint64_t, std::optional<bool>>(
            kSig, args, nargs, kwnames);
    // The instruction list is regenerated from the evaluator's qubit count and `gates`; the uint16
    // entries of `circuits` are indices into it.
    const std::vector<Instr32> instrs = generate_instructions(evaluator->nqubits(), gates);
    QueuedCircuits sent;
    std::size_t length = 0;
    // The matrix's row count goes to sent.rows and its row length to `length`, which is then
    // narrowed to uint32_t for QueuedCircuits.
    sent.indices = uint16_matrix_from_py(circuits.get(), "argument 'circuits'", sent.rows, length);
    sent.length = static_cast<uint32_t>(length);
    const std::vector<uint8_t> table = uint8_array_from_py(owner_of_shard.get(), "argument 'owner_of_shard'");
    // `owners` must lie between 1 and kMapShards, the 16 of the message; this range also makes the
    // later narrowing to uint32_t exact.
    if (owners < 1 || owners > kMapShards) raise(PyExc_ValueError, "owners must be between 1 and 16");
    // Refusals by route_extensions of malformed arrays become ValueError; the conversion errors
    // above surface as the converters raise them.
    return refusing_bad_arrays([&] {
      std::vector<RoutedPrints> parts;
      route_extensions(*evaluator, instrs, kind_of(naive), sent, first_row, table, static_cast<uint32_t>(owners),
                       parts);
      // The list is made at its final size and filled with PyList_SET_ITEM, which takes over the
      // reference, hence release(). If part_to_py fails midway, the unfilled slots are still NULL,
      // which list deallocation allows.
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(parts.size())));
      // A NULL list means CPython has already set an error, so ErrorAlreadySet is thrown instead
      // of raising a new one.
      if (!list) throw ErrorAlreadySet{};
      for (std::size_t o = 0; o < parts.size(); ++o) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(o), part_to_py(parts[o]).release());
      }
      return list;
    });
  });
}

PyObject* record_routed_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("record_routed", {"map", "gates", "parts", "extends", "size"}, 5);
  return guarded([&] {
    auto [map_obj, gates, parts_obj, extends_obj, size] =
        parse_args<PyRef, std::vector<Gate16>, PyRef, PyRef, uint64_t>(kSig, args, nargs, kwnames);
    // PySequence_Fast takes a list, tuple or other iterable and raises TypeError with this message
    // otherwise; `seq` keeps the resulting sequence alive while its items are read.
    PyRef seq = PyRef::steal(PySequence_Fast(parts_obj.get(), "argument 'parts': expected a list of parts"));
    if (!seq) throw ErrorAlreadySet{};
    std::vector<RoutedPrints> parts;
    // Every part is converted before the map is taken, so a malformed part raises without the map
    // being held.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
      parts.push_back(part_from_py(PySequence_Fast_GET_ITEM(seq.get(), i)));
    }
    const std::vector<uint32_t> extends = uint32_array_from_py(extends_obj.get(), "argument 'extends'");
    // `size` is kept between 1 and UINT32_MAX so the narrowing for record_routed is exact.
    if (size < 1 || size > UINT32_MAX) raise(PyExc_ValueError, "size must be at least 1");
    // `borrow` is declared before `map` and outlives the recording below, keeping the exclusive
    // hold for the whole call.
    std::optional<Exclusive<RawECCs>> borrow;
    RawECCs& map = map_argument(map_obj.get(), borrow);
    // The list is regenerated from the map's qubit count, the way route_extensions builds its list
    // from the evaluator's.
    const std::vector<Instr32> instrs = generate_instructions(map.nqubits(), gates);
    return refusing_bad_arrays([&] {
      RecordedBatch out;
      record_routed(map, instrs, parts, extends, static_cast<uint32_t>(size), out);
      return to_py(std::make_tuple(numpy_array(std::span<const uint32_t>(out.created)),
                                   numpy_array(std::span<const uint32_t>(out.cells)),
                                   numpy_array(std::span<const uint8_t>(out.shards)), out.cells_added));
    });
  });
}

PyObject* write_shard_files_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("write_shard_files", {"map", "gates", "directory", "size", "shards"}, 5);
  return guarded([&] {
    auto [map_obj, gates, dir, size, shards] =
        parse_args<PyRef, std::vector<Gate16>, std::string, uint64_t, std::vector<uint64_t>>(kSig, args, nargs,
                                                                                            kwnames);
    // The type test comes before Shared<RawECCs>, so a wrong object raises the usual conversion
    // error naming RawECCs.
    if (!is_instance<RawECCs>(map_obj.get())) raise_conversion_error(map_obj.get(), PyClass<RawECCs>::kName);
    Shared<RawECCs> map(map_obj.get());
    // Shard numbers are narrowed to uint32_t for write_shard_files.
    const std::vector<uint32_t> which(shards.begin(), shards.end());
    const std::vector<Instr32> instrs = generate_instructions(map->nqubits(), gates);
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>> out;
    for (const auto& e : write_shard_files(dir, static_cast<uint32_t>(size), *map, which, instrs)) {
      // Each result becomes (length, checksum, buckets, cells), the four numbers commit_level
      // expects for each shard in its `shards` argument.
      out.emplace_back(e.seal.length, e.seal.checksum, e.buckets, e.cells);
    }
    return to_py(out);
  });
}

PyObject* commit_level_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig =
      params("commit_level", {"directory", "evaluator", "gates", "max_size", "naive", "seed", "size", "counters",
                              "shards", "order", "queue"},
             11);
  return guarded([&] {
    auto [dir, evaluator, gates, max_size, naive, seed, size, counters, shards, order, queue] =
        parse_args<std::string, Ref<Evaluator>, std::vector<Gate16>, uint64_t, bool, uint64_t, uint64_t,
                   std::vector<uint64_t>, std::vector<std::vector<uint64_t>>, PyRef,
                   PyRef>(kSig, args, nargs, kwnames);
    // `counters` must hold exactly three values, in the order explored, evaluated, offered; they
    // fill SearchCounters in that order below.
    if (counters.size() != 3) raise(PyExc_ValueError, "counters must be [explored, evaluated, offered]");
    if (shards.size() != kMapShards) raise(PyExc_ValueError, "shards must hold the seal of each of the 16 shards");
    const SearchKind kind = naive ? SearchKind::kNaive : SearchKind::kCanonical;
    // The run is described from the same arguments begin_checkpoint uses. An existing checkpoint
    // in `dir` is reopened against it, otherwise a new one is started, so a commit into an empty
    // directory starts the checkpoint itself.
    CheckpointRun run = checkpoint_run(*evaluator, gates, max_size, kind, seed, dir);
    SearchCheckpoint checkpoint = SearchCheckpoint::exists(dir)
                                      ? SearchCheckpoint::reopen(dir, run, *evaluator)
                                      : SearchCheckpoint::start(dir, std::move(run), *evaluator);
    // These arrays are converted only after the checkpoint is opened, so a malformed `order` or
    // `queue` raises after reopen or start has run.
    const std::vector<uint8_t> order_bytes = uint8_array_from_py(order.get(), "argument 'order'");
    const std::vector<uint32_t> queue_cells = uint32_array_from_py(queue.get(), "argument 'queue'");
    SearchCheckpoint::WrittenLevel level;
    level.size = static_cast<uint32_t>(size);
    level.counters = SearchCounters{counters[0], counters[1], counters[2]};
    // Each shard entry must be four numbers. For shard s given [L, C, B, N], the seal is
    // FileSeal{L, C}, with B buckets and N cells.
    for (uint32_t s = 0; s < kMapShards; ++s) {
      const std::vector<uint64_t>& e = shards[s];
      if (e.size() != 4) raise(PyExc_ValueError, "each shard must be (length, checksum, buckets, cells)");
      level.shards[s] = {FileSeal{e[0], e[1]}, e[2], e[3]};
    }
    level.order = order_bytes;
    level.queue = queue_cells;
    // The level is saved only after every shard entry has passed its check.
    checkpoint.save_written(level);
    return py_none();
  });
}

PyObject* begin_checkpoint_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig =
      params("begin_checkpoint", {"directory", "evaluator", "gates", "max_size", "naive", "seed"}, 6);
  return guarded([&] {
    auto [dir, evaluator, gates, max_size, naive, seed] =
        parse_args<std::string, Ref<Evaluator>, std::vector<Gate16>, uint64_t, bool, uint64_t>(kSig, args, nargs,
                                                                                             kwnames);
    const SearchKind kind = naive ? SearchKind::kNaive : SearchKind::kCanonical;
    // The checkpoint returned by start is discarded; the call is made for its checks and for
    // creating `directory`.
    SearchCheckpoint::start(dir, checkpoint_run(*evaluator, gates, max_size, kind, seed, dir), *evaluator);
    return py_none();
  });
}

// The checkpoint in `dir` reopened for the run; `seed` None takes the saved one.
SearchCheckpoint reopened(const std::string& dir, const Evaluator& evaluator, const std::vector<Gate16>& gates,
                          uint64_t max_size, bool naive, std::optional<uint64_t> seed) {
  // `naive` maps to a SearchKind here as in the other functions; `seed` stays optional all the way
  // to checkpoint_run.
  const SearchKind kind = naive ? SearchKind::kNaive : SearchKind::kCanonical;
  return SearchCheckpoint::reopen(dir, checkpoint_run(evaluator, gates, max_size, kind, seed, dir), evaluator);
}

PyObject* load_shards_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig =
      params("load_shards", {"directory", "evaluator", "gates", "max_size", "naive", "seed", "shards"}, 7);
  return guarded([&] {
    // `seed` is parsed as optional, so None takes the saved seed through reopened.
    auto [dir, evaluator, gates, max_size, naive, seed, shards] =
        parse_args<std::string, Ref<Evaluator>, std::vector<Gate16>, uint64_t, bool, std::optional<uint64_t>,
                   std::vector<uint64_t>>(kSig, args, nargs, kwnames);
    const std::vector<uint32_t> which(shards.begin(), shards.end());
    // The loaded map is wrapped as a new Python object; the reopened checkpoint is a temporary
    // that ends with this statement.
    return wrap(reopened(dir, *evaluator, gates, max_size, naive, seed).load_shards(which));
  });
}

PyObject* load_queue_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig =
      params("load_queue", {"directory", "evaluator", "gates", "max_size", "naive", "seed"}, 6);
  return guarded([&] {
    auto [dir, evaluator, gates, max_size, naive, seed] =
        parse_args<std::string, Ref<Evaluator>, std::vector<Gate16>, uint64_t, bool, std::optional<uint64_t>>(
            kSig, args, nargs, kwnames);
    const SearchCheckpoint checkpoint = reopened(dir, *evaluator, gates, max_size, naive, seed);
    // The whole state of the last complete level is loaded, using Execution::kParallel.
    SearchState state = checkpoint.load(Execution::kParallel);
    const std::vector<Instr32> instrs = checkpoint.info().run.instrs;
    std::vector<std::pair<Instr32, uint16_t>> index_of;
    // index_of pairs each instruction with its position and is sorted so lower_bound can turn an
    // instruction back into its index. For example, run instrs [b, a] with a < b give index_of
    // [(a, 1), (b, 0)], and looking up b yields 0.
    for (std::size_t j = 0; j < instrs.size(); ++j) index_of.emplace_back(instrs[j], static_cast<uint16_t>(j));
    std::sort(index_of.begin(), index_of.end());
    const std::size_t length = state.size;  // queued circuits have as many instructions as levels are complete
    std::vector<uint16_t> rows;
    std::vector<uint32_t> cells;
    std::vector<Instr32> circuit;
    for (const AliasList cell : state.queue) {
      state.map.arena().collect(cell, circuit);
      // Every queued circuit must have exactly `length` instructions, so the rows form a
      // rectangular cells.size() by length matrix.
      if (circuit.size() != length) raise(PyExc_ValueError, dir + ": a queued circuit has another length");
      for (const Instr32& i : circuit) {
        // The search key pairs the instruction with 0, which orders no later than any entry with
        // the same instruction, so lower_bound stops on that instruction's entry.
        rows.push_back(std::lower_bound(index_of.begin(), index_of.end(), std::make_pair(i, uint16_t{0}))->second);
      }
      // Each cell's handle is recorded in the same order as its row.
      cells.push_back(cell.index());
    }
    const std::vector<uint8_t> order(state.map.order().begin(), state.map.order().end());
    const std::vector<uint64_t> counters = {state.counters.explored, state.counters.evaluated,
                                            state.counters.offered};
    const uint64_t ncells = state.map.arena().size();
    // The tuple is (size, [explored, evaluated, offered], order, queue cells, queue rows, ncells);
    // the rows array is shaped cells.size() by length, the same uint16 row form route_extensions
    // reads as `circuits`.
    return to_py(std::make_tuple(uint64_t{state.size}, counters, numpy_array(std::span<const uint8_t>(order)),
                                 numpy_array(std::span<const uint32_t>(cells)),
                                 numpy_array(std::span<const uint16_t>(rows), cells.size(), length), ncells));
  });
}

PyObject* export_cells_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("export_cells", {"map", "gates", "shards"}, 3);
  return guarded([&] {
    auto [map_obj, gates, shards] =
        parse_args<PyRef, std::vector<Gate16>, std::vector<uint64_t>>(kSig, args, nargs, kwnames);
    // As in write_shard_files, the type test precedes Shared so a wrong object raises the
    // conversion error.
    if (!is_instance<RawECCs>(map_obj.get())) raise_conversion_error(map_obj.get(), PyClass<RawECCs>::kName);
    Shared<RawECCs> map(map_obj.get());
    const std::vector<Instr32> instrs = generate_instructions(map->nqubits(), gates);
    return refusing_bad_arrays([&] {
      PyRef list = PyRef::steal(PyList_New(0));
      if (!list) throw ErrorAlreadySet{};
      for (const uint64_t s : shards) {
        // Each shard must be below kMapShards. Entries come out in the order the shards are
        // listed, one per listed shard, repeats included.
        if (s >= kMapShards) raise(PyExc_ValueError, "shards must be between 0 and 15");
        const ShardCells cells = export_cells(*map, static_cast<uint32_t>(s), instrs);
        // Each entry is (shard, heads, tails), the form import_cells reads back.
        PyRef item = to_py(std::make_tuple(uint64_t{cells.shard}, numpy_array(std::span<const uint16_t>(cells.heads)),
                                           numpy_array(std::span<const uint32_t>(cells.tails))));
        if (PyList_Append(list.get(), item.get()) != 0) throw ErrorAlreadySet{};
      }
      return list;
    });
  });
}

PyObject* import_cells_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("import_cells", {"map", "gates", "cells"}, 3);
  return guarded([&] {
    auto [map_obj, gates, cells_obj] = parse_args<PyRef, std::vector<Gate16>, PyRef>(kSig, args, nargs, kwnames);
    // As in record_routed, every entry is read and checked before the map is taken, so a malformed
    // entry raises before any cells are imported.
    PyRef seq = PyRef::steal(
        PySequence_Fast(cells_obj.get(), "argument 'cells': expected a list of (shard, heads, tails)"));
    if (!seq) throw ErrorAlreadySet{};
    std::vector<ShardCells> parts;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
      // Each entry must be a tuple of exactly three items; a list in its place raises TypeError.
      if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3) {
        raise(PyExc_TypeError, "argument 'cells': expected a list of (shard, heads, tails)");
      }
      ShardCells cells;
      const uint64_t shard = from_py<uint64_t>(PyTuple_GET_ITEM(item, 0));
      // The shard is range-checked before it is narrowed to uint32_t.
      if (shard >= kMapShards) raise(PyExc_ValueError, "shards must be between 0 and 15");
      cells.shard = static_cast<uint32_t>(shard);
      cells.heads = uint16_array_from_py(PyTuple_GET_ITEM(item, 1), "cell heads");
      cells.tails = uint32_array_from_py(PyTuple_GET_ITEM(item, 2), "cell tails");
      parts.push_back(std::move(cells));
    }
    std::optional<Exclusive<RawECCs>> borrow;
    RawECCs& map = map_argument(map_obj.get(), borrow);
    const std::vector<Instr32> instrs = generate_instructions(map.nqubits(), gates);
    return refusing_bad_arrays([&] {
      // Parts are imported in list order, all under the one exclusive hold in `borrow`.
      for (const ShardCells& cells : parts) import_cells(map, cells, instrs);
      return py_none();
    });
  });
}

PyObject* class_part_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("class_part", {"map", "shards", "min_circuits"}, 3);
  return guarded([&] {
    auto [map_obj, shards, min_circuits] =
        parse_args<PyRef, std::vector<uint64_t>, uint64_t>(kSig, args, nargs, kwnames);
    if (!is_instance<RawECCs>(map_obj.get())) raise_conversion_error(map_obj.get(), PyClass<RawECCs>::kName);
    SimplifyOptions options;
    options.min_circuits = min_circuits;
    // options.shards is cleared first so only the listed shards end up set, and repeats set the
    // same bit. For example, shards [0, 3, 3] select shards 0 and 3.
    options.shards.reset();
    for (const uint64_t s : shards) {
      if (s >= kMapShards) raise(PyExc_ValueError, "shards must be between 0 and 15");
      options.shards.set(s);
    }
    Shared<RawECCs> map(map_obj.get());
    // The simplified classes are serialized to class record bytes, the form merge_class_parts
    // reads back.
    const std::string bytes = eccs_to_bytes(map->simplify(options));
    // PyBytes_FromStringAndSize copies the bytes into a new bytes object; NULL means CPython has
    // already set an error.
    PyRef out = PyRef::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    if (!out) throw ErrorAlreadySet{};
    return out;
  });
}

PyObject* merge_class_parts_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("merge_class_parts", {"parts", "nqubits"}, 2);
  return guarded([&] {
    auto [parts_obj, nqubits] = parse_args<PyRef, uint64_t>(kSig, args, nargs, kwnames);
    PyRef seq = PyRef::steal(PySequence_Fast(parts_obj.get(), "argument 'parts': expected a list of bytes"));
    if (!seq) throw ErrorAlreadySet{};
    // nqubits is capped at UINT32_MAX so the narrowing in the merge call is exact.
    if (nqubits > UINT32_MAX) raise(PyExc_ValueError, "nqubits out of range");
    std::vector<ECCs> parts;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
      if (!PyBytes_Check(item)) raise(PyExc_TypeError, "argument 'parts': expected a list of bytes");
      // The span views the bytes object's own buffer without copying; this holds because `seq`
      // keeps the item alive while eccs_from_bytes reads it.
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(item)),
                                           static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
      parts.push_back(eccs_from_bytes(bytes));
    }
    // Only the merge runs inside refusing_bad_arrays, so its std::invalid_argument becomes
    // ValueError, while eccs_from_bytes above runs outside it.
    return refusing_bad_arrays([&] { return to_py(merge_sorted_classes(parts, static_cast<uint32_t>(nqubits))); });
  });
}

// The module-level functions of the cluster search, ended by the kMethodsEnd sentinel.
PyMethodDef kClusterFunctions[] = {
    method("route_extensions", route_extensions_py,
           "route_extensions(evaluator, gates, circuits, first_row, owner_of_shard, owners, naive=False)\n--\n\n"
           "Fingerprints every extension of `circuits` (uint16 rows of instruction indices, rows\n"
           "`first_row`, ... of their batch) with its surface gates, cut into one part per owner\n"
           "(`owner_of_shard`: uint8 array, the owner of each of the 16 shards). Each part is\n"
           "(tried, keys, npairs, perms, surfaces) arrays in batch order."),
    method("record_routed", record_routed_py,
           "record_routed(map, gates, parts, extends, size)\n--\n\n"
           "Records the routed `parts` of a batch (in batch order) into the shards of `map` that\n"
           "own them; `extends` holds the cell of each queued circuit of the batch. Returns\n"
           "(created, cells, shards, cells_added): the tried circuits that created buckets, their\n"
           "cells and shards, and the cells the batch added. The map's order is left to the caller."),
    method("write_shard_files", write_shard_files_py,
           "write_shard_files(map, gates, directory, size, shards)\n--\n\n"
           "Writes `shards` of `map` as level `size` of the checkpoint in `directory`, durably;\n"
           "returns (length, checksum, buckets, cells) per shard."),
    method("commit_level", commit_level_py,
           "commit_level(directory, evaluator, gates, max_size, naive, seed, size, counters, shards, order, queue)"
           "\n--\n\n"
           "Commits level `size` whose shard files the owners wrote (`shards`: their seals and\n"
           "counts), with the order of the buckets (uint8) and the queue's cells (uint32)."),
    method("begin_checkpoint", begin_checkpoint_py,
           "begin_checkpoint(directory, evaluator, gates, max_size, naive, seed)\n--\n\n"
           "Checks that a new checkpoint can be started in `directory` (created when missing)."),
    method("load_shards", load_shards_py,
           "load_shards(directory, evaluator, gates, max_size, naive, seed, shards)\n--\n\n"
           "A map holding only `shards` of the checkpoint's last complete level."),
    method("load_queue", load_queue_py,
           "load_queue(directory, evaluator, gates, max_size, naive, seed)\n--\n\n"
           "What the driver of a resumed run needs: (size, counters, order, queue cells, queue rows,\n"
           "cells) of the checkpoint's last complete level."),
    method("export_cells", export_cells_py,
           "export_cells(map, gates, shards)\n--\n\n"
           "The cells of `shards` of `map`'s arena: per shard (shard, heads, tails), the uint16\n"
           "instruction index and uint32 tail handle of each cell in the order they were made."),
    method("import_cells", import_cells_py,
           "import_cells(map, gates, cells)\n--\n\n"
           "Adds the `cells` of other owners (what `export_cells` gives) to `map`'s arena under\n"
           "their handles, so that its buckets' circuits can be read; parts held already are\n"
           "left alone. ValueError for cells that do not fit."),
    method("class_part", class_part_py,
           "class_part(map, shards, min_circuits)\n--\n\n"
           "The sorted classes of at least `min_circuits` circuits of the buckets in `shards` of\n"
           "`map`, as class record bytes: an owner's part of the final classes."),
    method("merge_class_parts", merge_class_parts_py,
           "merge_class_parts(parts, nqubits)\n--\n\n"
           "The classes of the owners' `parts` (class record bytes of `class_part`) merged into one\n"
           "sorted ECCs on `nqubits` qubits; ValueError for a part that is not sorted or has\n"
           "another qubit count."),
    kMethodsEnd,
};

}  // namespace

// Registers kClusterFunctions on `module` through add_private_functions and returns its result.
bool add_cluster_functions(PyObject* module) {
  return add_private_functions(module, kClusterFunctions);
}

}  // namespace trevalon::py
