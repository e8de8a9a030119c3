#!/bin/sh
# Runs embed_list under Wine and compares what it read from its embedded
# payload with the packed folder: the order of the names, each size against
# vastel-pack's own listing of the same blob, every file's bytes, and the
# settings.
set -eu
wine_run=$1; exe=$2; app=$3; expected=$4; pack=$5; work=$6

rm -rf "$work"
mkdir -p "$work/files"
"$wine_run" "$exe" "Z:$(echo "$work/files" | tr / '\\')" </dev/null >"$work/listing.txt" 2>"$work/stderr.txt" || {
    echo "embed_list failed:"; cat "$work/stderr.txt"; exit 1; }

cut -f2 "$work/listing.txt" >"$work/names.txt"
if ! diff -u "$expected" "$work/names.txt"; then
    echo "entry order differs from $expected"; exit 1
fi

"$pack" list "$work/../embed_payload.blob" | sed '$d' >"$work/pack_listing.txt"
if ! diff -u "$work/pack_listing.txt" "$work/listing.txt"; then
    echo "the payload reader and vastel-pack list disagree"; exit 1
fi

if ! diff -r "$app" "$work/files"; then
    echo "extracted contents differ from $app"; exit 1
fi
# The settings that the generated source carries, as the launcher finds them.
"$wine_run" "$exe" --settings </dev/null >"$work/settings.txt"
printf 'Embed Company\nEmbed Product\n1.0.0.0\n1.0.0.0\n1.0.0.0\n' >"$work/expected_settings.txt"
if ! diff -u "$work/expected_settings.txt" "$work/settings.txt"; then
    echo "the settings read from the payload section differ"; exit 1
fi
echo "read back $(wc -l <"$work/listing.txt") entries and the settings"
