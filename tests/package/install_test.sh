#!/usr/bin/env bash
# The Debian packages as a user gets them: builds them from a release build
# for the prefix /usr with Debian's hardening flags, checks them with lintian,
# hardening-check and against dpkg-shlibdeps and dpkg-gensymbols, installs
# them with dpkg -i, uses every part where Debian puts it (programs, manual
# page, completion, pkg-config, CMake package, a C program, the Python
# package), then purges them and checks that nothing of theirs is left.
# Needs root (runs itself through sudo otherwise): it installs into the
# running system, and removes what it installed also when a check fails.
# Usage: tests/package/install_test.sh [BUILD_DIR]   (default build-package;
# an existing build is reused, set to Release, the prefix /usr and the
# hardening flags)
set -euo pipefail
# It installs into this system, as root; bootstrap asks sudo the same way.
((EUID == 0)) || exec sudo "$0" "$@"
cd "$(dirname "$0")/../.."
source_dir=$PWD
build=${1:-build-package}
packages=(libov-api0 libov-api-dev ov-client python3-ov-api)

work=$(mktemp -d)
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIP: $*"; }
installed() { [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]; }
# Installed or with configuration files left: dpkg still knows it.
known() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qvx not-installed; }
purge_ours() {
  local present=()
  for p in "${packages[@]}"; do
    if known "$p"; then present+=("$p"); fi
  done
  ((${#present[@]} == 0)) || dpkg --purge "${present[@]}" >"$work/purge.log" 2>&1
}
trap 'purge_ours || true; rm -rf "$work"' EXIT

# Left over from an interrupted run, they would hide what this run installs.
for p in "${packages[@]}"; do
  if installed "$p"; then
    echo "purging $p, installed before this test"
    purge_ours
    break
  fi
done

echo "--- release build for /usr in $build"
mapfile -t hardening < <(scripts/debian_build_flags)
if [[ -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "${hardening[@]}" >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DOV_WERROR=ON -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF "${hardening[@]}" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
# One cpack run per package version.
for group in ov-api ov-client; do
  cpack --config "$build/debian/cpack-$group.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack $group"; }
done

# Each package has the version of what it carries: ov_api's, or the
# programs' (the source's, the changelog's).
group_version() { sed -n 's/^set(CPACK_PACKAGE_VERSION \(.*\))$/\1/p' "$build/debian/cpack-$1.cmake"; }
api_version=$(group_version ov-api)
source_version=$(group_version ov-client)
[[ $api_version == "$(sed -n 's/^set(OV_API_VERSION \(.*\))$/\1/p' ov_sdk_client_cffi/CMakeLists.txt)" ]] ||
  fail "the library packages' version $api_version is not ov_api's"
[[ $source_version == "$(dpkg-parsechangelog -l cmake/debian/changelog -S Version)" ]] ||
  fail "ov-client's version $source_version is not the changelog's"
declare -A version=([libov-api0]=$api_version [libov-api-dev]=$api_version
  [python3-ov-api]=$api_version [ov-client]=$source_version)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
declare -A deb
for p in "${packages[@]}"; do
  files=("$work/debs/${p}_${version[$p]}_"*.deb)
  [[ ${#files[@]} == 1 && -f ${files[0]} ]] || fail "no single package $p ${version[$p]} in: $(ls "$work/debs")"
  deb[$p]=${files[0]}
done
made=$(find "$work/debs" -maxdepth 1 -name '*.deb' | wc -l)
((made == ${#packages[@]})) || fail "cpack made other packages than ${packages[*]}: $(ls "$work/debs")"

echo "--- lintian"
for p in "${packages[@]}"; do
  lintian --allow-root --fail-on error,warning --tag-display-limit 0 "${deb[$p]}" >"$work/lintian.$p" 2>&1 ||
    { cat "$work/lintian.$p"; fail "lintian reports errors or warnings on $p"; }
  echo "$p: lintian reports no error and no warning"
  sed 's/^/  /' "$work/lintian.$p"
done

echo "--- control fields and dependencies"
# Dependencies between our own packages, and on what ov_client loads at
# run time (dlopen), on top of what the binaries link.
declare -A ours=(
  [libov-api0]=""
  [libov-api-dev]="libov-api0 (= $api_version)"
  [ov-client]="libedit2 (>= 3.1-20140620-0)"
  [python3-ov-api]="libov-api0 (= $api_version), python3 (>= 3.11)"
)
declare -A section=([libov-api0]=libs [libov-api-dev]=libdevel [ov-client]=net [python3-ov-api]=python)
items() { tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^$' | sort; }
for p in "${packages[@]}"; do
  field() { dpkg-deb -f "${deb[$p]}" "$1"; }
  [[ $(field Section) == "${section[$p]}" ]] || fail "$p: Section $(field Section)"
  [[ $(field Priority) == optional ]] || fail "$p: Priority $(field Priority)"
  [[ $(field Version) == "${version[$p]}" ]] || fail "$p: Version $(field Version)"
  # A binary package whose version is not its source's names the source's.
  source_field=ov-sdk
  [[ ${version[$p]} == "$source_version" ]] || source_field="ov-sdk ($source_version)"
  [[ $(field Source) == "$source_field" ]] || fail "$p: Source $(field Source), not $source_field"
  [[ -n $(field Maintainer) ]] || fail "$p: no Maintainer"
  (($(field Description | wc -l) > 2)) || fail "$p: Description has no long part"
  dpkg-deb -c "${deb[$p]}" | awk '{ print $6 }' >"$work/contents.$p"
  for doc in copyright changelog.gz; do
    grep -qx "\./usr/share/doc/$p/$doc" "$work/contents.$p" || fail "$p: no /usr/share/doc/$p/$doc"
  done

  root=$work/unpacked/$p
  mkdir -p "$root"
  dpkg-deb -x "${deb[$p]}" "$root"
  zcat "$root/usr/share/doc/$p/changelog.gz" >"$work/changelog"
  [[ $(dpkg-parsechangelog -l "$work/changelog" -S Version) == "$source_version" ]] ||
    fail "$p: the changelog's latest entry is not $source_version"
  head -n 1 "$root/usr/share/doc/$p/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$p: copyright is not machine-readable"

  elves=()
  while IFS= read -r -d '' f; do
    cmp -s -n 4 "$f" <(printf '\177ELF') && elves+=("$f")
  done < <(find "$root" -type f -print0)
  computed=""
  if ((${#elves[@]})); then
    mkdir -p "$root/debian" && : >"$root/debian/control"
    computed=$(cd "$root" && dpkg-shlibdeps -O "${elves[@]#"$root/"}" 2>"$work/shlibdeps.$p" |
      sed -n 's/^shlibs:Depends=//p')
  fi
  want=$(printf '%s, %s' "$computed" "${ours[$p]}" | items)
  have=$(field Depends | items)
  [[ $have == "$want" ]] ||
    fail "$p: Depends is '$(field Depends)'; its binaries and our packages need '${want//$'\n'/, }'"
  if grep -q libfmt <<<"$have"; then fail "$p depends on fmt, which is compiled in"; fi
  echo "$p: Depends: $(field Depends)"

  for elf in "${elves[@]}"; do
    hardening-check --nocfprotection "$elf" >"$work/hardening" 2>&1 ||
      { cat "$work/hardening"; fail "$p: ${elf#"$root"} is not hardened"; }
  done
  ((${#elves[@]} == 0)) || echo "$p: hardening-check passes on ${elves[*]#"$root"}"
done
dpkg-deb -I "${deb[libov-api0]}" shlibs | grep -qx "libov_api 0 libov-api0 (>= $api_version)" ||
  fail "libov-api0: shlibs is '$(dpkg-deb -I "${deb[libov-api0]}" shlibs)'"
[[ $(dpkg-deb -f "${deb[libov-api0]}" Multi-Arch) == same ]] || fail "libov-api0 is not Multi-Arch: same"

# The library's package: the loader's cache is dpkg's trigger's business,
# and the symbols file names every exported function, nothing else.
control=$work/control.libov-api0
dpkg-deb -e "${deb[libov-api0]}" "$control"
for script in preinst postinst prerm postrm; do
  [[ ! -e $control/$script ]] || { cat "$control/$script"; fail "libov-api0 has a $script"; }
done
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "libov-api0 does not trigger ldconfig"
packaged_library=$work/unpacked/libov-api0/usr/lib/$triplet/libov_api.so.0
[[ $(sed -n 1p "$control/symbols") == "libov_api.so.0 libov-api0 #MINVER#" ]] ||
  fail "libov-api0's symbols file starts '$(sed -n 1p "$control/symbols")'"
diff <(nm -D --defined-only "$packaged_library" | awk '{ print $3 }' | sort) \
  <(sed -n 's/^ \([^@]*\)@Base [0-9].*$/\1/p' "$control/symbols" | sort) >"$work/symbols.diff" ||
  { cat "$work/symbols.diff"; fail "libov-api0's symbols file differs from the exports (< exported, > listed)"; }
# dpkg-gensymbols compares the file with what the library exports and fails
# on any difference.
(cd "$work/unpacked/libov-api0" && dpkg-gensymbols -c4 -q -plibov-api0 -v"$api_version" \
  -I"$control/symbols" -e"$packaged_library" -O"$work/symbols.generated") >"$work/gensymbols.log" 2>&1 ||
  { cat "$work/gensymbols.log"; fail "dpkg-gensymbols disagrees with libov-api0's symbols file"; }
echo "libov-api0: symbols file lists the $(grep -c '@Base' "$control/symbols") exported functions; no maintainer scripts"

# What a reader looks for in /usr/share/doc, beside copyright and changelog.
for doc in libov-api-dev/README.md libov-api-dev/examples/list_devices.c ov-client/README.md \
  ov-client/json.md ov-client/schemas/fleet.json python3-ov-api/examples/list_and_update.py; do
  grep -qx "\./usr/share/doc/$doc" "$work/contents.${doc%%/*}" || fail "no /usr/share/doc/$doc"
done
cmp -s "$work/unpacked/libov-api-dev/usr/share/doc/libov-api-dev/examples/list_devices.c" \
  ov_sdk_client_cffi/examples/list_devices.c || fail "libov-api-dev's example is not ours"

echo "--- install"
# An image may leave documentation out (path-exclude in /etc/dpkg/dpkg.cfg.d);
# our own files are asked for by name, so every check below sees them.
includes=()
for p in "${packages[@]}"; do
  while read -r path; do includes+=("--path-include=${path#.}"); done < <(grep -v '/$' "$work/contents.$p")
done
if grep -qs '^path-exclude' /etc/dpkg/dpkg.cfg.d/*; then
  echo "this system excludes paths from packages; ours are included by name:"
  grep -hs '^path-exclude' /etc/dpkg/dpkg.cfg.d/* | sed 's/^/  /'
fi
dpkg "${includes[@]}" -i "${deb[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
for p in "${packages[@]}"; do
  installed "$p" || fail "$p is not installed"
  dpkg -L "$p" >"$work/files.$p"
done

echo "--- programs"
[[ $(command -v ov_client) == /usr/bin/ov_client ]] || fail "ov_client is not /usr/bin/ov_client"
[[ $(ov_client --version) == "ov_client $source_version" ]] || fail "ov_client --version: $(ov_client --version)"
ov_device_sim --help >/dev/null || fail "ov_device_sim --help"
echo "ov_client --version: $(ov_client --version)"
# The C++ runtime is the system's shared one, which its updates reach.
for program in ov_client ov_device_sim; do
  ldd "/usr/bin/$program" >"$work/ldd" || fail "ldd /usr/bin/$program"
  if grep -q 'not found' "$work/ldd"; then cat "$work/ldd"; fail "$program misses a library"; fi
  runtime=$(sed -n 's/^[[:space:]]*libstdc++\.so\.6 => \([^ ]*\) .*/\1/p' "$work/ldd")
  [[ -n $runtime ]] && dpkg -S "$(readlink -f "$runtime")" 2>/dev/null | grep -q '^libstdc++6:' ||
    { cat "$work/ldd"; fail "$program does not load libstdc++.so.6 of Debian's libstdc++6"; }
done
echo "ov_client and ov_device_sim load the system's libstdc++.so.6"

# `ov_client serve` runs the server the package puts in libexec; its unit is
# installed and enabled by nobody.
server=/usr/libexec/ov_client/ov_client_serve
"$server" --help >/dev/null || fail "$server --help"
ldd "$server" >"$work/ldd" || fail "ldd $server"
if grep -q 'not found' "$work/ldd"; then cat "$work/ldd"; fail "$server misses a library"; fi
grep -qx /usr/lib/systemd/system/ov-client-serve.service "$work/files.ov-client" ||
  fail "ov-client carries no ov-client-serve.service"
grep -qx "ExecStart=$server --listen 127.0.0.1:8080" /usr/lib/systemd/system/ov-client-serve.service ||
  fail "ov-client-serve.service does not run $server on loopback"
[[ ! -e /etc/systemd/system/multi-user.target.wants/ov-client-serve.service ]] ||
  fail "installing ov-client enabled ov-client-serve.service"
echo "ov_client_serve in /usr/libexec/ov_client; ov-client-serve.service installed, disabled"

if grep -qE '/man1/ov_client\.1(\.gz)?$' "$work/files.ov-client"; then
  MANWIDTH=80 man -P cat ov_client >"$work/man.txt" 2>"$work/man.err" || { cat "$work/man.err"; fail "man ov_client"; }
  [[ ! -s $work/man.err ]] || { cat "$work/man.err"; fail "man ov_client warns"; }
  if ! grep -q '^NAME' "$work/man.txt" || ! grep -q 'ov_client' "$work/man.txt"; then
    cat "$work/man.txt"
    fail "man ov_client renders no NAME section naming ov_client"
  fi
  echo "man ov_client renders $(wc -l <"$work/man.txt") lines"
else
  skip "ov-client has no manual page for ov_client, nothing to render"
fi

completions=$(pkg-config --variable=completionsdir bash-completion 2>/dev/null ||
  echo /usr/share/bash-completion/completions)
if grep -q 'bash' "$work/files.ov-client"; then
  grep -qx "$completions/ov_client" "$work/files.ov-client" ||
    fail "ov-client's bash completion is not $completions/ov_client, where bash-completion looks: $(grep bash "$work/files.ov-client")"
  if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    bash -c 'source /usr/share/bash-completion/bash_completion
             __load_completion ov_client && complete -p ov_client' >/dev/null ||
      fail "bash-completion does not load a completion for ov_client"
  fi
  echo "bash completion in $completions/ov_client"
else
  skip "ov-client has no bash completion"
fi

if command -v tshark >/dev/null; then
  grep -qx "/usr/lib/$triplet/wireshark/plugins/nembra\.lua" "$work/files.ov-client" ||
    fail "ov-client has no /usr/lib/$triplet/wireshark/plugins/nembra.lua"
  tshark -G protocols >"$work/protocols" 2>/dev/null || fail "tshark -G protocols"
  grep -q $'\tnembra$' "$work/protocols" || fail "tshark does not load the installed dissector"
  echo "tshark loads the installed dissector"
else
  skip "tshark is not installed; the dissector is not tried"
fi

echo "--- library and development files"
library=$(grep -x "/usr/lib/$triplet/libov_api\.so\.0" "$work/files.libov-api0") ||
  fail "libov-api0 has no /usr/lib/$triplet/libov_api.so.0"
cached=$(ldconfig -p | sed -n 's/^[[:space:]]*libov_api\.so\.0 .*=> //p')
# The cache may name it through /lib, the same folder on a merged /usr.
[[ -n $cached && $(readlink -f "$cached") == $(readlink -f "$library") ]] ||
  fail "the loader's cache has '$cached' for libov_api.so.0, not $library"
grep -qx "/usr/lib/$triplet/libov_api\.so" "$work/files.libov-api-dev" || fail "libov-api-dev has no libov_api.so"
api_version=$(pkg-config --modversion ov_api) || fail "pkg-config finds no ov_api"
[[ $(readlink -f "$library") == "/usr/lib/$triplet/libov_api.so.$api_version" ]] ||
  fail "$library leads to $(readlink -f "$library"), not version $api_version"
flags=$(pkg-config --cflags --libs ov_api)
# The header and library lie in the system's own folders: no -I or -L.
[[ $flags =~ ^[[:space:]]*-lov_api[[:space:]]*$ ]] || fail "pkg-config --cflags --libs ov_api: $flags"
echo "pkg-config --cflags --libs ov_api: $flags"

example=$source_dir/ov_sdk_client_cffi/examples/list_devices.c
run_example() {  # program: scans inside a private network namespace, finds nothing
  "$source_dir/tests/netns_run" "$1" >"$work/example.out" 2>&1 || { cat "$work/example.out"; fail "$1"; }
  grep -qx "ov_api $api_version" "$work/example.out" || { cat "$work/example.out"; fail "$1 printed"; }
}
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$work/list_devices" "$example" $flags ||
  fail "compiling the example with pkg-config's flags"
run_example "$work/list_devices"
if ! { cmake -S "$source_dir/tests/capi/consumer" -B "$work/consumer" -G Ninja -DEXAMPLE="$example" &&
  cmake --build "$work/consumer"; } >"$work/consumer.log" 2>&1; then
  cat "$work/consumer.log"
  fail "building the example with find_package(ov_api)"
fi
run_example "$work/consumer/list_devices"
echo "the example builds and runs with pkg-config and with find_package"

loaded=$(cd "$work" && env -u OV_API_LIBRARY -u PYTHONPATH /usr/bin/python3 -c \
  'import ov_api; print(ov_api.library_path(), ".".join(map(str, ov_api.library_version())))') ||
  fail "python3 cannot import ov_api"
[[ $loaded == "/usr/lib/python3/dist-packages/ov_api/libov_api.so.0 $api_version" ]] ||
  fail "python3's ov_api loaded $loaded"
echo "python3 imports ov_api: $loaded"
site=/usr/lib/python3/dist-packages
# Debian's python3 packages are byte-compiled when installed, for every
# module of ours.
while read -r module; do
  name=$(basename "$module" .py)
  compgen -G "$(dirname "$module")/__pycache__/$name.cpython-*.pyc" >/dev/null ||
    fail "$module is not byte-compiled"
done < <(grep '\.py$' "$work/files.python3-ov-api" | grep "^$site/")
metadata_version=$(cd "$work" && /usr/bin/python3 -c 'import importlib.metadata as m; print(m.version("ov_api"))') ||
  fail "importlib.metadata finds no ov_api"
[[ $metadata_version == "$api_version" ]] || fail "importlib.metadata: ov_api $metadata_version"
listed=$(cd "$work" && /usr/bin/python3 -m pip list 2>/dev/null) || fail "pip list"
grep -Eqx "ov[-_]api +$api_version" <<<"$listed" || fail "pip list does not show ov-api $api_version"
echo "python3-ov-api: byte-compiled; importlib.metadata and pip list see ov_api $api_version"

echo "--- purge"
dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
for p in "${packages[@]}"; do
  if known "$p"; then fail "$p is still known to dpkg"; fi
  while read -r path; do
    [[ -e $path || -L $path ]] || continue
    # A directory stays when another package holds it, or holds something.
    if [[ -d $path && ! -L $path ]] && { dpkg -S "$path" >/dev/null 2>&1 || [[ -n $(ls -A "$path") ]]; }; then
      continue
    fi
    fail "$p left $path behind"
  done <"$work/files.$p"
done
if ldconfig -p | grep -q libov_api; then fail "the loader's cache still lists libov_api"; fi
if grep -i 'warning' "$work/purge.log"; then fail "dpkg warns while purging"; fi
leftovers=$(find "$site" -maxdepth 1 -name 'ov_api*')
[[ -z $leftovers ]] || fail "left in $site: $leftovers"
echo "purged; nothing of ours is left"
echo "PASS"
