#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
# samba and smbclient: the attribute test checks the stored attributes
# against a Samba server of its own (started by the test, never as a service).
# strace: the verify test sees each write of the real program synced, and the
# benchmark counts the system calls a file, and the races between users widen
# the gap between two requests of a process.
# e2fsprogs: a small file system with whole-second times for those races, and
# a small ext4 for the full disk.
# dpkg-dev and file: the package test builds the Debian package, whose library
# dependencies dpkg-shlibdeps finds.
# cups and cups-client: the printing test prints through lp into the queues of
# a CUPS server of its own, started the same way.
# libuid-wrapper: a user who is not root runs those two servers as that user,
# each seeing itself as root (as Samba's own tests run smbd).
packages=(cmake g++ make libgtest-dev libbenchmark-dev libcrypt-dev tmux python3 samba smbclient
  strace e2fsprogs dpkg-dev file cups cups-client libuid-wrapper)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# The end-to-end tests need a python3 with pexpect; Debian's when none has it.
bash "$(dirname "$0")/find-python.sh" >/dev/null 2>&1 || missing+=(python3-pexpect)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd="sudo"
    echo "installing with sudo what this machine lacks: ${missing[*]}" >&2
  fi
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
