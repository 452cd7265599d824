#!/bin/bash
# Checks that a build's compiles read alike from every checkout, so that the
# compiler cache serves a clone in another folder (and the sanitized tree)
# from what one build stored.  The cache, with its base folder at the
# checkout, makes an argument that is an absolute path below the checkout
# (a source, an output, `-I` and `-isystem` folders, a forced include)
# relative, and leaves `-f*-prefix-map=` out of its hash; any other argument
# that names the checkout, such as a macro whose value is a path, makes
# that compile a miss everywhere else.  Each such argument is printed as
# "<source file>: <argument>" and the check then fails (exit 1).  The
# benchmarks, built only by `make bench`, name the shared data's folders on
# purpose and are passed over.
# Reads COMPILE_COMMANDS (CMake's compile_commands.json); writes nothing.
# Called by ctest (tests/CMakeLists.txt) on the build's own commands.
set -u
if [ $# -ne 2 ]; then
  echo "usage: check_cache_paths.sh COMPILE_COMMANDS CHECKOUT" >&2
  exit 2
fi
commands=$1
checkout=${2%/}
if [ ! -f "$commands" ]; then
  echo "$commands: no compile commands to check" >&2
  exit 2
fi

faults=0
command=
# CMake writes each entry's "command" before its "file", one per line.
while IFS= read -r line; do
  case $line in
    *'"command": "'*)
      command=${line#*'"command": "'}
      command=${command%'",'}
      command=${command//\\\\/\\}
      command=${command//\\\"/\"}
      ;;
    *'"file": "'*)
      file=${line#*'"file": "'}
      file=${file%'",'}
      file=${file%'"'}
      case $file in "$checkout"/tools/bench/*) continue ;; esac
      read -ra arguments <<<"$command"
      for argument in "${arguments[@]}"; do
        case $argument in
          *"$checkout" | *"$checkout"[/=]* | *"$checkout"\\* | *"$checkout"\"*) ;;
          *) continue ;;
        esac
        case $argument in
          "$checkout" | "$checkout"/* | -I"$checkout"/* | -isystem"$checkout"/*) continue ;;
          -fdebug-prefix-map=* | -ffile-prefix-map=* | -fmacro-prefix-map=*) continue ;;
        esac
        echo "${file#"$checkout"/}: $argument"
        faults=$((faults + 1))
      done
      ;;
  esac
done <"$commands"
[ "$faults" -eq 0 ]
