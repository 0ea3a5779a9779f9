#!/usr/bin/env bash
# Builds the packages from release builds: the Debian package of the Linux
# program (build-package-qt/) and the zip of the Windows one
# (build-package-win32/). Both land in build-package/:
#   quillamar_VERSION_ARCH.deb   quillamar-VERSION-win32.zip
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

fail() {
    echo "package.sh: $*" >&2
    exit 1
}
# The machine may be shared: never more than two compile jobs.
jobs=$(($(nproc) < 2 ? $(nproc) : 2))
out="$root/build-package"
started=$SECONDS

# Runs a step with its output in a log, and shows the end of it on failure.
logged() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        fail "failed: $* (full log: $log)"
    fi
}

scripts/install-deps.sh || fail "installing the dependencies failed"
for tool in cpack dpkg-buildflags dpkg-shlibdeps gzip i686-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || fail "$tool is missing after scripts/install-deps.sh"
done
mkdir -p "$out"
rm -f "$out"/quillamar_*.deb "$out"/quillamar-*-win32.zip

# The Linux program with Debian's hardening flags, as a Debian build would.
echo "package.sh: building the Linux program (build-package-qt)"
build="build-package-qt"
mkdir -p "$build"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
logged "$build/configure.log" cmake -S . -B "$build" -DQUILLAMAR_PLATFORM=qt \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
logged "$build/build.log" cmake --build "$build" -j"$jobs"
rm -rf "$build/cpack"
logged "$build/cpack.log" cpack --config "$build/CPackConfig.cmake" -B "$build/cpack"
cp "$build"/cpack/quillamar_*.deb "$out/"

echo "package.sh: cross-building the Windows program (build-package-win32)"
build="build-package-win32"
mkdir -p "$build"
logged "$build/configure.log" cmake -S . -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
logged "$build/build.log" cmake --build "$build" -j"$jobs"
rm -rf "$build/cpack"
logged "$build/cpack.log" cpack --config "$build/CPackConfig.cmake" -B "$build/cpack"
cp "$build"/cpack/quillamar-*-win32.zip "$out/"

echo "package.sh: done in $((SECONDS - started)) s:"
for file in "$out"/quillamar_*.deb "$out"/quillamar-*-win32.zip; do
    echo "  ${file#"$root"/} ($(stat -c %s "$file") bytes)"
done
