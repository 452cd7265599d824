#!/bin/bash
# The cache path check fails on the fixture's commands, naming exactly the
# two macros whose values are paths in the checkout, and passes once they
# are gone: paths below the checkout as arguments (sources, outputs, -I,
# -isystem, a forced include), the sanitized tree's -fdebug-prefix-map,
# folders that merely begin with the checkout's name and the benchmarks'
# path macros are all allowed.
# usage: check_cache_paths_test.sh CHECK FIXTURE_FOLDER
set -u
check=$1
fixture=$2/compile_commands.json
failures=0
# shellcheck source=SCRIPTDIR/../expect_check.sh
source "$(dirname "${BASH_SOURCE[0]}")/../expect_check.sh"

expected='tests/desktop/tray_test.cpp: -DQT_TESTCASE_SOURCEDIR=\"/checkout/tests\"
src/app/tovrin_main.cpp: -DTOVRIN_BUILD_FOLDER=\"/checkout/build\"'
expect_check 1 "$expected" "the fixture" "$check" "$fixture" /checkout

mended=$(mktemp)
trap 'rm -f "$mended"' EXIT
sed -e 's| -DQT_TESTCASE_SOURCEDIR=[^ ]*||' -e 's| -DTOVRIN_BUILD_FOLDER=[^ ]*||' "$fixture" >"$mended"
expect_check 0 "" "the mended commands" "$check" "$mended" /checkout/

for arguments in "" "$fixture" "$mended.missing /checkout"; do
  # shellcheck disable=SC2086
  if [ "$("$check" $arguments >/dev/null 2>&1; echo $?)" != 2 ]; then
    echo "FAIL: the check with arguments '$arguments' did not exit 2"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] && echo "The cache path check refuses exactly the fixture's two path macros."
exit "$failures"
