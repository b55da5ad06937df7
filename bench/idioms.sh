#!/bin/sh
# Times the list idioms at four sizes, each four times the one before, and
# prints the growth of the time from one size to the next: about 4 where
# the time is linear in the size, 16 where it is quadratic. A by-hand check, not a
# test: ./bench/idioms.sh [QD] [RUNS] [DIVISOR]; the sizes are divided by
# DIVISOR (default 1: lists of up to 100,000 elements, 50,000 appends).
qd=${1:-build/qd}
runs=${2:-3}
divisor=${3:-1}
dir=${TMPDIR:-/tmp}/qd-idioms.$$
mkdir -p "$dir"
trap 'rm -rf "$dir"' EXIT

# list N: the numbers 1 to N joined by commas
list() { awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "%s%d", (i > 1 ? "," : ""), i }'; }

# prog IDIOM N: the program of an idiom over N elements
prog() {
  case $1 in
    lead1) cat <<'QD'
define(`walk', `ifelse(`$#', `2', `$2', `$2$1`'walk(`$1', shift(shift($@)))')')dnl
QD
      printf 'len(walk(`.'"'"', %s))\n' "$(list "$2")" ;;
    lead2) cat <<'QD'
define(`walk', `ifelse(`$#', `3', `$3', `$3$1$2`'walk(`$1', `$2', shift(shift(shift($@))))')')dnl
QD
      printf 'len(walk(`.'"'"', `:'"'"', %s))\n' "$(list "$2")" ;;
    shift) cat <<'QD'
define(`walk', `ifelse(`$#', `1', `$1', `$1`'walk(shift($@))')')dnl
QD
      printf 'len(walk(%s))\n' "$(list "$2")" ;;
    append) cat <<'QD'
define(`add', `define(`l', defn(`l')`,'`$1')')define(`l', `0')dnl
QD
      awk -v n="$2" 'BEGIN { for (i = 1; i <= n; i++) printf "add(%d)", i; print "dnl" }'
      echo 'len(defn(`l'"'"'))' ;;
    guarded) cat <<'QD'
define(`add', `ifdef(`l', `define(`l', defn(`l')`,'`$1')', `define(`l', `$1')')')dnl
QD
      awk -v n="$2" 'BEGIN { for (i = 1; i <= n; i++) printf "add(%d)", i; print "dnl" }'
      echo 'len(defn(`l'"'"'))' ;;
  esac
}

# best of the runs, in milliseconds
best_ms() {
  best=
  i=0
  while [ $i -lt "$runs" ]; do
    s=$(date +%s%N)
    "$qd" "$1" > /dev/null || { echo "qd failed on $1" >&2; exit 1; }
    e=$(date +%s%N)
    t=$(( (e - s) / 1000000 ))
    if [ -z "$best" ] || [ $t -lt "$best" ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best"
}

for idiom in lead1 lead2 shift append guarded; do
  case $idiom in
    append|guarded) sizes="781 3125 12500 50000" ;;
    *) sizes="1562 6250 25000 100000" ;;
  esac
  line="$idiom:"
  prev=
  for n in $sizes; do
    n=$((n / divisor))
    prog $idiom "$n" > "$dir/in.qd"
    t=$(best_ms "$dir/in.qd")
    if [ -n "$prev" ]; then
      line="$line  $n: $t ms (x$(awk -v a="$t" -v b="$prev" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'))"
    else
      line="$line  $n: $t ms"
    fi
    prev=$t
  done
  echo "$line"
done
