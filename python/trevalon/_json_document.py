"""Reads untrusted JSON for the package's checkers, with bounds a hostile document cannot pass.

Invariants of what `load_json` returns: it nests at most `MAX_DEPTH` arrays and
objects deep (checked on the text before parsing, so the parser never recurses
further), every integer has at most `MAX_INT_DIGITS` digits (a longer one is a
`LongNumber`, which no `isinstance(x, int)` test accepts and whose repr is
short), and the text was at most `MAX_DOCUMENT_BYTES` long. `show` is a repr
bounded in length and depth, for quoting parts of such a document in messages.
"""
from __future__ import annotations

import json
import re
import reprlib
from collections.abc import Callable

import numpy as np

__all__ = ["MAX_DEPTH", "MAX_DOCUMENT_BYTES", "MAX_INT_DIGITS", "LongNumber", "load_json", "show"]

# Certificates and proofs nest five or six levels; the margin is generous.
MAX_DEPTH = 64
# Far above the certificate of a circuit of a million gates; bounds the memory
# the parsed document takes (a few gigabytes at most).
MAX_DOCUMENT_BYTES = 256 << 20
# Positions, qubits and indices are far shorter; Python's int conversion limit is 4,300.
MAX_INT_DIGITS = 40

# A string token, or what is left of an unterminated one: possessive, so no
# character is scanned twice however the quotes and backslashes fall.
_STRING = re.compile(r'"(?:[^"\\]++|\\.)*+(?:"|\\?\Z)', re.DOTALL)
_STEP = np.zeros(256, dtype=np.int8)
_STEP[[ord("["), ord("{")]] = 1
_STEP[[ord("]"), ord("}")]] = -1
_CHUNK = 1 << 20


class LongNumber:
    """An integer of more than `MAX_INT_DIGITS` digits, kept as its length only."""

    __slots__ = ("digits",)

    def __init__(self, text: str) -> None:
        self.digits = len(text.lstrip("-"))

    def __repr__(self) -> str:
        return f"<a number of {self.digits} digits>"


def _parse_int(text: str) -> int | LongNumber:
    return int(text) if len(text) <= MAX_INT_DIGITS else LongNumber(text)


def _depth(text: str) -> int:
    """The deepest nesting of arrays and objects outside strings (text of any validity)."""
    codes = np.frombuffer(_STRING.sub("", text).encode("utf-8", "surrogatepass"), dtype=np.uint8)
    deepest = level = 0
    for start in range(0, codes.size, _CHUNK):  # in chunks: the running sums take 8 bytes a character
        levels = level + np.cumsum(_STEP[codes[start : start + _CHUNK]], dtype=np.int64)
        deepest = max(deepest, int(levels.max()))
        level = int(levels[-1])
    return deepest


def load_json(data: str | bytes | bytearray, fail: Callable[[str], Exception], *, invalid: str = "not JSON") -> object:
    """load_json(data, fail, *, invalid='not JSON') -> object

    The JSON value of `data` (text, or bytes in UTF-8). Raises `fail(why)` when the
    bytes are not UTF-8, the text is not JSON, is longer than `MAX_DOCUMENT_BYTES`
    or nests deeper than `MAX_DEPTH` (`why` opens with `invalid` for text that is not
    JSON); TypeError when `data` is neither text nor bytes. Pure: safe from any thread.
    """
    if isinstance(data, (bytes, bytearray)):
        if len(data) > MAX_DOCUMENT_BYTES:
            raise fail(f"longer than {MAX_DOCUMENT_BYTES} bytes")
        try:
            text = bytes(data).decode("utf-8")
        except UnicodeDecodeError as exc:
            raise fail(f"{invalid} text (not UTF-8: invalid byte at offset {exc.start})") from None
    elif isinstance(data, str):
        text = data
        if len(text) > MAX_DOCUMENT_BYTES:
            raise fail(f"longer than {MAX_DOCUMENT_BYTES} characters")
    else:
        raise TypeError(f"expected JSON text as str or bytes, got {type(data).__name__}")
    if _depth(text) > MAX_DEPTH:
        raise fail(f"nested more than {MAX_DEPTH} levels deep")
    try:
        return json.loads(text, parse_int=_parse_int)
    except json.JSONDecodeError as exc:
        raise fail(f"{invalid} ({exc.msg} at line {exc.lineno} column {exc.colno})") from None
    except (ValueError, RecursionError) as exc:  # the text is bounded; this is belt and braces
        raise fail(f"{invalid} ({type(exc).__name__})") from None


_SHORT = reprlib.Repr()
_SHORT.maxlevel = 3
_SHORT.maxstring = 40
_SHORT.maxother = 40
_SHORT.maxlist = 6
_SHORT.maxdict = 4


def show(value: object) -> str:
    """show(value) -> str

    A repr of `value` at most a few dozen characters long, for messages; never fails on a value
    `load_json` returned. Safe from any thread."""
    return _SHORT.repr(value)
