#!/bin/bash
# Checks that every include under ROOT/src keeps the layer order.  The
# layers, bottom up, are the first folders under src/; a file of
# src/<layer>/ (at any depth of feature folders) may include its own layer
# and any layer below it, never one above.  Qt's headers (<Q...>, <qt...>)
# may be included only under src/desktop/.  Every offending line is printed
# as "<file>:<line>: <the line> (<why>)" and the check then fails (exit 1).
set -u
if [ $# -ne 1 ]; then
  echo "usage: check_include_layers.sh ROOT" >&2
  exit 2
fi
root=${1%/}
src=$root/src
if [ ! -d "$src" ]; then
  echo "$root: no src folder to check" >&2
  exit 2
fi

layers=(common platform reconstruction state carddata analysis dashboard packages deckworks desktop app)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
qt_layer=desktop
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'

# Sets `found` to the layer of a path under src/, or empty outside every
# layer (no subshell: the check reads every include of the tree).
layer_of() {
  found=${1%%/*}
  if [[ $1 != */* || -z ${rank[$found]+set} ]]; then found=; fi
}

offences=0
offend() {
  echo "$1"
  offences=$((offences + 1))
}

sources=(-name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.cxx' -o -name '*.inc' -o -name '*.ipp')
while IFS= read -r -d '' file; do
  layer_of "${file#"$src/"}"
  [ -n "$found" ] || offend "${file#"$root/"}:1: (not inside any of the layers ${layers[*]})"
done < <(find "$src" -type f \( "${sources[@]}" \) -print0 | LC_ALL=C sort -z)

# Every include line as <file>:<line>:<text>, by file and line.
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  number=${rest%%:*}
  line=${rest#*:}
  [[ $line =~ $include ]] || continue
  delimiter=${BASH_REMATCH[1]}
  name=${BASH_REMATCH[2]}
  layer_of "${file#"$src/"}"
  layer=$found
  [ -n "$layer" ] || continue
  shown="${file#"$root/"}:$number:"
  text=${line#"${line%%[![:space:]]*}"}
  text=${text%"${text##*[![:space:]]}"}
  # <QWidget>, <QtCore/QString>, <qtestcase.h>; not <queue>.
  if [[ $name == Q* || $name == qt* ]]; then
    [ "$layer" = "$qt_layer" ] || offend "$shown $text (Qt is included only under src/$qt_layer/)"
    continue
  fi
  found=
  # A quoted name is looked up beside the including file first.
  if [ "$delimiter" = '"' ] && [ -f "${file%/*}/$name" ]; then
    beside=$(realpath -m --relative-to="$src" "${file%/*}/$name")
    [[ $beside == ../* ]] || layer_of "$beside"
  else
    layer_of "$name"
  fi
  if [ -n "$found" ] && [ "${rank[$found]}" -gt "${rank[$layer]}" ]; then
    offend "$shown $text ($layer may not include the higher layer $found)"
  fi
done < <(find "$src" -type f \( "${sources[@]}" \) -print0 | xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include' |
  LC_ALL=C sort -t: -k1,1 -k2,2n)

if [ "$offences" -gt 0 ]; then
  echo "$offences include(s) break the layer order." >&2
  exit 1
fi
