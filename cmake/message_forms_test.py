#!/usr/bin/env python3
"""The check of the one message table, as the core's build and the page's
generator run it: a table whose Chinese (or brief, or page) text names other
values than its English is refused by both; the values a language may leave
out by design (a detail, a part only the logs keep) are not.

    message_forms_test.py MESSAGE_FORMS_PY GEN_IDS_MJS
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

FORMS = GEN_IDS = None


def table(*messages):
    return {"about": "test", "groups": [{"about": "test", "messages": list(messages)}]}


def entry(en, zh, **more):
    return {"code": "x", "en": en, "zh": zh, **more}


class TableCheck(unittest.TestCase):
    def run_check(self, content):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "messages.json"
            path.write_text(json.dumps(content, ensure_ascii=False), encoding="utf-8")
            core = subprocess.run([sys.executable, FORMS, "--check", str(path)],
                                  capture_output=True, text=True)
            page = None
            if core.returncode != 0:
                # The page's generator refuses it too, and writes nothing.
                generated = Path(GEN_IDS).parent.parent / "src/catalogue/messages.gen.ts"
                before = generated.read_bytes() if generated.exists() else None
                page = subprocess.run(["node", GEN_IDS], capture_output=True, text=True,
                                      env={**os.environ, "PALVO_MESSAGE_TABLE": str(path)})
                after = generated.read_bytes() if generated.exists() else None
                self.assertEqual(before, after)
            return core, page

    def test_values_that_differ_are_refused_by_both(self):
        bad = {
            "the Chinese names a value the English does not":
                entry("{0} went", "{0} 和 {1} 已移除"),
            "the Chinese drops the path the English names": entry("{0} is locked", "已锁定"),
            "the Chinese nests no message where the English does":
                entry("could not write history: {@0}", "无法写入历史记录"),
            "a brief whose Chinese names the path it leaves out":
                entry("{0} is locked", "{0} 已锁定",
                      brief={"en": "it is locked", "zh": "{0} 已锁定"}),
            "a brief that names a value the English does not":
                entry("{0} is locked", "{0} 已锁定",
                      brief={"en": "it is locked by {1}", "zh": "它已被 {1} 锁定"}),
            "a page English that names a value the English does not":
                entry("{0} went", "{1} 已移除", page_en="{1} went"),
            "a Chinese that drops what the page's English names":
                entry("whitelisted {0}", "已保护", page_en="Protected: {0}"),
        }
        for name, message in bad.items():
            with self.subTest(name):
                core, page = self.run_check(table(message))
                self.assertEqual(core.returncode, 1, core.stdout)
                self.assertIn("x", core.stderr)
                self.assertNotEqual(page.returncode, 0)

    def test_values_left_out_by_design_are_taken(self):
        good = {
            "a detail the Chinese leaves out":
                entry("could not read {0}[: {1}]", "无法读取 {0}", detail=1),
            "a value only the logs keep": entry("Locked[ — fix {0}]", "已锁定"),
            "a brief without the path": entry("{0} is locked", "{0} 已锁定",
                                              brief={"en": "it is locked", "zh": "它已锁定"}),
            "a page English the Chinese follows":
                entry("whitelisted", "已加入保护名单", page_en="Protected by you"),
            "a plural form": entry("{0} {0|entry|entries} unreadable", "{0} 个条目无法读取"),
        }
        for name, message in good.items():
            with self.subTest(name):
                core, _ = self.run_check(table(message))
                self.assertEqual(core.returncode, 0, core.stderr)

    def test_the_table_itself_is_taken(self):
        here = Path(FORMS).resolve().parent.parent / "core/messages.json"
        core = subprocess.run([sys.executable, FORMS, "--check", str(here)],
                              capture_output=True, text=True)
        self.assertEqual(core.returncode, 0, core.stderr)


if __name__ == "__main__":
    FORMS, GEN_IDS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
