#!/usr/bin/env python3
"""Fails when a component includes a folder its README does not allow, or
holds a source file its README does not name.

Each component folder (a top-level folder with a README.md and C or C++
sources) states in its README what it may include, in a line that starts
"May include:" (a "- " before it is fine). The folders named there as
`folder/`, up to the end of that statement (a blank line, the next "- "
item or "Must not"), may be included by every file of the component; those
named after the word "tests" only by its test files (*_test.cpp and
*_test_support.hpp). A component may always include its own folder.

Each source file that is not a test must be named in its component's README
in backticks: by its file name, its path inside the component, or its stem
(`fs_walk`, `fs_walk.*`, `fs_walk.hpp`), or by a pattern (`commands_*.cpp`);
a `_linux`/`_macos` file is also named by the stem without that ending.

The interface's folders under ui/src that have a README with a "May include:"
statement are held to it too: a module there (tests aside) imports from
ui/src only its own folder and the folders or modules named there in
backticks (`bridge`, `shell/pages`).
Usage: check-layering.py [ROOT], ROOT defaulting to the repository.
"""
import fnmatch
import pathlib
import re
import sys

SOURCES = {".c", ".cc", ".cpp", ".h", ".hpp", ".mm"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_.-]+)/')
FOLDER = re.compile(r"`([a-z0-9_]+)/[^`]*`")


def statement(readme: str) -> str | None:
    """The text of the README's "May include:" statement, or None."""
    lines = readme.splitlines()
    for i, line in enumerate(lines):
        start = re.match(r"^\s*(?:- )?May include:(.*)$", line)
        if not start:
            continue
        text = [start.group(1)]
        for following in lines[i + 1:]:
            if not following.strip() or re.match(r"^\s*- ", following):
                break
            text.append(following)
        return " ".join(text).split("Must not")[0]
    return None


def is_test(path: pathlib.Path) -> bool:
    return path.name.endswith("_test.cpp") or path.name.endswith("_test_support.hpp")


OS_ENDING = re.compile(r"_(linux|macos)$")
NAMED = re.compile(r"`([^`\s]+)`")


def named_in(readme: str) -> set[str]:
    """Every name a README gives in backticks, also without `.*`, `.hpp`,
    `.cpp` or a leading folder."""
    names = set()
    for name in NAMED.findall(readme):
        for form in (name, name.split("/")[-1]):
            names.add(form)
            names.add(re.sub(r"\.(\*|hpp|cpp|h|c|mm)$", "", form))
    return names


def unnamed_files(folder: pathlib.Path, sources: list[pathlib.Path], readme: str) -> list[str]:
    names = named_in(readme)
    missing = []
    for source in sorted(sources):
        if is_test(source):
            continue
        relative = source.relative_to(folder).as_posix()
        forms = {relative, source.name, source.stem, OS_ENDING.sub("", source.stem),
                 relative.rsplit(".", 1)[0]}
        if not forms & names and not any(fnmatch.fnmatchcase(form, name) for name in names
                                         if "*" in name for form in forms):
            missing.append(relative)
    return missing


IMPORT = re.compile(r"""(?:^|\s)(?:import|export)\b[^'"]*?from\s+['"](\.[^'"]+)['"]|^\s*import\s+['"](\.[^'"]+)['"]""", re.M)
SCRIPTS = {".ts", ".tsx"}


def interface_problems(root: pathlib.Path) -> list[str]:
    """What the interface's folders import against their README's statement."""
    src = root / "ui" / "src"
    problems = []
    for readme_path in sorted(src.glob("*/README.md")):
        folder = readme_path.parent
        text = statement(readme_path.read_text(encoding="utf-8"))
        if text is None:
            continue
        allowed = set(NAMED.findall(text))
        for module in sorted(p for p in folder.rglob("*") if p.suffix in SCRIPTS and p.is_file()):
            if ".test." in module.name:
                continue
            for m in IMPORT.finditer(module.read_text(encoding="utf-8")):
                target = (module.parent / (m.group(1) or m.group(2))).resolve()
                try:
                    inside = target.relative_to(src.resolve()).as_posix()
                except ValueError:
                    problems.append(f"{module.relative_to(root)}: imports {m.group(1) or m.group(2)}, "
                                    "outside the interface's sources")
                    continue
                top = inside.split("/")[0]
                if top == folder.name or top in allowed or inside in allowed:
                    continue
                problems.append(f"{module.relative_to(root)}: imports {inside}, which "
                                f"{readme_path.relative_to(root)} does not allow")
    return problems


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    components = {}
    for folder in sorted(p for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")):
        if folder.name in {"build", "node_modules"}:
            continue
        sources = [p for p in folder.rglob("*") if p.suffix in SOURCES and p.is_file()
                   and "node_modules" not in p.parts]
        if sources and (folder / "README.md").exists():
            components[folder.name] = sources

    problems = []
    for name, sources in components.items():
        readme = (root / name / "README.md").read_text(encoding="utf-8")
        for missing in unnamed_files(root / name, sources, readme):
            problems.append(f"{name}/{missing}: {name}/README.md does not name this file")
        text = statement(readme)
        if text is None:
            problems.append(f'{name}/README.md: no "May include:" statement')
            continue
        everyone, _, tests = text.partition("tests")
        allowed = {name, *FOLDER.findall(everyone)}
        allowed_in_tests = allowed | set(FOLDER.findall(tests))
        for source in sorted(sources):
            permitted = allowed_in_tests if is_test(source) else allowed
            for number, line in enumerate(source.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if m and m.group(1) in components and m.group(1) not in permitted:
                    problems.append(f"{source.relative_to(root)}:{number}: includes {m.group(1)}/, "
                                    f"which {name}/README.md does not allow")
    problems += interface_problems(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("check-layering: add the folder to the README's \"May include:\" only when the "
              "dependency is meant; a lower layer never includes a higher one.", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
