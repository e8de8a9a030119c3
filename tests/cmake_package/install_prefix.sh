# Sourced by the package tests: SOURCE_DIR HOST_BUILD WINDOWS_BUILD WORK_DIR
# from the command line, a fresh WORK_DIR, fail(), and install_into PREFIX,
# which installs both build trees there as `make install` would.
set -eu
src=$1; host_build=$2; windows_build=$3; work=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
install_into() {
    cmake --install "$host_build" --prefix "$1" >/dev/null
    cmake --install "$windows_build" --prefix "$1" >/dev/null
}
