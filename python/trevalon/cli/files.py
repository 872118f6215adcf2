"""Every file the command line reads or writes goes through here.

Reading: one loader, `load(path, kind)`, which names the file and the kind
of file it expected in every failure ("PATH: not a class record file (...)").
Record and prover files are read whole: bytes left over, or any other
inconsistency the reader can see, fail the load, since a damaged file read
as smaller data is lost data.

Writing: every output is checked before any work (`check_outputs`), two
paths of one command may not name the same file, and files are written by
the native atomic writer: through links, into devices in place, keeping the
mode of a file they replace, as a set or not at all (`write_together`)."""
from __future__ import annotations

import os
import re
import stat
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from .. import (ECCs, FileFormatError, IdentityProver, NativeAbort, Program, QasmDocument, QasmError,
                UnknownGateError, check_writable, write_files)
from .._json_document import MAX_DOCUMENT_BYTES
from .errors import CommandError, clipped, escaped


@dataclass(frozen=True)
class FileKind:
    """What a file should hold (for messages) and how to read it whole."""

    name: str
    read: Callable[[str], Any]

    @property
    def with_article(self) -> str:
        """The name with its article: "a class record file", "an OpenQASM 2.0 file"."""
        return ("an " if self.name[0] in "aeiouAEIOU" else "a ") + self.name


def _npy_matrix(path: str) -> np.ndarray:
    try:
        loaded = np.load(path, allow_pickle=False)
    except (ValueError, EOFError):
        raise ValueError("not in NumPy's .npy format") from None
    if not isinstance(loaded, np.ndarray) or loaded.ndim != 2 or not np.issubdtype(loaded.dtype, np.number):
        what = (f"an array of shape {loaded.shape} and type {loaded.dtype}" if isinstance(loaded, np.ndarray)
                else "an archive")
        raise ValueError(f"expected a two-dimensional numeric array, found {what}")
    return np.asarray(loaded, dtype=np.complex128)


def _text(path: str) -> str:
    """The UTF-8 text of a file of at most MAX_DOCUMENT_BYTES (a pipe or a
    device such as /dev/zero is read only that far)."""
    with open(path, "rb") as f:
        data = f.read(MAX_DOCUMENT_BYTES + 1)
    if len(data) > MAX_DOCUMENT_BYTES:
        raise ValueError(f"larger than {MAX_DOCUMENT_BYTES >> 20} MiB")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise ValueError(f"not UTF-8 text (byte {exc.start})") from None


CLASS_RECORDS = FileKind("class record file", ECCs.load)
PROVER_RECORDS = FileKind("prover file", IdentityProver.load)
# A program and the relabelling a previous `optimize` stated in it (or None).
QASM = FileKind("OpenQASM 2.0 file", Program.read_qasm_file)
# The same file with its measure, reset, barrier and if kept between unitary blocks.
QASM_DOCUMENT = FileKind("OpenQASM 2.0 file", QasmDocument.from_qasm_file)
NPY_MATRIX = FileKind("NumPy .npy file holding a unitary matrix", _npy_matrix)
CERTIFICATE = FileKind("rewrite certificate", _text)
IDENTITY_LIST = FileKind("file of identities", _text)


# What a gate's display form looks like: a name, then parameters in parentheses.
_GATE_NAME = re.compile(r"[A-Za-z_][^\s(),]{0,63}(?:\([^()\n]{0,200}\))?")


def load(path: str, kind: FileKind) -> Any:
    """`kind.read(path)`, with every failure worded as "PATH: what went wrong"."""
    shown = escaped(path)
    if os.path.isdir(path):
        raise CommandError(f"{shown}: is a directory, expected {kind.with_article}")
    if not os.path.lexists(path):
        raise CommandError(f"{shown}: no such file (expected {kind.with_article})")
    try:
        return kind.read(path)
    except OSError as exc:
        raise CommandError(f"{shown}: cannot read the {kind.name} ({escaped(exc.strerror or str(exc))})") from None
    except UnknownGateError as exc:
        if exc.gate is None or not _GATE_NAME.fullmatch(exc.gate):
            # Text that no gate could be called: the file is of another kind.
            raise CommandError(f"{shown}: not {kind.with_article} (it names no gate where one should stand)") from None
        raise CommandError(
            f"{shown}: names the gate {escaped(exc.gate)!r}, which is not defined here "
            f"(give user gates with --gate NAME=FILE.npy)"
        ) from None
    except QasmError as exc:
        raise CommandError(f"{shown}: {clipped(escaped(str(exc)), 240)}") from None
    except FileFormatError as exc:
        where = f" at byte {exc.position}" if exc.position is not None else ""
        raise CommandError(f"{shown}: not {kind.with_article}{where} ({clipped(escaped(exc.reason or str(exc)))})") from None
    except (ValueError, NativeAbort) as exc:
        raise CommandError(f"{shown}: not {kind.with_article} ({clipped(escaped(str(exc)))})") from None


@dataclass(frozen=True)
class Path:
    """A path a command names, with what it is for ("-o", "the input circuit")."""

    path: str
    role: str
    output: bool


def _identity(path: str) -> tuple[Any, ...] | None:
    """What two names of one file share: its device and inode when it exists,
    else its resolved path. None for a character device, which any number of
    outputs may share (writing into /dev/null twice loses nothing)."""
    try:
        st = os.stat(path)
    except OSError:
        return ("path", os.path.realpath(path))
    if stat.S_ISCHR(st.st_mode):
        return None
    return ("inode", st.st_dev, st.st_ino)


def check_outputs(paths: Sequence[Path]) -> None:
    """Before any work: every output can be written, and no output names the
    same file as another path of the command (an input included)."""
    seen: dict[tuple[Any, ...], Path] = {}
    for p in paths:
        key = _identity(p.path)
        if key is None:
            continue
        if key in seen and (p.output or seen[key].output):
            first = seen[key]
            raise CommandError(
                f"{escaped(p.path)}: {first.role} and {p.role} name the same file; give them different paths")
        seen[key] = p
    for p in paths:
        if not p.output:
            continue
        if os.path.isdir(p.path):
            raise CommandError(f"{escaped(p.path)}: is a directory, expected a file name for {p.role}")
        try:
            check_writable(p.path)
        except OSError as exc:
            raise CommandError(
                f"{escaped(p.path)}: cannot write {p.role} there ({escaped(exc.strerror or str(exc))})") from None


def write_together(files: Sequence[tuple[str, str | bytes]]) -> None:
    """Writes every file or none: each target is replaced only once all are written."""
    try:
        write_files(list(files))
    except OSError as exc:
        name = exc.filename if isinstance(exc.filename, str) else ", ".join(p for p, _ in files)
        raise CommandError(f"{escaped(name)}: cannot write the file ({escaped(exc.strerror or str(exc))}); "
                           "no file was changed") from None


def save(path: str, what: str, write: Callable[[str], Any]) -> Any:
    """`write(path)` through a native saver, its failures naming the file."""
    try:
        return write(path)
    except OSError as exc:
        raise CommandError(f"{escaped(path)}: cannot write {what} ({escaped(exc.strerror or str(exc))})") from None
