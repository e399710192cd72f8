#!/usr/bin/env python3
"""Makes the core's table of message codes and their English from the one
table of messages (core/messages.json), after checking that table; or checks
that every code the C++ sources make a message of is in it.

    message_forms.py TABLE OUTPUT
        Checks TABLE and writes OUTPUT, the rows of the core's table
        ({"code", "english"},).
    message_forms.py --check TABLE
        Checks TABLE only (the page's generator runs this before it writes).
    message_forms.py --codes TABLE FOLDER...
        Fails when a C or C++ file under a FOLDER (tests left out) makes a
        message of a code the table does not hold.

A fault is said as FILE: what is wrong, and the exit status is 1.
"""
import json
import re
import sys
from pathlib import Path

CODE = re.compile(r"[a-z0-9]+(-[a-z0-9]+)*")
# Inside braces: "N", "@N", "N:size", "N:place", "N|one|other".
PLACEHOLDER = re.compile(r"(@)?(\d+)(?::(size|place)|\|([^|{}]*)\|([^|{}]*))?")
KEYS = {"code", "en", "zh", "detail", "brief", "names_path", "page_en"}


def placeholders(text, where, problems):
    """The placeholders of a text as (nested, index) pairs; faults go to problems."""
    found = []
    rest = text
    while rest:
        opened = rest.find("{")
        closed = rest.find("}")
        if opened < 0:
            if closed >= 0:
                problems.append(f'{where}: a "}}" without its "{{"')
            break
        if 0 <= closed < opened:
            problems.append(f'{where}: a "}}" without its "{{"')
            break
        end = rest.find("}", opened)
        if end < 0:
            problems.append(f'{where}: a "{{" without its "}}"')
            break
        inside = rest[opened + 1:end]
        match = PLACEHOLDER.fullmatch(inside)
        if match is None:
            problems.append(f'{where}: "{{{inside}}}" is no placeholder')
        else:
            if match.group(1) and (match.group(3) or match.group(4) is not None):
                problems.append(f'{where}: "{{{inside}}}": a nested message takes no kind or words')
            found.append((bool(match.group(1)), int(match.group(2))))
        rest = rest[end + 1:]
    return found


def check_text(code, language, text, problems):
    where = f"{code} ({language})"
    if not isinstance(text, str) or text.strip() == "":
        problems.append(f"{where}: no text")
        return []
    found = placeholders(text, where, problems)
    # "[...]": a part the window leaves out and the logs keep; English only, not nested.
    depth = 0
    for c in re.sub(r"\{[^{}]*\}", "", text):
        if c in "[]" and language != "en":
            problems.append(f'{where}: "{c}" outside the English')
            break
        depth += 1 if c == "[" else -1 if c == "]" else 0
        if depth not in (0, 1):
            problems.append(f"{where}: a part in [ ] that is nested or not opened")
            break
    if depth == 1:
        problems.append(f'{where}: a "[" without its "]"')
    nested = [index for is_nested, index in found if is_nested]
    if len(nested) > 1:
        problems.append(f"{where}: more than one nested message")
    if nested and any(index > nested[0] for _, index in found):
        problems.append(f"{where}: a value after the nested message, which takes the rest")
    return found


def shown(text):
    """The placeholders of the part of a text the window shows (no "[...]")."""
    if not isinstance(text, str):
        return []
    return placeholders(re.sub(r"\[[^\]]*\]", "", text), "", [])


def values_differ(where, english, chinese, detail, problems):
    """Faults of a Chinese text whose values are not the English's: a value the
    English does not name, or a value the window's English shows (outside
    "[ ]") and the Chinese drops, its detail aside (the window shows that
    under the sentence), or a nested message at another value."""
    en_all = {index for _, index in placeholders(english, "", [])}
    en_shown = shown(english)
    zh = placeholders(chinese, "", [])
    zh_values = {index for _, index in zh}
    for index in sorted(zh_values - en_all):
        problems.append(f"{where}: the Chinese names {{{index}}}, which the English does not")
    for index in sorted({index for _, index in en_shown} - zh_values - {detail}):
        problems.append(f"{where}: the Chinese drops {{{index}}}, which the English names")
    en_nested = sorted(index for is_nested, index in en_shown if is_nested)
    zh_nested = sorted(index for is_nested, index in zh if is_nested)
    if en_nested != zh_nested:
        problems.append(f"{where}: the Chinese nests a message at other values than the English")


