"""Writes the manual page mksetup(1) from what `mksetup --help` and each `mksetup COMMAND --help`
print, so that the page says what the program says.

Usage: man_page.py MKSETUP VERSION OUTPUT.1
"""
import subprocess
import sys

COMMANDS = ["pack", "payload", "list", "verify", "extract"]
SUMMARY = "packs a folder into a self-extracting setup program for Windows"


def help_text(mksetup, *arguments):
    return subprocess.run([mksetup, *arguments, "--help"], check=True, capture_output=True, text=True).stdout


def roff_line(line):
    """One line of text as roff shows it literally: backslashes and hyphens escaped, a leading dot
    or apostrophe kept from being read as a request."""
    line = line.replace("\\", "\\e").replace("-", "\\-")
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def verbatim(text):
    return [".nf"] + [roff_line(line) for line in text.rstrip("\n").split("\n")] + [".fi"]


def man_page(mksetup, version):
    general = help_text(mksetup)
    lines = [
        '.TH MKSETUP 1 "" "mksetup %s" "User Commands"' % version,
        ".SH NAME",
        "mksetup \\- " + SUMMARY,
        ".SH SYNOPSIS",
        ".B mksetup",
        ".I COMMAND",
        "[\\fIOPTIONS\\fR]",
        ".br",
        ".B mksetup",
        "\\-\\-help | \\-\\-version",
        ".SH DESCRIPTION",
    ]
    lines += verbatim(general)
    lines.append(".SH COMMANDS")
    for command in COMMANDS:
        lines.append(".SS " + command)
        lines += verbatim(help_text(mksetup, command))
    return "\n".join(lines) + "\n"


def main():
    mksetup, version, output = sys.argv[1:4]
    with open(output, "w", encoding="utf-8") as page:
        page.write(man_page(mksetup, version))


if __name__ == "__main__":
    main()
