#!/usr/bin/env bash
# Builds the Debian package from a full build and checks that it carries the
# C interface library with its SONAME links and development files, and
# declares the run-time dependencies its binaries have.
# Usage: deb_check.sh BUILD_DIR
set -euo pipefail
build=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
deb=$(find "$work" -maxdepth 1 -name '*.deb' | head -n 1)
[[ -n $deb ]] || { echo "no package built"; cat "$work/log"; exit 1; }

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in libov_api.so.0.3.1 libov_api.so.0 libov_api.so ov_api.h pkgconfig/ov_api.pc \
  cmake/ov_api/ov_apiConfig.cmake; do
  grep -q "^\./usr/.*$file\$" <<<"$contents" || { echo "not in $deb: $file"; exit 1; }
done
[[ $(dpkg-deb -f "$deb" Package) == ov-sdk ]] || { echo "package name"; exit 1; }
dpkg-deb -I "$deb" shlibs | grep -q '^libov_api 0 ' || { echo "no shlibs entry"; exit 1; }
# The declared dependencies are what the binaries load: the C and C++
# runtimes and libedit; formatting is built in.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for p in libc6 libstdc++6 libedit2; do
  grep -qxF "$p" <<<"$names" || { echo "Depends lacks $p: $depends"; exit 1; }
done
if grep -q libfmt <<<"$names"; then echo "Depends names libfmt: $depends"; exit 1; fi
echo "$(basename "$deb") holds ov_api"
