#!/usr/bin/env bash
# Gives every *_fuzz binary in a folder a short bounded run, starting from its
# corpus in fuzz/corpus/<name>/ (seeded with a few small inputs; findings of
# the run stay in a scratch copy). Fails on the first crash.
set -euo pipefail
bin_dir=$(cd "${1:?usage: fuzz/smoke.sh BUILD_FUZZ_DIR}" && pwd)
seconds=${FUZZ_SECONDS:-4}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
targets=("$bin_dir"/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $bin_dir" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  [[ -x $target ]] || continue
  name=$(basename "$target" _fuzz)
  corpus="$scratch/$name"
  mkdir -p "$corpus"
  if [[ -d $here/corpus/$name ]]; then
    cp -r "$here/corpus/$name/." "$corpus/"
  fi
  echo "== $name (${seconds}s)"
  if ! (cd "$scratch" && "$target" -max_total_time="$seconds" -artifact_prefix="$bin_dir/$name-" "$corpus" \
      >"$scratch/$name.log" 2>&1); then
    tail -n 60 "$scratch/$name.log"
    echo "fuzz target $name failed" >&2
    exit 1
  fi
  grep -E "^Done|DONE" "$scratch/$name.log" | tail -n 1 || true
done
