#!/bin/bash
# The program answers --help and --version in a terminal without any
# display: usage or version on the standard output, exit status 0.
set -u
program=$1
version=$2
fail() { echo "FAIL: $*"; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# No display of any kind, no settings from the caller's environment.
run() { env -i HOME="$home" PATH=/usr/bin:/bin "$program" "$@" 2>"$home/err"; }

out=$(run --version) || fail "--version exited $?: $(cat "$home/err")"
[ "$out" = "Kestrel $version" ] || fail "--version printed '$out'"
[ ! -s "$home/err" ] || fail "--version wrote to stderr: $(cat "$home/err")"

out=$(run --help) || fail "--help exited $?: $(cat "$home/err")"
for want in "Usage: kestrel" "--help" "--version" "-key=value" "nntp-host" "smtp-host" "keyring" "news-start"; do
  grep -qF -- "$want" <<<"$out" || fail "--help does not mention '$want'"
done
[ ! -s "$home/err" ] || fail "--help wrote to stderr: $(cat "$home/err")"

# Among settings too, and before them.
out=$(run -nntp-host=news.example --version) || fail "--version after a setting exited $?"
[ "$out" = "Kestrel $version" ] || fail "--version after a setting printed '$out'"

# Nothing was written into the home directory (no mail directory, no lock).
[ -z "$(ls -A "$home" | grep -v '^err$')" ] || fail "files left in HOME: $(ls -A "$home")"
echo "PASS"
