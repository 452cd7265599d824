# shellcheck shell=bash
# Sourced by the tests of the repository's check scripts (tests/tools/*/).
# expect_check STATUS OUTPUT WHAT COMMAND...: runs COMMAND and adds one to
# `failures` when its exit status or its standard output is not the one
# wanted, saying which on WHAT.  A check that is to pass (STATUS 0) must
# also print nothing on its error output.
expect_check() {
  local status=$1 expected=$2 what=$3 output actual errors
  shift 3
  errors=$(mktemp)
  output=$("$@" 2>"$errors")
  actual=$?
  if [ "$status" -eq 0 ]; then output+=$(cat "$errors"); fi
  rm -f "$errors"
  if [ "$actual" -ne "$status" ]; then
    echo "FAIL: the check exited with $actual on $what, not $status"
    failures=$((failures + 1))
  fi
  if [ "$output" != "$expected" ]; then
    printf 'FAIL: the check printed on %s\n%s\ninstead of\n%s\n' "$what" "$output" "$expected"
    failures=$((failures + 1))
  fi
}
