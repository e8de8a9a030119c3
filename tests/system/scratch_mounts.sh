#!/bin/sh
# up FOLDER: mounts FOLDER/full (a 2 MiB tmpfs, for a disk that fills during
# unpacking) and FOLDER/readonly (a read-only tmpfs, where nothing can be
# created). down FOLDER: unmounts both. Where mounting is not allowed, up
# writes the reason to FOLDER/unavailable and the fault tests that need the
# mounts report themselves as skipped with it.
set -u
action=$1; folder=$2
unmount_all() {
    for m in full readonly; do
        if mountpoint -q "$folder/$m" 2>/dev/null; then umount "$folder/$m" 2>/dev/null || umount -l "$folder/$m"; fi
    done
}
case "$action" in
up)
    unmount_all
    mkdir -p "$folder/full" "$folder/readonly"
    rm -f "$folder/unavailable"
    if ! out=$(mount -t tmpfs -o size=2m,mode=0777 vastel_full "$folder/full" 2>&1) ||
       ! out=$(mount -t tmpfs -o ro,size=64k,mode=0777 vastel_readonly "$folder/readonly" 2>&1); then
        unmount_all
        printf 'cannot mount a tmpfs here: %s\n' "$out" > "$folder/unavailable"
        echo "mounts unavailable: $out"
    fi
    ;;
down)
    unmount_all
    ;;
*)
    echo "usage: $0 up|down FOLDER" >&2
    exit 1
    ;;
esac
exit 0
