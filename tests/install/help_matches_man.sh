#!/usr/bin/env bash
# tessera(1) and the program's --help texts list the same commands, and for the program and each
# command the same options. Both lists are read from the live help output and from the page (each
# command a ".SS name" subsection of COMMANDS, each option the tag line of a ".TP" entry under it, the
# program's own options under OPTIONS), so a new command or option only needs its entry in the page.
#   help_matches_man.sh TESSERA PAGE
source "$(dirname "$0")/common.sh"
tool=$1 page=$2

# Commands of `tessera --help`.
help_commands() {
  "$tool" --help | awk '/^[A-Z][A-Za-z ]*:$/ { on = ($0 == "Subcommands:"); next } on && /^  [a-z]/ { print $1 }' |
    LC_ALL=C sort
}

# Options of `tessera [COMMAND] --help`; -h/--help, which every command has, only for the program.
help_options() {
  "$tool" "$@" --help | awk '/^[A-Z][A-Za-z ]*:$/ { on = ($0 == "Options:"); next } on && /^  -/ { print $1 }' |
    tr ',' '\n' | grep '^-' | { if (($# > 0)); then grep -vxE -- '-h|--help'; else cat; fi; } | LC_ALL=C sort -u
}

# "command NAME" and "option SCOPE NAME" lines of the page; SCOPE is "tessera" for the program's own.
page_entries() {
  awk '
    /^\.SH/ { section = $2; gsub(/"/, "", section); command = ""; next }
    /^\.SS/ && section == "COMMANDS" { command = $2; gsub(/"/, "", command); print "command", command; next }
    /^\.TP/ { tag = 1; next }
    tag {
      tag = 0
      scope = section == "OPTIONS" ? "tessera" : command
      if (section != "OPTIONS" && !(section == "COMMANDS" && command != "")) next
      line = $0
      gsub(/\\-/, "-", line)
      gsub(/\\f[BIRP]/, "", line)
      n = split(line, words, /[ ",|\[\]]+/)
      for (i = 1; i <= n; ++i)
        if (words[i] ~ /^--?[A-Za-z0-9][A-Za-z0-9-]*$/) print "option", scope, words[i]
    }' "$page"
}

entries=$(page_entries)
page_commands() { awk '$1 == "command" { print $2 }' <<<"$entries" | LC_ALL=C sort; }
page_options() { awk -v scope="$1" '$1 == "option" && $2 == scope { print $3 }' <<<"$entries" | LC_ALL=C sort -u; }

status=0
compare() {
  local what=$1 differences
  if ! differences=$(diff <(echo "$2") <(echo "$3")); then
    echo "FAIL: $what differ (< --help only, > $(basename "$page") only):"$'\n'"$differences" >&2
    status=1
  fi
}
commands=$(help_commands)
[[ -n $commands ]] || fail "tessera --help lists no commands"
compare "commands" "$commands" "$(page_commands)"
compare "options of tessera" "$(help_options)" "$(page_options tessera)"
for command in $commands; do
  compare "options of tessera $command" "$(help_options "$command")" "$(page_options "$command")"
done
exit $status
