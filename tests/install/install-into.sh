# Sourced by the install tests, with build and cmake set: installs the build
# into a temporary prefix ($prefix, libraries in $libdir) the way cmake
# --install does, and removes it at exit.
work=$(mktemp -d)
emu_pid=
cleanup() {
  if [ -n "$emu_pid" ]; then kill "$emu_pid" 2>/dev/null || true; wait "$emu_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$work/prefix
# The build's install script as cmake --install runs it, but writing its
# manifest here: the build folder's install_manifest.txt is the user's.
manifest=$build/install_manifest.txt
before=$(cat "$manifest" 2>/dev/null || echo absent)
sed "s|file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\"|file(WRITE \"$work/\${CMAKE_INSTALL_MANIFEST}\"|" \
  "$build/cmake_install.cmake" >"$work/cmake_install.cmake"
"$cmake" -DCMAKE_INSTALL_PREFIX="$prefix" -P "$work/cmake_install.cmake" >/dev/null
[ "$(cat "$manifest" 2>/dev/null || echo absent)" = "$before" ] || fail "the install changed $manifest"
[ -s "$work/install_manifest.txt" ] || fail "no install manifest in the work folder"
pc=$(find "$prefix" -name tarn-sdk.pc)
[ -n "$pc" ] || fail "tarn-sdk.pc not installed"
libdir=$(cd "$(dirname "$pc")/.." && pwd)

