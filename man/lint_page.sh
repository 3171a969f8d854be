#!/bin/sh
# Checks one manual page with the two formatters Debian's man tools use:
# mandoc's linter and groff with every warning on. Any warning fails.
#
# mandoc's STYLE level is left out: it also reports pages named under
# SEE ALSO that are not installed on this machine, which is no fault of
# the page.
set -eu
mandoc=$1
groff=$2
page=$3

"$mandoc" -Tlint -W warning "$page"

warnings=$("$groff" -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  exit 1
fi
