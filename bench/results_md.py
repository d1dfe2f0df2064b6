"""Writes one section of bench/RESULTS.md, leaving the others as they are."""
import os
import re

RESULTS_MD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "RESULTS.md")


def write_section(title, section):
    """Replaces the section headed "## title" by `section` (which starts with that heading), or
    appends it when there is none yet."""
    text = open(RESULTS_MD).read() if os.path.exists(RESULTS_MD) else "# Benchmark results\n"
    pattern = re.compile(r"^## " + re.escape(title) + r"\n.*?(?=^## |\Z)", re.S | re.M)
    if pattern.search(text):
        text = pattern.sub(lambda m: section + "\n", text)
    else:
        text = text.rstrip("\n") + "\n\n" + section
    open(RESULTS_MD, "w").write(text.rstrip("\n") + "\n")
    print(f"written to {RESULTS_MD}")
