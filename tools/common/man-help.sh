#!/bin/sh
# What help2man reads of a tool to make its man page: the tool's own --help
# and --version, with three changes for the page.
#   man-help.sh DOCDIR PROGRAM ARG...
# Each heading of --help ("Commands:", "Exit status:", "See also:") becomes a
# section of its own (help2man's "*Heading*" form) instead of a subsection of
# the one before; an option of one command (indented under it in
# "Commands:") is named with its command; a pointer into the source tree's
# docs/ names the copy installed in DOCDIR.
docdir=$1
shift
out=$("$@") || exit
printf '%s\n' "$out" | awk -v docdir="$docdir" '
  /^[A-Z][A-Za-z -]*:$/ { section = substr($0, 1, length($0) - 1); print "*" section "*"; next }
  section == "Commands" && /^  [a-z]/ { command = $1 }
  section == "Commands" && /^        -/ { $0 = "  " command " " substr($0, 9) }
  { while (match($0, /(^|[ ,])docs\/[A-Za-z0-9_.-]+\.md/)) {
      head = substr($0, 1, RSTART - 1); hit = substr($0, RSTART, RLENGTH); rest = substr($0, RSTART + RLENGTH)
      lead = ""; if (hit !~ /^docs/) { lead = substr(hit, 1, 1); hit = substr(hit, 2) }
      sub(/^docs\//, "", hit)
      printed = printed head lead docdir "/" hit ".gz"; $0 = rest }
    print printed $0; printed = "" }'