def read_table(path):
    """The table's rows as (code, english) pairs, after checking it whole; exits on a fault."""
    try:
        table = json.loads(Path(path).read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        sys.exit(f"{path}: {error}")
    problems = []
    rows = []
    seen = set()
    groups = table.get("groups") if isinstance(table, dict) else None
    if not isinstance(groups, list):
        sys.exit(f'{path}: no "groups" list')
    for group in groups:
        if not isinstance(group, dict) or not isinstance(group.get("messages"), list):
            problems.append('a group without its "messages" list')
            continue
        for entry in group["messages"]:
            if not isinstance(entry, dict):
                problems.append(f"{entry!r}: not an object")
                continue
            code = entry.get("code")
            if not isinstance(code, str) or not CODE.fullmatch(code):
                problems.append(f"{code!r}: not a code of lower-case words joined by -")
                continue
            if code in seen:
                problems.append(f"{code}: listed twice")
            seen.add(code)
            for key in sorted(set(entry) - KEYS):
                problems.append(f'{code}: unknown key "{key}"')
            detail = entry.get("detail")
            english = check_text(code, "en", entry.get("en"), problems)
            check_text(code, "zh", entry.get("zh"), problems)
            # The Chinese goes with the window's English: page_en where it has one.
            window_en = entry.get("page_en", entry.get("en"))
            if isinstance(window_en, str) and isinstance(entry.get("zh"), str):
                values_differ(code, window_en, entry["zh"], detail, problems)
            # The sentence without its path, said inside a message that named it.
            brief = entry.get("brief")
            if brief is not None:
                if not isinstance(brief, dict) or set(brief) != {"en", "zh"}:
                    problems.append(f"{code}: brief is not an object of en and zh")
                else:
                    brief_en = check_text(code + " brief", "en", brief["en"], problems)
                    check_text(code + " brief", "zh", brief["zh"], problems)
                    if isinstance(brief["en"], str) and isinstance(brief["zh"], str):
                        values_differ(code + " brief", brief["en"], brief["zh"], detail, problems)
                    # The brief is the sentence without its path: it names no
                    # value the whole sentence does not.
                    for index in sorted({i for _, i in brief_en} - {i for _, i in english}):
                        problems.append(f"{code} brief: names {{{index}}}, which the English does not")
            # The window's own English where it words a code apart from the
            # English that callers and logs get.
            page_en = entry.get("page_en")
            if page_en is not None:
                page = check_text(code + " page_en", "en", page_en, problems)
                if isinstance(page_en, str):
                    for index in sorted({i for _, i in page} - {i for _, i in english}):
                        problems.append(f"{code} page_en: names {{{index}}}, which the English does not")
            if entry.get("names_path", True) is not True:
                problems.append(f"{code}: names_path is only ever true")
            if detail is not None:
                if not isinstance(detail, int) or isinstance(detail, bool) or detail < 0:
                    problems.append(f"{code}: detail is not a value's number")
                elif (False, detail) not in english:
                    # The logs keep only the English: it must hold the program's words.
                    problems.append(f"{code}: the English leaves out its detail {{{detail}}}")
            if isinstance(entry.get("en"), str):
                rows.append((code, entry["en"]))
    if problems:
        sys.exit("\n".join(f"{path}: {problem}" for problem in problems))
    return rows


def write_forms(table, output):
    rows = read_table(table)
    text = (
        f"// Made from {Path(table).name} by message_forms.py; do not edit.\n"
        + "".join(
            f"{{{json.dumps(code)}, {json.dumps(english, ensure_ascii=False)}}},\n"
            for code, english in rows
        )
    )
    target = Path(output)
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(text, encoding="utf-8")


# A message made from a code written out: make("code", ...), note("code"),
# Message{"code", ...}, or a code set on a message (said.code = "code").
MADE = re.compile(r'(?:\bmake\(\s*|\bnote\(\s*|\bMessage\{\s*|\.code\s*=\s*)"([a-z0-9-]+)"')


def check_codes(table, folders):
    known = {code for code, _ in read_table(table)}
    problems = []
    for folder in folders:
        for source in sorted(Path(folder).rglob("*")):
            if source.suffix not in {".c", ".cc", ".cpp", ".h", ".hpp", ".mm"}:
                continue
            if source.name.endswith("_test.cpp") or source.name.endswith("_test_support.hpp"):
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for match in MADE.finditer(text):
                if match.group(1) not in known:
                    line = text.count("\n", 0, match.start()) + 1
                    problems.append(f"{source}:{line}: the code {match.group(1)} is not in {table}")
    if problems:
        sys.exit("\n".join(problems))
    print(f"every code the sources make a message of is in {table}")


def main(argv):
    if len(argv) == 2 and argv[0] == "--check":
        read_table(argv[1])
    elif len(argv) >= 3 and argv[0] == "--codes":
        check_codes(argv[1], argv[2:])
    elif len(argv) == 2 and not argv[0].startswith("-"):
        write_forms(argv[0], argv[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
