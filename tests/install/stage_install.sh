#!/usr/bin/env bash
# Installs the built tree into STAGE with DESTDIR, under PREFIX: the staging step of the install tests.
#   stage_install.sh STAGE PREFIX
source "$(dirname "$0")/common.sh"
stage=$1 prefix=$2
rm -rf "$stage" && mkdir -p "$(dirname "$stage")"
DESTDIR=$stage cmake --install "$TESSERA_BUILD_DIR" --prefix "$prefix" >"$stage.log" 2>&1 ||
  fail "cmake --install failed:"$'\n'"$(cat "$stage.log")"
