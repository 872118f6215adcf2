"""`trevalon generate`: enumerate circuits, group them into classes, write them."""
from __future__ import annotations

import argparse
import sys
from collections.abc import Callable
from typing import Any

from ... import CheckpointError, RawECCs
from ...cluster import ClusterError, parse_cluster
from ..errors import EXIT_INTERRUPTED, CommandError, UsageError
from ..files import Path, check_outputs, save
from ..gates import GATE_FAMILIES, gates_quartz_cannot_name, parse_gates
from ..generation import ClassRequest, generate_classes, print_summary, wrote_quartz, wrote_records
from ..memory_guard import refusal_message
from ..options import (MAX_QUBITS, add_gate_option, add_seed_argument, add_subcommand, bounded_int, chosen_seed,
                       memory_size, seed_line)
from ..progress import display_for

# A run that stopped before a size that would not fit in memory.
EXIT_STOPPED_FOR_MEMORY = 3


def _resume_hint(directory: str) -> str:
    """Where a stopped run's checkpoint stands, and the command that continues it."""
    try:
        size = RawECCs.checkpoint_info(directory)["size"]
    except CheckpointError:
        return f"no level was complete, so {directory} holds no checkpoint yet"
    return f"the checkpoint in {directory} holds size {size}; continue with: trevalon generate --resume {directory}"


