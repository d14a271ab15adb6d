#!/usr/bin/env bash
# help_test.sh SOURCE_DIR PROGRAM...: every script of the project and every
# tool given answers --help (and -h) with its usage on stdout and status 0,
# and does nothing else: nothing appears in the folder it runs in, in its
# home, or in the source tree, and nothing is installed or built.
set -uo pipefail
source_dir=$1
shift
scripts=(scripts/test scripts/demo scripts/web scripts/install-deps fuzz/run
  bench/ppc_insn_count bench/qxhost_startup bench/wasm_bench tests/players_test.py
  tests/packages_test.sh
  web/test/web_test.py web/tools/serve.py)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the source tree holds outside the folders that stages running beside
# this one write into: the build trees, the packages npm installs for the
# browser tests, Python's byte-code caches.
tree_state() {
  git -C "$source_dir" status --porcelain --ignored --untracked-files=all 2>/dev/null |
    grep -vE '^(\?\?|!!) (build[^/]*/|(.*/)?node_modules/|(.*/)?__pycache__/)' || true
}

failed=0
before=$(tree_state)
for program in "${scripts[@]/#/$source_dir/}" "$@"; do
  [[ -n $program ]] || continue # a tool this build does not have
  for flag in --help -h; do
    cwd=$work/cwd home=$work/home
    mkdir -p "$cwd" "$home"
    out=$(cd "$cwd" && HOME=$home timeout 60 "$program" "$flag" 2>"$work/stderr" </dev/null)
    status=$?
    problems=()
    ((status == 0)) || problems+=("exit status $status")
    grep -qi '^usage' <<<"$out" || problems+=("no usage on stdout")
    [[ -z $(ls -A "$cwd") ]] || problems+=("left in its folder: $(ls -A "$cwd" | tr '\n' ' ')")
    [[ -z $(ls -A "$home") ]] || problems+=("left in its home: $(ls -A "$home" | tr '\n' ' ')")
    after=$(tree_state)
    [[ $after == "$before" ]] || problems+=("changed the source tree: $(diff <(echo "$before") <(echo "$after") | tail -n +2 | tr '\n' ' ')")
    if ((${#problems[@]})); then
      echo "FAIL ${program#"$source_dir"/} $flag: ${problems[*]}"
      sed 's/^/  stderr: /' "$work/stderr" | head -5
      failed=1
    else
      echo "ok   ${program#"$source_dir"/} $flag"
    fi
    rm -rf "$cwd" "$home"
    before=$after
  done
done
exit $failed
