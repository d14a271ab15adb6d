#!/usr/bin/env bash
# A program that uses a 1.2 name refuses to load against a 1.1 library, and
# one on 1.1 names alone runs on both.
#   refusal_test.sh OLD_LIBRARY_DIR NEW_PROGRAM OLD_PROGRAM
set -uo pipefail
old_dir=$1 new_program=$2 old_program=$3
fail() {
    echo "refusal_test: $*" >&2
    exit 1
}
out=$(LD_LIBRARY_PATH=$old_dir "$new_program" 2>&1) &&
    fail "a program using a 1.2 name ran against the 1.1 library: $out"
[[ $out == *"KESTRUNE_1.2"*"not found"* ]] ||
    fail "the loader did not name the missing version node: $out"
out=$(LD_LIBRARY_PATH=$old_dir "$old_program" 2>&1) || fail "a 1.1 program did not run on 1.1: $out"
[[ $out == 10100 ]] || fail "the 1.1 program did not run on the 1.1 library: $out"
"$new_program" >/dev/null || fail "a 1.2 program does not run on the new library"
"$old_program" >/dev/null || fail "a 1.1 program does not run on the new library"
# The mixing loop is reported by value, never on stderr.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for setting in "" plain bogus; do
    out=$(KESTRUNE_MIX=$setting "$new_program" 2>"$errors")
    err=$(cat "$errors")
    [[ -z $err ]] || fail "KESTRUNE_MIX=$setting printed: $err"
    case $setting in
    "") [[ $out == *" 0"$'\n'* ]] || fail "KESTRUNE_MIX unset reported: $out" ;;
    plain) [[ $out == "plain 1"$'\n'* ]] || fail "KESTRUNE_MIX=plain reported: $out" ;;
    bogus) [[ $out == *" 2"$'\n'* ]] || fail "KESTRUNE_MIX=bogus reported: $out" ;;
    esac
done
echo "refusal_test: passed"
