#!/usr/bin/env python3
"""The message class generator's checks of a definition: what it refuses and what it accepts.

    msggen_test.py <path of msggen.py>
"""

import os
import subprocess
import sys
import tempfile

HEAD = "namespace t\n"
TEXTS = '  texts body-beyond="X:1" skip="X:2" overrun="X:3" required-missing="X:4"\n'


def message(name, *fields, outer=None):
    head = f"message {name}" + (f" in {outer}" if outer else "") + "\n"
    return head + TEXTS + "".join(f"  {f}\n" for f in fields) + "end\n"


def many_fields(count, required_at):
    fields = []
    for i in range(count):
        if i == required_at:
            fields.append(f'field {i + 1} f{i} int32 required encode-missing="X:5"')
        else:
            fields.append(f"field {i + 1} f{i} int32 optional")
    return message("Wide", *fields)


# (what, definition, expected: None when accepted, else a text the refusal contains)
CASES = [
    ("a plain message", message("A", "field 1 a int32 optional"), None),
    ("a keyword as field name", message("A", "field 1 class int32 optional"), "bad or repeated field name class"),
    ("a C++20 keyword as field name", message("A", "field 1 requires int32 optional"),
     "bad or repeated field name requires"),
    ("a cast keyword as field name", message("A", "field 1 static_cast int32 optional"),
     "bad or repeated field name static_cast"),
    ("a member every class has", message("A", "field 1 reset int32 optional"), "bad or repeated field name reset"),
    ("a member of the reference-count base", message("A", "field 1 newRef int32 optional"),
     "bad or repeated field name newRef"),
    ("a member of the message base", message("A", "field 1 parseBasicType int32 optional"),
     "bad or repeated field name parseBasicType"),
    ("the lowest int64 as a default", message("A", "field 1 a int64 optional default=-9223372036854775808"), None),
    ("an int32 default out of range", message("A", "field 1 a int32 optional default=2147483648"),
     "default out of range"),
    ("the same name twice", message("A", "field 1 a int32 optional", "field 2 a int32 optional"),
     "bad or repeated field name a"),
    ("tags descending", message("A", "field 2 a int32 optional", "field 1 b int32 optional"), "tags must ascend"),
    ("the same tag twice", message("A", "field 1 a int32 optional", "field 1 b int32 optional"), "tags must ascend"),
    ("tag 0", message("A", "field 0 a int32 optional"), "outside 1..65535"),
    ("tag 65536", message("A", "field 65536 a int32 optional"), "outside 1..65535"),
    ("a tag gap", message("A", "field 1 a int32 optional", "field 9 b int32 optional"), None),
    ("required without its encoder text", message("A", "field 1 a int32 required"), "needs encode-missing="),
    ("a nested class used before its outer class",
     message("User", "field 1 i Outer::Inner optional") + message("Outer") + message("Inner", outer="Outer"),
     "is used before Outer is defined"),
    ("a nested class used after its outer class",
     message("Outer") + message("Inner", outer="Outer") + message("User", "field 1 i Outer::Inner optional"), None),
    ("a top-level message used before its definition",
     message("User", "field 1 l Later optional") + message("Later"), None),
    ("a message holding itself", message("A", "field 1 a A optional"), "contains itself (A -> A)"),
    ("two messages holding each other",
     message("A", "field 1 b B optional") + message("B", 'field 1 a A required encode-missing="X:5"'),
     "contains itself (A -> B -> A)"),
    ("a repeated field of the message itself", message("A", "field 1 a A repeated"), "contains itself"),
    ("a shared message twice is no loop",
     message("Leaf") + message("A", "field 1 x Leaf optional", "field 2 y Leaf repeated") +
     message("B", "field 1 a A optional", "field 2 l Leaf optional"), None),
    ("a required field at position 63", many_fields(64, 63), None),
    ("a required field at position 64", many_fields(65, 64), "among the first 64 fields"),
    ("secret on a number", message("A", "field 1 a int32 optional secret"), "only string fields can be secret"),
]


def main(argv):
    msggen = argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for index, (what, body, expected) in enumerate(CASES):
            path = os.path.join(tmp, f"case{index}.msg")
            with open(path, "w", encoding="utf-8") as f:
                f.write(HEAD + body)
            run = subprocess.run([sys.executable, msggen, path, os.path.join(tmp, "out"), "t"],
                                 capture_output=True, text=True)
            if expected is None:
                ok = run.returncode == 0
            else:
                ok = run.returncode == 1 and expected in run.stderr
            if not ok:
                failures += 1
                print(f"FAIL {what}: rc={run.returncode} stderr={run.stderr.strip()!r}, expected "
                      f"{'acceptance' if expected is None else repr(expected)}")
            else:
                print(f"ok   {what}")
    print(f"{len(CASES) - failures} of {len(CASES)} passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
