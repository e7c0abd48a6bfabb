#!/usr/bin/env bash
# An install puts exactly the listed files and links under its prefix, and nothing outside it.
#   check_installed_files.sh STAGE PREFIX
source "$(dirname "$0")/common.sh"
stage=$1 prefix=${2#/}
TESSERA_PYTHONDIR=$(python_site_for "$2")
differences=$(diff <(expected_files | sed "s|^|$prefix/|") <(listing "$stage")) ||
  fail "installed files differ from tests/install/installed_files.txt (< listed only, > installed only):"$'\n'"$differences"
