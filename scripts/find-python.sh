#!/usr/bin/env bash
# Prints a python3 that has pexpect: the one on PATH, else Debian's.
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import pexpect' 2>/dev/null; then
    command -v "$candidate"
    exit 0
  fi
done
echo "no python3 with pexpect found" >&2
exit 1
