#!/usr/bin/env bash
# Installs the library's components (runtime, dev) under a fresh prefix and
# builds the example
# program against it both documented ways: one compile line with pkg-config,
# and a CMake project with find_package(ov_api). Both programs must run.
# Usage: install_check.sh BUILD_DIR LIBDIR EXAMPLE_SOURCE CONSUMER_DIR NETNS_RUN
set -euo pipefail
build=$1 libdir=$2 example=$3 consumer=$4 netns=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

for component in runtime dev; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
for file in "$libdir/libov_api.so.0.4.0" include/ov_api.h "$libdir/pkgconfig/ov_api.pc" \
  "$libdir/cmake/ov_api/ov_apiConfig.cmake" "$libdir/cmake/ov_api/ov_apiConfigVersion.cmake"; do
  [[ -f $prefix/$file ]] || { echo "not installed: $file"; exit 1; }
done
[[ $(readlink "$prefix/$libdir/libov_api.so.0") == libov_api.so.0.4.0 ]] || { echo "bad libov_api.so.0"; exit 1; }
[[ $(readlink "$prefix/$libdir/libov_api.so") == libov_api.so.0 ]] || { echo "bad libov_api.so"; exit 1; }

run() {  # program: scans inside the private namespace, finds nothing
  "$netns" env LD_LIBRARY_PATH="$prefix/$libdir" "$1" >"$work/out"
  grep -qx "ov_api 0.4.0" "$work/out" || { echo "$1 printed:"; cat "$work/out"; exit 1; }
}

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# A build for /usr (as the packages' build is) names its prefix plainly in
# the .pc file; moved elsewhere, it is told where it lies, as pkg-config
# users do with a relocated tree.
pc_flags=(--define-variable=prefix="$prefix")
[[ $(pkg-config "${pc_flags[@]}" --modversion ov_api) == 0.4.0 ]] || { echo "pkg-config version"; exit 1; }
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$work/list_devices" "$example" \
  $(pkg-config "${pc_flags[@]}" --cflags --libs ov_api)
run "$work/list_devices"
echo "pkg-config build runs"

cmake -S "$consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXAMPLE="$example" >/dev/null
cmake --build "$work/consumer" >/dev/null
run "$work/consumer/list_devices"
echo "find_package build runs"
