#!/usr/bin/env bash
# Builds the packages of one commit twice, from two clones in two folders (without a
# compiler cache, which would rewrite the paths the compiler sees), and compares every
# installed file of the two: no byte may differ, and no path of either folder may be in
# any of them.
#   scripts/reproducible.sh [COMMIT] [WORK_DIR]   (default HEAD and a new folder in /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
commit=$(git rev-parse "${1:-HEAD}")
work=$(realpath -m "${2:-$(mktemp -d)}")
mkdir -p "$work"
deps=$(realpath "${KOTOVANE_DEPS_DIR:-$root/../shared/deps}")
export KOTOVANE_DEPS_DIR=$deps CCACHE_DISABLE=1

for side in first second-folder; do
  rm -rf "${work:?}/$side"
  git clone -q --no-checkout "$root" "$work/$side/kotovane"
  git -C "$work/$side/kotovane" checkout -q "$commit"
  cmake -S "$work/$side/kotovane" -B "$work/$side/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKOTOVANE_BUILD_TESTS=OFF -DKOTOVANE_BUILD_BENCH=OFF >"$work/$side.log" 2>&1
  nice cmake --build "$work/$side/build" >>"$work/$side.log" 2>&1 ||
    { tail -20 "$work/$side.log" >&2; exit 1; }
  (cd "$work/$side/build" && cpack >>"$work/$side.log" 2>&1)
  mkdir -p "$work/$side/contents"
  for deb in "$work/$side/build"/*.deb; do dpkg-deb -x "$deb" "$work/$side/contents"; done
done

status=0
sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
if ! diff <(sums "$work/first/contents") <(sums "$work/second-folder/contents") >"$work/differ.txt"; then
  echo "reproducible: the two builds differ:" >&2
  cat "$work/differ.txt" >&2
  status=1
fi
while IFS= read -r -d '' file; do
  if strings -a "$file" | grep -F -e "$work" -e "$root" >/dev/null; then
    echo "reproducible: ${file#"$work"/first/contents} holds a build path" >&2
    status=1
  fi
done < <(find "$work/first/contents" -type f -print0)
files=$(find "$work/first/contents" -type f | wc -l)
((status == 0)) && echo "reproducible: $files installed files, byte for byte the same from $work/first and $work/second-folder"
exit $status
