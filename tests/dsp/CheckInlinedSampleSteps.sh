#!/usr/bin/env bash
# The kernels' per-sample steps on lanes must be inlined into their block loops. The compiler
# inlines them by its own size limits, which a kernel that grows can exceed for the whole
# object: the steps then go out of line, every sample pays calls and its lanes pass through
# memory, and the processor takes about a tenth longer while every result stays the same.
# Fails for each such step that an optimised object defines out of line.
#   CheckInlinedSampleSteps.sh NM OBJECT...
set -euo pipefail

nm="$1"
shift

steps='::(levelOf|trackLevel|stateVariableSteps|stateVariableStep|filterSample|thiranRead|staticReductionsOfChannel)<[^(]*xsimd::batch<'
status=0

for object in "$@"; do
    # Defined code, local or not.
    while read -r name; do
        echo "$object: defines '$name' out of line, where its block loop calls it for every sample" >&2
        status=1
    done < <("$nm" -C --defined-only "$object" | awk '$2 ~ /^[tTwW]$/ { $1 = ""; $2 = ""; sub (/^  /, ""); print }' | grep -E "$steps" || true)
done

exit $status