def _cluster_argument(text: str) -> str:
    """An argparse type for --cluster: the text, once it names a cluster."""
    try:
        parse_cluster(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None
    return text


def _run_arguments(args: argparse.Namespace) -> None:
    """Fills in -n, -g, -s, --seed, --naive and --symbol-uses from the checkpoint of --resume
    where they are not given; given ones must agree with it, which the search
    checks."""
    if args.resume is None:
        if args.stop_after_level is not None and args.checkpoint is None:
            raise UsageError("--stop-after-level needs --checkpoint DIR or --resume DIR")
        return
    info = RawECCs.checkpoint_info(args.resume)
    if args.qubits is None:
        args.qubits = info["qubits"]
    if args.gates is None:
        args.gates = ",".join(info["gates"])
    if args.size is None:
        args.size = info["max_size"]
    if args.seed is None:
        args.seed = info["seed"]
    args.naive = args.naive or info["naive"]
    # The gates name their symbols ("rz(θ0)"); the budget is the run's own.
    if args.symbol_uses is None:
        args.symbol_uses = info["symbol_uses"]


def run(args: argparse.Namespace) -> int:
    # A resumed run's gates carry their symbols already.
    if args.symbol_uses is not None and not args.symbols and args.resume is None:
        raise UsageError("--symbol-uses needs --symbols M")
    _run_arguments(args)
    gates = parse_gates(args.gates, args.qubits, args.symbols)
    if args.symbols and not any(g.symbolic for g in gates):
        raise UsageError(f"--symbols needs a gate family in -g ({', '.join(GATE_FAMILIES)})")
    if args.quartz_swaps and not args.quartz:
        raise UsageError("--quartz-swaps needs -q/--quartz FILE")
    if args.quartz and not args.quartz_swaps:
        unnamed = gates_quartz_cannot_name(gates)
        if unnamed:
            verb = "has" if len(unnamed) == 1 else "have"
            raise UsageError(f"-q writes only gates that Quartz's optimizer knows by name; {', '.join(unnamed)} "
                             f"{verb} no Quartz name (--quartz-swaps writes any gate name)")
    # A long search must not end in an output that cannot be created.
    outputs = ((args.records, "the class record file (-o)"), (args.quartz, "the Quartz JSON file (-q)"))
    check_outputs([Path(path, role, output=True) for path, role in outputs if path])
    seed = chosen_seed(args)
    checkpoint = args.resume if args.resume is not None else args.checkpoint
    request = ClassRequest(args.qubits, gates, args.size, seed=seed, naive=args.naive, keep_single=args.all,
                           max_memory=args.max_memory, checkpoint=checkpoint, resume=args.resume is not None,
                           stop_after=args.stop_after_level, cluster=args.cluster,
                           symbol_uses=(args.symbol_uses or 1) if args.symbols else args.symbol_uses)
    try:
        g = generate_classes(request, display_for(sys.stderr, args.progress))
    except ClusterError as exc:
        hint = f"; {_resume_hint(checkpoint)}" if checkpoint is not None else ""
        raise CommandError(f"{exc}{hint}") from None
    except KeyboardInterrupt:
        if checkpoint is None:
            raise
        print(f"trevalon: interrupted; {_resume_hint(checkpoint)}", file=sys.stderr)
        return EXIT_INTERRUPTED

    def write_quartz() -> str:
        members, circuits = save(args.quartz, "the Quartz JSON",
                                 lambda path: g.eccs.export_quartz(path, swaps=args.quartz_swaps))
        return wrote_quartz(members, circuits, args.quartz, args.quartz_swaps)

    def write_records() -> str:
        save(args.records, "the class records", g.eccs.dump_postcard)
        return wrote_records(g.eccs, args.records)

    writes: list[tuple[str, Callable[[], str]]] = [
        (path, write) for path, write in ((args.quartz, write_quartz), (args.records, write_records)) if path]
    wrote: list[str] = []
    try:
        for _, write in writes:
            wrote.append(write())
    except KeyboardInterrupt:
        # Each file is written whole or not at all: say which are complete.
        for line in wrote:
            print(line, flush=True)
        missing = ", ".join(path for path, _ in writes[len(wrote):])
        print(f"trevalon: interrupted while writing; not written: {missing}", file=sys.stderr)
        return EXIT_INTERRUPTED
    print_summary(g, sys.stdout)
    print(seed_line(seed))
    for line in wrote:
        print(line)
    if g.refused is not None:
        sys.stdout.flush()
        print(f"trevalon: {refusal_message(g.refused)}", file=sys.stderr)
        if checkpoint is not None:
            print(f"trevalon: {_resume_hint(checkpoint)}", file=sys.stderr)
        return EXIT_STOPPED_FOR_MEMORY
    return 0


def _required_unless_resumed(parser: argparse.ArgumentParser, actions: list[argparse.Action]) -> None:
    """Makes `actions` required only when the command line has no --resume,
    whose checkpoint gives them; argparse's own check and words stay."""
    parse_known_args = parser.parse_known_args

    def parse(args: Any = None, namespace: Any = None) -> Any:
        words = list(args) if args is not None else []
        resumed = any(word == "--resume" or word.startswith("--resume=") for word in words)
        for action in actions:
            action.required = not resumed
        return parse_known_args(args, namespace)

    parser.parse_known_args = parse  # type: ignore[method-assign]


def add_parser(sub: Any) -> None:
    gen = add_subcommand(
        sub, "generate",
        help="enumerate circuits and group them into equivalent-circuit classes",
        description="Enumerate every circuit over a gate set up to a size, group equal unitaries "
        "(up to global phase and qubit relabelling) into classes, and write them.",
    )
    run_defining = [
        gen.add_argument("-n", "--qubits", type=bounded_int(1, MAX_QUBITS), required=True,
                         help="number of qubits (1 to 8)"),
        gen.add_argument("-g", "--gates", required=True,
                         help="gate set by display name, comma-separated, e.g. h,t,cx (adjoints are added)"),
        gen.add_argument("-s", "--size", type=bounded_int(1, None), required=True,
                         help="maximum number of gates in a circuit"),
    ]
    _required_unless_resumed(gen, run_defining)
    gen.add_argument("--symbols", metavar="M", type=bounded_int(0, 8), default=0,
                     help="angle symbols θ0…θ(M-1) (at most 8): a gate family in -g (rz, p, u1, rx, ry, cp, cu1, crz)"
                     " then stands for the family at each symbol, each sum of distinct symbols and each negation")
    gen.add_argument("--symbol-uses", metavar="K", type=bounded_int(1, 254),
                     help="with --symbols, use each symbol at most K times per circuit (default 1)")
    gen.add_argument("--naive", action="store_true", help="use the naive search (every placement of every circuit)")
    gen.add_argument("-o", "--records", metavar="FILE", help="write the classes to FILE as binary records")
    gen.add_argument("-q", "--quartz", metavar="FILE",
                     help="write the classes to FILE as Quartz ECC-set JSON in the form Quartz's optimizer accepts: "
                     "one width per member, no swap gates (circuits that would need them are left out), "
                     "only the gates h, x, y, z, s, sdg, t, tdg, sx, cx, cz, ch and swap")
    gen.add_argument("--quartz-swaps", action="store_true",
                     help="with -q, keep every circuit, writing its qubit permutation as swap gates "
                     "(each circuit declares its own width; any gate name)")
    gen.add_argument("--all", action="store_true", help="also write classes of a single circuit")
    gen.add_argument("--progress", action="store_true",
                     help="print a status line every few seconds on standard error when it is no terminal"
                     " (on a terminal a progress bar per level is always shown)")
    gen.add_argument("--max-memory", metavar="SIZE", type=memory_size,
                     help="stop before a size whose estimated peak memory exceeds SIZE (e.g. 4G; default:"
                     " the memory available), keeping the classes up to the last complete size (exit status 3)")
    saving = gen.add_mutually_exclusive_group()
    saving.add_argument("--checkpoint", metavar="DIR",
                        help="save the search's state in directory DIR after each complete size, so that a run "
                        "that stops (exit status 3, Ctrl-C, killed) can be continued with --resume DIR")
    saving.add_argument("--resume", metavar="DIR",
                        help="continue the run whose checkpoint is in DIR from its last complete size, with the "
                        "result of a run that never stopped; -n, -g, -s, --seed and --naive come from the "
                        "checkpoint and must agree with it when given")
    gen.add_argument("--stop-after-level", type=bounded_int(1, None), metavar="SIZE",
                     help="with --checkpoint or --resume, stop once size SIZE is complete, as the memory guard "
                     "would (exit status 3), to continue later with --resume")
    gen.add_argument("--cluster", metavar="WHERE", type=_cluster_argument,
                     help="evaluate the circuits on the workers of a Ray cluster (the optional package ray): "
                     "local:N starts a cluster of N worker processes on this machine for the run, "
                     "ray://HOST:PORT or auto connects to a running one; the classes and files are those of a "
                     "run without it")
    add_seed_argument(gen)
    add_gate_option(gen)
    gen.set_defaults(parser=gen, run=run)
