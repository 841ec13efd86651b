#!/usr/bin/env bash
# Breaks the code on purpose, one breakage at a time, and tells which
# breakages no test caught. Each line of the list (default
# scripts/mutants.list) is: the test target to build and run, the file, the
# exact text to find, its replacement, and what the breakage means, separated
# by tabs; <NL> stands for a line end. A scratch copy of the tree is built once, then each breakage is
# applied, only its target rebuilt and run, and the file restored.
# Not part of CI: it rebuilds per breakage. Usage: scripts/mutants.sh [LIST]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
list="${1:-$root/scripts/mutants.list}"
scratch="${MUTANTS_DIR:-/tmp/orvane-mutants}"
export QT_QPA_PLATFORM=offscreen

mkdir -p "$scratch"
rm -rf "$scratch/src-tree" && mkdir -p "$scratch/src-tree"
tar -C "$root" --exclude='./build*' --exclude='./.git' -cf - . | tar -C "$scratch/src-tree" -xf -
cmake -S "$scratch/src-tree" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_FUZZ=ON >/dev/null

caught=0
missed=()
# Tabs become unit separators: a tab is blank to read, which would merge an
# empty replacement with its neighbours.
while IFS=$'\037' read -r target file find replace what; do
    [[ -z "${target// }" || "$target" == \#* ]] && continue
    path="$scratch/src-tree/$file"
    cp "$path" "$path.orig"
    if ! python3 - "$path" "$find" "$replace" <<'PY'
import sys
path = sys.argv[1]
find, replace = (a.replace("<NL>", "\n") for a in sys.argv[2:4])
text = open(path, encoding="latin-1").read()
if text.count(find) != 1:
    sys.exit(f"{path}: the text to find occurs {text.count(find)} times: {find!r}")
open(path, "w", encoding="latin-1").write(text.replace(find, replace))
PY
    then
        mv "$path.orig" "$path"
        missed+=("NOT APPLIED  $what")
        continue
    fi
    result="missed"
    if ! cmake --build "$scratch/build" -j2 --target "$target" >/dev/null 2>&1; then
        result="caught (does not build)"
    else
        binary="$(find "$scratch/build" -name "$target" -type f -perm -u+x | head -1)"
        if ! timeout 900 "$binary" >/dev/null 2>&1; then result="caught"; fi
    fi
    mv "$path.orig" "$path"
    touch "$path"
    printf '%-24s %-18s %s\n' "$result" "$target" "$what"
    if [[ "$result" == missed ]]; then missed+=("$what"); else caught=$((caught + 1)); fi
done < <(tr '\t' '\037' <"$list")
cmake --build "$scratch/build" -j2 >/dev/null 2>&1 || true

echo
echo "caught: $caught; not caught: ${#missed[@]}"
for m in "${missed[@]}"; do echo "  $m"; done
[[ ${#missed[@]} -eq 0 ]]
