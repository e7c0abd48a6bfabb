#!/usr/bin/env bash
# The rastertotessera installed under PREFIXDIR runs with an empty environment, as CUPS starts filters
# with little of one: its RUNPATH, relative to its own folder, leads to the library inside the prefix.
#   installed_filter.sh PREFIXDIR
source "$(dirname "$0")/common.sh"
prefix=$(realpath "$1")
filter=$prefix/$TESSERA_CUPS_FILTER_DIR/rastertotessera
runpath=$(readelf -d "$filter" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == '$ORIGIN/'* && $runpath != *:* ]] || fail "RUNPATH '$runpath' of $filter is not one folder relative to the filter"
assert_loads_from "$filter" "$prefix" libtessera.so.2
status=0
usage=$(env -i "$filter" 2>&1) || status=$?
[[ $status == 1 && $usage == "Usage: $filter job user title copies options [file]" ]] ||
  fail "rastertotessera without arguments exited $status and printed '$usage'"
# CUPS names the queue's PPD in $PPD; this one lets a job choose a sample screenset by name.
ppd=$(mktemp --suffix=.ppd)
trap 'rm -f "$ppd"' EXIT
printf '*PPD-Adobe: "4.3"\n*cupsTesseraScreensetDir: "%s"\n' "$TESSERA_SOURCE_DIR/samples/screensets" >"$ppd"
status=0
report=$(env -i PPD="$ppd" "$filter" 1 user title 1 "tessera-screenset=cmyk" </dev/null 2>&1) || status=$?
[[ $status == 1 && $report == *"libtessera $TESSERA_VERSION"* && $report == *"ERROR: the input is not a CUPS or PWG raster stream"* ]] ||
  fail "rastertotessera on an empty input exited $status and printed '$report'"
