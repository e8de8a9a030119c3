#!/bin/sh
# A launcher must start on a bare Windows: every DLL it imports has to be a
# system DLL, never a MinGW runtime DLL (libwinpthread, libstdc++, libgcc).
# Usage: check_imports.sh OBJDUMP EXE [DLL...]; with DLLs named, only those
# may be imported (names compared without case).
set -eu
objdump=$1; exe=$2
shift 2
allowed=$(echo "${*:-KERNEL32.DLL MSVCRT.DLL SHELL32.DLL ADVAPI32.DLL USER32.DLL NTDLL.DLL OLE32.DLL SHLWAPI.DLL}" |
    tr '[:lower:]' '[:upper:]')
dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "no imports found in $exe"; exit 1; }
status=0
for dll in $dlls; do
    upper=$(echo "$dll" | tr '[:lower:]' '[:upper:]')
    case " $allowed " in
    *" $upper "*) ;;
    *) echo "imports a DLL that is not one of $allowed: $dll"; status=1 ;;
    esac
done
echo "imports:" $dlls
exit $status
