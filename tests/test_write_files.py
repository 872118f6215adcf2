"""The atomic writer offered to Python: `write_files` writes a set of files or
none, `check_writable` refuses a target before any work, and long native
writes stop at Ctrl-C leaving the old file as it was."""

import errno
import os
import signal
import stat
import threading
import time

import pytest

import trevalon
from record_bytes import varint


def listing(path):
    return sorted(os.listdir(path))


def test_writes_every_file_of_the_set(tmp_path):
    (tmp_path / "b").write_text("old")
    os.chmod(tmp_path / "b", 0o600)
    old_umask = os.umask(0o022)
    try:
        trevalon.write_files([(str(tmp_path / "a"), "circuit é\n"), (str(tmp_path / "b"), b"\x00\xff")])
    finally:
        os.umask(old_umask)
    assert (tmp_path / "a").read_bytes() == "circuit é\n".encode()
    assert (tmp_path / "b").read_bytes() == b"\x00\xff"
    assert stat.S_IMODE(os.stat(tmp_path / "a").st_mode) == 0o644  # new: 0o666 less the umask
    assert stat.S_IMODE(os.stat(tmp_path / "b").st_mode) == 0o600  # replaced: keeps its mode
    assert listing(tmp_path) == ["a", "b"]


@pytest.mark.parametrize("bad", ["missing/x", "dir", "dir/"])
def test_one_failure_changes_no_target_and_leaves_no_temporary(tmp_path, bad):
    (tmp_path / "dir").mkdir()
    (tmp_path / "a").write_text("old a")
    with pytest.raises(OSError) as info:
        trevalon.write_files([(str(tmp_path / "a"), "new a"), (str(tmp_path / bad), "new")])
    assert info.value.filename == str(tmp_path / bad)
    assert info.value.errno in (errno.ENOENT, errno.EISDIR)
    assert (tmp_path / "a").read_text() == "old a"
    assert listing(tmp_path) == ["a", "dir"]
    assert listing(tmp_path / "dir") == []


def test_links_are_written_through_and_devices_in_place(tmp_path):
    (tmp_path / "real").write_text("old")
    (tmp_path / "link").symlink_to(tmp_path / "real")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()), daemon=True)
    reader.start()
    trevalon.write_files([(str(tmp_path / "link"), "new"), (str(fifo), "through the pipe")])
    reader.join(timeout=10)
    assert got == [b"through the pipe"]
    assert (tmp_path / "link").is_symlink() and (tmp_path / "real").read_text() == "new"
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert listing(tmp_path) == ["fifo", "link", "real"]


def test_a_full_device_names_itself(tmp_path):
    (tmp_path / "a").write_text("old a")
    with pytest.raises(OSError) as info:
        trevalon.write_files([(str(tmp_path / "a"), "new a"), ("/dev/full", "x")])
    assert (info.value.errno, info.value.filename) == (errno.ENOSPC, "/dev/full")
    assert str(info.value) == "Failed to write file: No space left on device (os error 28)"
    assert (tmp_path / "a").read_text() == "old a"
    assert listing(tmp_path) == ["a"]


def test_refuses_what_is_not_a_list_of_pairs(tmp_path):
    with pytest.raises(TypeError):
        trevalon.write_files([(str(tmp_path / "a"), 3)])
    with pytest.raises(TypeError):
        trevalon.write_files([str(tmp_path / "a")])
    assert listing(tmp_path) == []


@pytest.mark.parametrize(
    "target, number",
    [("dir", errno.EISDIR), ("missing/f", errno.ENOENT), ("file/f", errno.ENOTDIR), ("locked/f", errno.EACCES)],
)
def test_check_writable_refuses_and_leaves_nothing(tmp_path, target, number):
    (tmp_path / "dir").mkdir()
    (tmp_path / "file").write_text("x")
    (tmp_path / "locked").mkdir(mode=0o500)
    if number == errno.EACCES and os.access(tmp_path / "locked", os.W_OK):
        pytest.skip("this process may write anywhere (root)")
    with pytest.raises(OSError) as info:
        trevalon.check_writable(str(tmp_path / target))
    assert (info.value.errno, info.value.filename) == (number, str(tmp_path / target))
    assert listing(tmp_path) == ["dir", "file", "locked"]
    assert listing(tmp_path / "dir") == [] and listing(tmp_path / "locked") == []


def test_check_writable_accepts_files_devices_and_new_names(tmp_path):
    (tmp_path / "old").write_text("x")
    for target in [tmp_path / "old", tmp_path / "new", "/dev/null"]:
        trevalon.check_writable(str(target))
    assert listing(tmp_path) == ["old"]


class AlarmInterrupt:
    """Raises KeyboardInterrupt from a SIGALRM handler `after` seconds into the
    block (as Ctrl-C would), whatever SIGINT's disposition is."""

    def __init__(self, after):
        self.after = after
        self.raised_at = None

    def _handler(self, signum, frame):
        self.raised_at = time.monotonic()
        raise KeyboardInterrupt

    def __enter__(self):
        self.previous = signal.signal(signal.SIGALRM, self._handler)
        signal.setitimer(signal.ITIMER_REAL, self.after)
        return self

    def __exit__(self, *exc):
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, self.previous)


@pytest.fixture(scope="module")
def big_classes(tmp_path_factory):
    """2^20 copies of the class [([], (0)), ([x(0), x(0)], (0))]: writing them
    takes a fifth of a second as records and about a second as Quartz JSON."""
    n = 1 << 20
    one = bytes.fromhex("02 00 80808008 02 0178 00ff 0178 00ff 80808008")
    path = tmp_path_factory.mktemp("big") / "classes.bin"
    path.write_bytes(varint(n) + one * n + b"\x01")
    return trevalon.ECCs.from_postcard(str(path))


WRITERS = {
    "write_files": lambda e, path: trevalon.write_files([(path, b"\x01" * (512 << 20))]),
    "dump_postcard": lambda e, path: e.dump_postcard(path),
    "export_quartz": lambda e, path: e.export_quartz(path, swaps=True),
}


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_ctrl_c_stops_a_long_write_and_keeps_the_old_file(tmp_path, big_classes, writer, capsys):
    target = tmp_path / "out"
    target.write_bytes(b"old contents")
    with AlarmInterrupt(0.03) as alarm:
        with pytest.raises(KeyboardInterrupt):
            WRITERS[writer](big_classes, str(target))
        stopped_at = time.monotonic()
    assert alarm.raised_at is not None and stopped_at - alarm.raised_at < 1
    assert target.read_bytes() == b"old contents"
    assert listing(tmp_path) == ["out"]
    capsys.readouterr()
