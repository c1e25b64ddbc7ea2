#!/usr/bin/env bash
# Debian's own checker on the package that the package test has just made: every tag it knows,
# the informational and pedantic ones too, fails the test.
# Usage: lintian_test.sh BUILD-ROOT VERSION
set -u
deb=$1/package/mksetup_$2_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
# Tags come on standard output; the error output holds lintian's own remarks (running as root).
tags=$(lintian -I --pedantic --tag-display-limit 0 "$deb" 2>"$deb.lintian.err")
rc=$?
if [ -n "$tags" ] || [ $rc -ne 0 ]; then
  printf '%s\n' "$tags"
  cat "$deb.lintian.err"
  echo "FAIL: lintian tags the package (exit code $rc)"
  exit 1
fi
echo "lintian -I --pedantic: no tag for $(basename "$deb")"
