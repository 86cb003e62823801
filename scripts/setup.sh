#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine, and makes sure that
# 32-bit x86 programs run here (through qemu-user when the kernel cannot run them itself).
set -euo pipefail

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# udftools: independent checks of the UDF volumes (mkudffs, udfinfo).
packages=(g++-multilib cmake ninja-build googletest ccache udftools)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Can this machine run an i386 program?
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(void){return 0;}\n' > "$probe_dir/p.c"
gcc -m32 -o "$probe_dir/p" "$probe_dir/p.c"
if ! "$probe_dir/p" 2>/dev/null; then
  dpkg -s qemu-user >/dev/null 2>&1 || {
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user >/dev/null
  }
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    # ELF class 32, little endian, machine 3 (i386); executables and position-independent ones.
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":qemu-i386:M::${magic}:${mask}:/usr/bin/qemu-i386:F" |
      as_root tee /proc/sys/fs/binfmt_misc/register >/dev/null
  fi
  "$probe_dir/p" || { echo "setup: cannot run 32-bit x86 programs on this machine" >&2; exit 1; }
fi
