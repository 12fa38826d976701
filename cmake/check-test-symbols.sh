#!/usr/bin/env bash
# Usage: check-test-symbols.sh BUILD_DIR SOURCE_DIR
# The test files of a folder are linked into one executable. A class or function that two of
# them define outside an anonymous namespace would be one definition for both: for an inline
# function or a class's members, silently, one file then running the other's code. This fails
# on every external symbol that two test files of one executable define, unless it belongs to
# a name that a header declares (a header's inline function, variable or class, which is one
# definition by rule) or to Qt or the standard library.
set -euo pipefail
build=$1
source=$2
nm=${NM:-nm}
cd "$build/tests/CMakeFiles"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every identifier that some header of the program or of the tests mentions.
find "$source/src" "$source/server" "$source/tests" -name '*.h' -print0 |
    xargs -0 cat | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u >"$work/declared"

status=0
found=0
for dir in tst_*.dir; do
    objects=()
    while IFS= read -r -d '' object; do
        objects+=("$object")
    done < <(find "$dir" -name 'tst_*.o' ! -path '*_autogen*' -print0)
    [ ${#objects[@]} -gt 0 ] || continue
    found=1
    : >"$work/all"
    for object in "${objects[@]}"; do
        "$nm" -g --defined-only -P "$object" | awk '{print $1}' | sort -u >>"$work/all"
    done
    sort "$work/all" | uniq -d | c++filt >"$work/shared"
    # The first name of each demangled symbol: its class, namespace or function.
    # A return type spelt decltype(...) (templates of Qt and the standard library that the
    # unoptimised tests do not inline) goes first, like any other return type.
    sed -E -e 's/^(guard variable for|vtable for|VTT for|typeinfo for|typeinfo name for|non-virtual thunk to|construction vtable for) //' \
           -e 's/^decltype\([^)]*\)[&*]* //' \
           -e 's/^[^(<]*[ *&]([A-Za-z_][A-Za-z0-9_:]*[(<].*)$/\1/' -e 's/^([A-Za-z_][A-Za-z0-9_]*).*/\1/' \
        "$work/shared" >"$work/names"
    if ! paste -d '\t' "$work/names" "$work/shared" | awk -F '\t' -v dir="$dir" -v declared="$work/declared" '
        BEGIN { while ((getline line < declared) > 0) known[line] = 1 }
        # Qt (Q..., q..., qt_...), the standard library and the compiler.
        $1 ~ /^(std|Q[A-Za-z0-9_]*|q[A-Z][A-Za-z0-9_]*|q[a-z]+_cast|qt_[A-Za-z0-9_]*|qxp|__gnu_cxx|__cxxabiv1|DW|_GLOBAL__.*)$/ { next }
        !($1 in known) {
            print dir ": two test files define " $2 " (put it into an anonymous namespace, or name it apart)"
            bad = 1
        }
        END { exit bad }'; then
        status=1
    fi
done
if [ $found = 0 ]; then
    echo "no test objects under $build/tests/CMakeFiles" >&2
    exit 1
fi
exit $status
