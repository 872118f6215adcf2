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


CLI = SRC.parent / "python" / "trevalon" / "cli"


def _imported_modules(path):
    """The modules a Python file imports, relative imports resolved within trevalon.cli."""
    import ast

    names = []
    package = ["trevalon", "cli", *path.parent.relative_to(CLI).parts]
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.ImportFrom):
            base = package[: len(package) - node.level + 1] if node.level else []
            module = [*base, *(node.module.split(".") if node.module else [])]
            names += [".".join(module)] + [".".join([*module, alias.name]) for alias in node.names]
        elif isinstance(node, ast.Import):
            names += [alias.name for alias in node.names]
    return names


def test_no_command_imports_another():
    commands = {p.stem for p in (CLI / "commands").glob("*.py") if p.stem != "__init__"}
    assert {"generate", "optimize", "demo"} <= commands
    for path in sorted((CLI / "commands").glob("*.py")):
        reached = {name.split(".")[3] for name in _imported_modules(path)
                   if name.startswith("trevalon.cli.commands.") and len(name.split(".")) > 3}
        assert reached <= {path.stem} if path.stem != "__init__" else not reached, (path.name, reached)


def test_the_steps_never_import_a_command():
    for path in sorted(CLI.glob("*.py")):
        if path.name == "__init__.py":
            continue
        assert not [n for n in _imported_modules(path) if n.startswith("trevalon.cli.commands")], path.name
