#!/usr/bin/env bash
# Installs the library and the Python package under the prefixes /usr and
# /usr/local (into a staging folder) and checks that Debian's python3 would
# find the package there, and that the package finds the library installed
# with it. The Debian package python3-ov-api is checked installed by
# tests/package/install_test.sh.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=$1
python=/usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset OV_API_LIBRARY

search_path=$("$python" -c 'import sys; print("\n".join(sys.path))')
for prefix in /usr /usr/local; do
  stage=$work/stage$prefix
  for component in runtime python; do
    DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
  done
  init=$(find "$stage" -path '*/ov_api/__init__.py')
  site=$(dirname "$(dirname "$init")")
  grep -qx "${site#"$stage"}" <<<"$search_path" ||
    { echo "$prefix: ${site#"$stage"} is not on $python's path"; exit 1; }
  [[ -f $site/ov_api/py.typed ]] || { echo "$prefix: no py.typed"; exit 1; }
  found=$("$python" -c "import sys; sys.path.insert(0, '$site')
import ov_api; print(ov_api.library_path(), ov_api.library_version())")
  [[ $found == "$site/ov_api/libov_api.so.0 (0, 4, 0)" ]] || { echo "$prefix: loaded $found"; exit 1; }
  # The distribution's metadata, for importlib.metadata and pip.
  dist=$("$python" -c "import sys; sys.path.insert(0, '$site')
import importlib.metadata as m; d = m.distribution('ov_api'); print(d.version, d.read_text('INSTALLER').strip())")
  installer=cmake
  [[ $prefix != /usr ]] || installer=debian
  [[ $dist == "0.4.0 $installer" ]] || { echo "$prefix: importlib.metadata: $dist"; exit 1; }
  echo "$prefix: package in ${site#"$stage"}, library found beside it"
done
