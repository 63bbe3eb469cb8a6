# shellcheck shell=bash
# Sourced by the scripts that run Windows binaries under Wine (scripts/test-windows,
# scripts/test-validators): finds wine64 and makes a fresh 64-bit prefix, headless, with no
# crash dialog (under Xvfb it would wait for a click forever) and without the Mono and Gecko
# installers.
#
#   findWine                sets $wine and $wineserver, or says what is missing and fails
#   makeWinePrefix DIR      exports WINEPREFIX=DIR (made afresh) and the other WINE* settings;
#                           the logs of the set-up go beside DIR
#   runWine ARGS...         wine with a time limit of 300 s
#   windowsPath PATH        the Linux path as Wine shows it (drive Z:)

findWine()
{
    wine=""
    local candidate
    for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 $(dpkg-query -L wine64 2>/dev/null | grep '/wine64$' || true); do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            wine="$candidate"
            break
        fi
    done

    if [ -z "$wine" ]; then
        echo "wine64 is not installed (scripts/setup --with-windows)" >&2
        return 1
    fi

    wineserver="$(dirname "$wine")/wineserver"
    [ -x "$wineserver" ] || wineserver="$(command -v wineserver || echo "$(dirname "$wine")/wineserver64")"
}

runWine()
{
    timeout --kill-after=10 300 "$wine" "$@"
}

makeWinePrefix()
{
    local prefix="$1"
    local logs
    logs="$(dirname "$prefix")"

    rm -rf "$prefix" || return 1
    mkdir -p "$logs" || return 1

    export WINEPREFIX="$prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
    unset DISPLAY WAYLAND_DISPLAY

    runWine wineboot --init > "$logs/wineboot.log" 2>&1 || { cat "$logs/wineboot.log"; return 1; }
    "$wineserver" -w || return 1
    runWine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > "$logs/reg.log" 2>&1 || { cat "$logs/reg.log"; return 1; }
    "$wineserver" -w || return 1
}

windowsPath()
{
    echo "Z:${1//\//\\}"
}
