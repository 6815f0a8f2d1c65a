#!/usr/bin/env python3
"""Counts one ctest run from its JUnit file (ctest --output-junit FILE).

Prints why each skipped test skipped (the first line of its output that says
SKIP), then one line: "ctest: P passed, S skipped (names), F failed".
"""

import re
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(testcase):
    for line in (testcase.findtext("system-out") or "").splitlines():
        if "SKIP" in line:
            return re.sub(r"^.*SKIP:? *", "", line)
    return "(no reason printed)"


def main(path):
    try:
        cases = ElementTree.parse(path).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"ctest: no results in {path} ({error})")
        return 1
    passed, skipped, failed = 0, [], 0
    for case in cases:
        status = case.get("status")
        if status == "run":
            passed += 1
        elif case.find("skipped") is not None:
            skipped.append(case.get("name"))
            print(f"Skipped {case.get('name')}: {skip_reason(case)}")
        else:
            failed += 1
    names = f" ({', '.join(skipped)})" if skipped else ""
    print(f"ctest: {passed} passed, {len(skipped)} skipped{names}, {failed} failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
