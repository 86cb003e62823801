#!/usr/bin/env bash
# Makes 32-bit x86 programs run on this machine, through qemu-user where the kernel cannot run
# them itself. Only the optional 32-bit test run calls this; it registers the emulator with the
# kernel's binfmt_misc, which lasts until the machine restarts.
set -euo pipefail
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(void){return 0;}\n' > "$probe_dir/p.c"
gcc -m32 -o "$probe_dir/p" "$probe_dir/p.c"
"$probe_dir/p" 2>/dev/null && exit 0

[ -e /proc/sys/fs/binfmt_misc/register ] ||
  as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  # ELF class 32, little endian, machine 3 (i386); executables and position-independent ones.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":qemu-i386:M::${magic}:${mask}:/usr/bin/qemu-i386:F" |
    as_root tee /proc/sys/fs/binfmt_misc/register >/dev/null
fi
"$probe_dir/p" || { echo "enable_i386: cannot run 32-bit x86 programs on this machine" >&2; exit 1; }
