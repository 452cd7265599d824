#!/bin/bash
# The layer check fails on a tree with one upward include and one stray Qt
# include, naming exactly those two lines, and passes once they are gone:
# the fixture's other includes (own layer, lower layers, a feature folder,
# a header beside the file, Qt under src/desktop/, <queue>) are all allowed.
# usage: check_include_layers_test.sh CHECK FIXTURE
set -u
check=$1
fixture=$2
failures=0
# shellcheck source=SCRIPTDIR/../expect_check.sh
source "$(dirname "${BASH_SOURCE[0]}")/../expect_check.sh"

expected='src/carddata/card_names.cpp:3: #include <QString> (Qt is included only under src/desktop/)
src/state/notes/note_store.cpp:3: #include "analysis/report.h" (state may not include the higher layer analysis)'
expect_check 1 "$expected" "the fixture" "$check" "$fixture"

clean=$(mktemp -d)
trap 'rm -rf "$clean"' EXIT
cp -r "$fixture/src" "$clean/src"
sed -i '/<QString>/d' "$clean/src/carddata/card_names.cpp"
sed -i '/"analysis\/report.h"/d' "$clean/src/state/notes/note_store.cpp"
expect_check 0 "" "the mended fixture" "$check" "$clean"

if [ "$("$check" 2>&1 >/dev/null; echo $?)" != "$(printf 'usage: check_include_layers.sh ROOT\n2')" ]; then
  echo "FAIL: the check without a root did not print its usage and exit 2"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "The layer check refuses exactly the fixture's two faults."
exit "$failures"
