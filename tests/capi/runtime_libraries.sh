#!/usr/bin/env bash
# A delivered binary needs no shared library at run time beyond the C and C++
# runtimes and the ones named here, and every library it needs is found. Each
# is C++ and loads the system's shared C++ runtime, so that the
# distribution's updates of it reach the binary.
# Usage: runtime_libraries.sh BINARY [ALSO_ALLOWED_SONAME...]
set -euo pipefail
binary=$1; shift

allowed=(libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 "$@")
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
bad=0
for lib in $needed; do
  ok=0
  for a in "${allowed[@]}"; do [[ $lib == "$a" ]] && ok=1; done
  [[ $lib == ld-linux*.so.* ]] && ok=1
  ((ok)) || { echo "$(basename "$binary") needs $lib"; bad=1; }
done
if ! grep -qx 'libstdc++.so.6' <<<"$needed"; then
  echo "$(basename "$binary") does not load the shared C++ runtime libstdc++.so.6"
  bad=1
fi
if ldd "$binary" | grep -q 'not found'; then
  ldd "$binary"
  bad=1
fi
((bad == 0)) || exit 1
echo "$(basename "$binary") needs:" $needed
