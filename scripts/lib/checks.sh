# shellcheck shell=bash
# Sourced by the scripts in scripts/: checks of their arguments, settings and tools. Each
# check that fails names the script and what is wrong on stderr and ends the script: a
# wrong argument or setting with status 2 (after the script's usage line, from $usage), a
# missing tool or a failed step with status 1.

scriptName="$(basename "$0")"

# fail MESSAGE: something the script needs is missing, or one of its steps failed.
fail()
{
    echo "$scriptName: $*" >&2
    exit 1
}

# usageError MESSAGE: the script was called wrongly.
usageError()
{
    echo "$scriptName: $*" >&2

    if [ -n "${usage:-}" ]; then
        echo "usage: $usage" >&2
    fi

    exit 2
}

# showUsage: for --help.
showUsage()
{
    echo "usage: $usage"
    exit 0
}

# noArguments "$@": for the scripts that take none (--help aside).
noArguments()
{
    if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
        showUsage
    fi

    if [ $# -gt 0 ]; then
        usageError "takes no arguments, got: $*"
    fi
}

# requireCommand COMMAND WHERE-FROM: the tool is on the PATH, or the script stops and
# says how to get it.
requireCommand()
{
    if ! command -v "$1" > /dev/null 2>&1; then
        fail "$1 is not installed ($2)"
    fi
}

# requireSwitch NAME: an environment switch is unset, 0 or 1.
requireSwitch()
{
    local value="${!1:-0}"

    if [ "$value" != 0 ] && [ "$value" != 1 ]; then
        usageError "$1 must be 0 or 1, not '$value'"
    fi
}

# requireCount NAME: an environment setting, unless unset or empty (the default then), is a
# whole number above 0.
requireCount()
{
    local value="${!1:-}"

    if [ -n "$value" ] && ! [[ "$value" =~ ^[1-9][0-9]*$ ]]; then
        usageError "$1 must be a whole number above 0, not '$value'"
    fi
}
