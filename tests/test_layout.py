"""The source folders form one chain of includes (src/README.md)."""

import re
from pathlib import Path

SRC = Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)


def chain():
    for line in (SRC / "README.md").read_text().splitlines():
        if "→" in line:
            return [name.strip() for name in line.split("→")]
    raise AssertionError("src/README.md names no chain")


def test_every_folder_is_in_the_chain():
    folders = {p.name for p in SRC.iterdir() if p.is_dir()}
    assert folders == set(chain())


def test_includes_only_reach_down_the_chain():
    rank = {name: i for i, name in enumerate(chain())}
    wrong = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in {".h", ".cc"}:
            continue
        folder = path.relative_to(SRC).parts[0]
        for target in INCLUDE.findall(path.read_text()):
            if target in rank and rank[target] > rank[folder]:
                wrong.append(f"{path.relative_to(SRC)} includes {target}/")
    assert wrong == []


def test_python_headers_stay_in_the_binding_layer():
    core = [p for p in SRC.rglob("*") if p.suffix in {".h", ".cc"} and p.relative_to(SRC).parts[0] != "lib"]
    assert [str(p.relative_to(SRC)) for p in core if re.search(r"#\s*include\s+[<\"](Python|numpy/)", p.read_text())] == []
