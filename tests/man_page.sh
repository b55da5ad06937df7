#!/bin/sh
# Checks the manual page.
#   man_page.sh render PAGE        PAGE renders without a single warning or
#                                  error (groff -ww, or mandoc -Tlint)
#   man_page.sh coverage PAGE QD   PAGE names every option that `QD --help'
#                                  lists, and has an entry for every builtin
#                                  and predefined macro, in both modes
# groff is used when it is installed, else mandoc; when neither is, the
# script installs groff-base with apt-get.
set -u
mode=$1
page=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

if command -v groff >/dev/null 2>&1; then
  tool=groff
elif command -v mandoc >/dev/null 2>&1; then
  tool=mandoc
else
  echo "neither groff nor mandoc is installed; installing groff-base"
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q && $sudo apt-get install -y -q groff-base || exit 1
  command -v groff >/dev/null 2>&1 || { echo "groff is still missing"; exit 1; }
  tool=groff
fi

# The page as plain text, in lines so long and without hyphenation that no
# name is split by a line break.
plain_text() {
  if [ $tool = groff ]; then
    groff -man -Tascii -P-cbou -rLL=10000n -rHY=0 "$page"
  else
    bs=$(printf '\b')
    mandoc -Tascii -Owidth=1000 "$page" | sed "s/.$bs//g"
  fi
}

case $mode in
render)
  if [ $tool = groff ]; then
    groff -man -ww -Tutf8 "$page" >/dev/null 2>"$work/messages"
  else
    mandoc -Tlint "$page" >"$work/messages" 2>&1
  fi
  status=$?
  cat "$work/messages"
  [ $status -eq 0 ] && [ ! -s "$work/messages" ]
  ;;
coverage)
  qd=$3
  plain_text >"$work/page" || exit 1
  "$qd" --help >"$work/help" || exit 1
  [ -s "$work/page" ] || { echo "the page renders empty"; exit 1; }
  missing=0
  # Short options stand first on their help line; long ones anywhere.
  for opt in $(sed -n 's/^  \(-[A-Za-z]\),.*/\1/p' "$work/help") \
             $(grep -o -e '--[a-z][a-z-]*' "$work/help" | sort -u); do
    if ! grep -Eq -e "(^|[^A-Za-z-])$opt([^A-Za-z-]|\$)" "$work/page"; then
      echo "option $opt of --help is not in the page"
      missing=1
    fi
  done
  # dumpdef lists every definition, "NAME:<TAB>...", on the debug stream.
  for name in $({ echo dumpdef | "$qd" 2>&1 >/dev/null
                  echo dumpdef | "$qd" -G 2>&1 >/dev/null; } | cut -d: -f1 | sort -u); do
    if ! grep -Eq -e "^ *$name([([, ]|\$)" "$work/page"; then
      echo "builtin or predefined macro $name has no entry in the page"
      missing=1
    fi
  done
  exit $missing
  ;;
*)
  echo "usage: man_page.sh render PAGE | coverage PAGE QD"
  exit 2
  ;;
esac
