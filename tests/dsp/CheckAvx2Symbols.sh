#!/usr/bin/env bash
# The AVX2 kernels' objects may define no code that other objects define too: the linker
# keeps one copy of an inline function, and an AVX2 copy of one that the baseline code also
# calls would fault on processors without AVX2. Every function they define must be in the
# lane layer's avx2 namespace or be an instantiation for an architecture that only they use.
#   CheckAvx2Symbols.sh NM OBJECT...
set -euo pipefail

nm="$1"
shift

own='::avx2::|xsimd::(avx2|avx|sse4_1|sse4_2|ssse3|sse3|fma3)\b|^getAvx2KernelTable\(\)$|^DW\.ref\.__gxx_personality_v0$'
status=0

for object in "$@"; do
    # Defined, visible to other objects: text, weak and unique symbols.
    while read -r type name; do
        if ! [[ "$name" =~ $own ]]; then
            echo "$object: defines '$name' ($type), which other objects may define too" >&2
            status=1
        fi
    done < <("$nm" -C --defined-only "$object" | awk '$2 ~ /^[TWVu]$/ { type = $2; $1 = ""; $2 = ""; sub (/^  /, ""); print type, $0 }')
done

exit $status
