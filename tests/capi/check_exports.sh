#!/usr/bin/env bash
# The shared library exports exactly the C interface functions, all of them
# as functions, and carries the SONAME that installs link against.
# Usage: check_exports.sh LIBRARY EXPECTED_NAMES_FILE SONAME
set -euo pipefail
library=$1 expected=$2 soname=$3

actual=$(nm -D --defined-only "$library" | awk '{ print $2, $3 }' | sort -k2)
want=$(sed 's/^/T /' "$expected" | sort -k2)
if [[ $actual != "$want" ]]; then
  echo "exported symbols differ from the interface (- expected, + exported):"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "$(wc -l <"$expected") functions exported, nothing else"

found=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [[ $found != "$soname" ]]; then
  echo "SONAME is '$found', expected '$soname'"
  exit 1
fi
echo "SONAME $found"
