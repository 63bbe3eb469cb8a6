#!/usr/bin/env bash
# Calls the scripts in scripts/ with wrong arguments and settings, and without the tools they
# need, and checks that each stops at once with a message that names the fault and a
# non-zero status. The tools that do real work (cmake, ctest, apt-get, valgrind, Xvfb, ...)
# are replaced by stand-ins that fail loudly: a script that misses a check and goes on to
# build, install or measure fails its case in a moment instead of doing the work.
#   ScriptChecksTest.sh <project root>
set -uo pipefail

root="$(realpath "${1:?usage: ScriptChecksTest.sh <project root>}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

#===============================================================================
# A folder of links to every command on the PATH, with the working tools swapped for the
# stand-ins; a case can hide commands from it as a machine without them would.
tools="$work/bin"
mkdir -p "$tools"

IFS=: read -r -a pathFolders <<< "$PATH"
for folder in "${pathFolders[@]}"; do
    [ -d "$folder" ] || continue

    # A name already linked from an earlier folder stays, as the PATH would find it first.
    ln -s -t "$tools" "$folder"/* 2> /dev/null || true
done

for name in cmake ctest ninja apt-get dpkg sudo valgrind xvfb-run xauth Xvfb import wine wine64 wineserver qemu-aarch64; do
    rm -f "$tools/$name"
    printf '#!/bin/sh\necho "stand-in for %s was run: $*" >&2\nexit 99\n' "$name" > "$tools/$name"
    chmod +x "$tools/$name"
done

#===============================================================================
passed=0
failed=0

# expect STATUS PATTERN HIDDEN-COMMANDS -- COMMAND...: runs the command in the project root
# with the stand-ins, without the hidden commands (a space-separated list, may be empty),
# and checks its exit status and that its stderr matches the extended regular expression.
expect()
{
    local status="$1" pattern="$2" hidden="$3"
    shift 4

    local name
    for name in $hidden; do
        if [ -e "$tools/$name" ]; then
            mv "$tools/$name" "$tools/.hidden-$name"
        fi
    done

    local errors="$work/stderr" actual=0
    (cd "$root" && PATH="$tools" "$@") < /dev/null > /dev/null 2> "$errors" || actual=$?

    for name in $hidden; do
        if [ -e "$tools/.hidden-$name" ]; then
            mv "$tools/.hidden-$name" "$tools/$name"
        fi
    done

    local what="$*${hidden:+ (without $hidden)}"

    if [ "$actual" -eq "$status" ] && grep -qE -- "$pattern" "$errors"; then
        echo "ok: $what: exit $actual, $(head -n1 "$errors")"
        passed=$((passed + 1))
    else
        echo "FAILED: $what: exit $actual, expected $status with a message matching '$pattern'; stderr:"
        sed 's/^/    /' "$errors"
        failed=$((failed + 1))
    fi
}

# Each script: arguments it does not take, settings out of range, tools it lacks.
expect 2 "no block size 128"                 ""         -- scripts/count-instructions 128
expect 2 "no block size 128"                 ""         -- scripts/count-instructions 64 128
expect 2 "'sixty' is not a block size"       ""         -- scripts/count-instructions sixty
expect 2 "'-1' is not a block size"          ""         -- scripts/count-instructions -1
expect 1 "valgrind is not installed"         "valgrind" -- scripts/count-instructions 64
expect 2 "'sixty' is not a block size"       ""         -- scripts/count-dsp-instructions sixty
expect 2 "'8192' is not a block size"        ""         -- scripts/count-dsp-instructions 8192
expect 2 "unknown preset 'debug'"            ""         -- scripts/count-dsp-instructions --preset debug
expect 2 "--preset needs a name"             ""         -- scripts/count-dsp-instructions --preset
expect 1 "valgrind is not installed"         "valgrind" -- scripts/count-dsp-instructions 64
expect 1 "qemu-aarch64 is not installed"     "qemu-aarch64" -- scripts/count-dsp-instructions --preset arm64 64
expect 1 "import is not installed"           "import"   -- scripts/standalone-screenshot
expect 1 "not ImageMagick's import"          ""         -- scripts/standalone-screenshot
expect 1 "xvfb-run is not installed"         "xvfb-run" -- scripts/standalone-screenshot
expect 2 "at most one argument"              ""         -- scripts/standalone-screenshot a.png b.png
expect 2 "unknown option: --delay"           ""         -- scripts/standalone-screenshot --delay
expect 2 "SCREENSHOT_DELAY must be"          ""         -- env SCREENSHOT_DELAY=soon scripts/standalone-screenshot
expect 2 "unknown option: --with-windws"     ""         -- scripts/setup --with-windws
expect 2 "unknown option: --with-arm64"      ""         -- scripts/setup --with-arm64
expect 2 "unknown option: --destdir"         ""         -- scripts/run --destdir x
expect 2 "--prefix needs a folder"           ""         -- scripts/run --prefix
expect 2 "--prefix needs a folder"           ""         -- scripts/run --prefix=
expect 2 "unknown option: --font$"           ""         -- scripts/make-artwork --font
expect 2 "at most one argument"              ""         -- scripts/build-mingw-libraries a b
expect 1 "is not installed \(scripts/setup --with-windows" \
    "x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix dpkg-source" -- scripts/build-mingw-libraries
expect 2 "takes no arguments"                ""         -- scripts/test --fast
expect 2 "BRINDLEWAVE_SKIP_WINDOWS must be"  ""         -- env BRINDLEWAVE_SKIP_WINDOWS=yes scripts/test
expect 2 "BRINDLEWAVE_SKIP_ARM must be"      ""         -- env BRINDLEWAVE_SKIP_ARM=2 scripts/test
expect 2 "BRINDLEWAVE_SKIP_TIDY must be"     ""         -- env BRINDLEWAVE_SKIP_TIDY=yes scripts/test
expect 2 "takes no arguments"                ""         -- scripts/test-scalar all
expect 2 "takes no arguments"                ""         -- scripts/test-sanitizers all
expect 2 "takes no arguments"                ""         -- scripts/test-windows all
expect 2 "BRINDLEWAVE_JOBS must be"          ""         -- env BRINDLEWAVE_JOBS=many scripts/test-windows
expect 2 "unknown option: --all"             ""         -- scripts/check-format --all
expect 2 "README.md is not a C\+\+ file"     ""         -- scripts/check-format README.md
expect 2 "no such file: source/Missing.cpp"  ""         -- scripts/check-format source/Missing.cpp
expect 1 "clang-format 14 is not installed"  "clang-format clang-format-14" -- scripts/check-format
expect 2 "unknown option: --fix"             ""         -- scripts/check-tidy --fix
expect 2 "BRINDLEWAVE_JOBS must be"          ""         -- env BRINDLEWAVE_JOBS=0 scripts/check-tidy
expect 1 "clang-tidy 14 is not installed"    "clang-tidy clang-tidy-14" -- scripts/check-tidy
expect 2 "takes no arguments"                ""         -- scripts/test-arm all
expect 2 "BRINDLEWAVE_JOBS must be"          ""         -- env BRINDLEWAVE_JOBS=0 scripts/test-arm

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
