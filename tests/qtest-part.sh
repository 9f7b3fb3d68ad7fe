#!/usr/bin/env bash
# Runs a part of a Qt Test program for one ctest entry of tr_add_qtest's GROUPS. The program names
# its test functions and data rows itself when the entry runs, so that a function or a row added
# to it later runs in some entry without being listed anywhere.
#   qtest-part.sh <program> rest <function>...  every test function except those given
#   qtest-part.sh <program> rows <function> <k> <n>
#                                               the function's rows k, k+n, k+2n, ... (k from 1)
set -euo pipefail
program=$1
mode=$2
shift 2

case $mode in
rest)
    declare -A grouped=()
    for function in "$@"; do
        grouped[$function]=1
    done
    rest=()
    functions=$("$program" -functions)
    for function in $functions; do
        function=${function%"()"}
        [ -n "${grouped[$function]:-}" ] || rest+=("$function")
    done
    if [ ${#rest[@]} -eq 0 ]; then
        echo "qtest-part.sh: every test function of $program is in a group"
        exit 0
    fi
    exec "$program" "${rest[@]}"
    ;;
rows)
    function=$1
    k=$2
    n=$3
    # "<class> <function> <tag>" for each row, "<class> <function>" for a function without rows.
    listing=$("$program" -datatags)
    rows=()
    known=0
    while IFS= read -r line; do
        entry=${line#* }
        [ "${entry%% *}" = "$function" ] || continue
        known=1
        [ "$entry" = "$function" ] || rows+=("$function:${entry#* }")
    done <<<"$listing"
    if [ $known -eq 0 ]; then
        echo "qtest-part.sh: $program has no test function $function" >&2
        exit 1
    fi
    if [ ${#rows[@]} -eq 0 ]; then
        [ "$k" -eq 1 ] && exec "$program" "$function"
        echo "qtest-part.sh: $function of $program has no rows; part 1 runs it"
        exit 0
    fi
    part=()
    for ((i = k - 1; i < ${#rows[@]}; i += n)); do
        part+=("${rows[i]}")
    done
    if [ ${#part[@]} -eq 0 ]; then
        echo "qtest-part.sh: $function of $program has fewer than $k rows"
        exit 0
    fi
    exec "$program" "${part[@]}"
    ;;
*)
    echo "qtest-part.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
