#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine.
#   setup.sh          the native build and its tests
#   setup.sh --m32    also the 32-bit compilers, for the -m32 build that checks the 32-bit layouts
#   setup.sh --m32-run  also a way to run 32-bit programs where the kernel cannot (qemu-user);
#                     only the optional 32-bit test run asks for it
#   setup.sh --fuzz   also clang and its runtime, for the libFuzzer targets
set -euo pipefail

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# udftools, udfclient and 7zip: independent checks of the UDF volumes (mkudffs, udfinfo, udfclient,
# 7zz); genisoimage (with isoinfo) and xorriso: ISO 9660 images made and read by other tools.
# The drawing library (platform/gdi): FreeType and fontconfig with the DejaVu fonts, pixman for
# regions, libpng for PNG files. Expat: the SAX reader's parser. The X11 presenter: the Xlib and
# shape headers; its test's X server (Xvfb), screenshots (xwd) and input (xdotool).
packages=(g++ cmake ninja-build googletest ccache udftools udfclient 7zip genisoimage xorriso
          pkg-config libfreetype-dev libfontconfig-dev libpixman-1-dev libpng-dev fonts-dejavu-core
          libexpat1-dev libx11-dev libxext-dev xvfb x11-apps xdotool)
case "${1:-}" in
  --m32) packages+=(g++-multilib python3) ;;
  --m32-run) packages+=(g++-multilib qemu-user) ;;
  --fuzz) packages+=(clang libclang-rt-14-dev python3) ;;
  "") ;;
  *) echo "setup: unknown option $1" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
