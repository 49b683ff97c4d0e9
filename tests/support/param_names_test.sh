#!/usr/bin/env bash
# Every parameterised test case is listed with a readable parameter: a
# missing PrintTo makes GoogleTest print the parameter's raw bytes
# ("GetParam() = 24-byte object <3E-50 ...>"), useless in a failure report.
# Usage: param_names_test.sh TEST_BINARY...
set -u
bad=0
for binary in "$@"; do
  listed="$("$binary" --gtest_list_tests)" || { echo "$binary: cannot list its tests"; bad=1; continue; }
  raw="$(grep -E 'GetParam\(\) = .*-byte object <' <<<"$listed")"
  if [ -n "$raw" ]; then
    echo "$(basename "$binary"): parameters printed as raw bytes:"
    head -n 3 <<<"$raw"
    bad=1
  fi
done
exit "$bad"
