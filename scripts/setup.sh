#!/bin/sh
# Installs everything the two build trees need. Safe to run again: every step
# first checks whether its work is already done.
set -eu

build_dir=${1:-build}
deps_dir="$build_dir/deps"
packages="g++-mingw-w64-x86-64 wine64 wine libzstd-dev zstd dpkg-dev cmake ninja-build googletest libcli11-dev libutfcpp-dev pkg-config python3 bsdutils osslsigncode openssl xvfb"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

# The Windows zstd is built from Debian's own source package, which needs a
# deb-src entry. It is derived from this machine's deb entries so that the
# project never names a mirror of its own.
src_list=/etc/apt/sources.list.d/vastel-deb-src.sources
need_update=""
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '/^Types:/ { if ($0 ~ /(^|[ \t])deb([ \t]|$)/) print "Types: deb-src"; else print; next } { print }' "$f" >> "$tmp"
        printf '\n' >> "$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list > "$tmp.list"
        if [ -s "$tmp.list" ]; then as_root cp "$tmp.list" /etc/apt/sources.list.d/vastel-deb-src.list; fi
        rm -f "$tmp.list"
    fi
    if [ -s "$tmp" ]; then as_root cp "$tmp" "$src_list"; fi
    rm -f "$tmp"
    need_update=1
fi

if [ -n "$missing" ] || [ -n "$need_update" ]; then
    as_root apt-get update -qq
fi
if [ -n "$missing" ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
fi

mkdir -p "$deps_dir"
# Not every mirror carries the source of every version it lists (a security
# update's source may be missing), so each listed version is tried in turn.
fetch_zstd_source() {
    for v in $(apt-cache showsrc libzstd 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
        ( cd "$deps_dir" && apt-get source -qq "libzstd=$v" ) >"$deps_dir/fetch.log" 2>&1 && return 0
        rm -rf "$deps_dir"/libzstd-*/ 2>/dev/null || true
    done
    return 1
}
if ! ls -d "$deps_dir"/libzstd-*/lib/decompress >/dev/null 2>&1; then
    fetch_zstd_source || { as_root apt-get update -qq; fetch_zstd_source; } || {
        cat "$deps_dir/fetch.log" >&2
        echo "setup: could not fetch the libzstd source package" >&2
        exit 1
    }
fi
src=$(ls -d "$deps_dir"/libzstd-*/ | head -n 1)
ln -sfn "$(cd "$src" && pwd)" "$deps_dir/zstd-src"
echo "setup: toolchain ready, zstd source in $deps_dir/zstd-src"
