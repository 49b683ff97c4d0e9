#!/usr/bin/env bash
# Two demos (scripts/run --demo) side by side: each has its own servers,
# ports and directories and a mail directory that points at them; the end
# of one (its program exits) leaves the other working; Ctrl+C ends the
# other; afterwards no server, program or directory of either is left.
# Usage: demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
ROOT="$1"
export KESTREL_BUILD_DIR="$2"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$(mktemp -d /tmp/kestrel-demo-test-xdg.XXXXXX)"
LOGS="$(mktemp -d /tmp/kestrel-demo-test.XXXXXX)"
PY=/usr/bin/python3
set -m  # each demo in a process group of its own, as in a terminal

fail() { echo "demo_test: $*" >&2; for l in "$LOGS"/*.log; do echo "--- $l" >&2; tail -n 20 "$l" >&2; done; exit 1; }
cleanup() {
  for p in ${DEMO_A:-} ${DEMO_B:-}; do kill -TERM -- "-$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$LOGS" "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

alive() {
  local state
  [ -r "/proc/$1/status" ] || return 1
  state="$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# The demo's line "demo: Kestrel is process PID, mail directory DIR, servers in DIR".
wait_started() {
  local log="$1" n
  for n in $(seq 1 240); do
    if grep -q '^demo: Kestrel is process' "$log"; then
      sed -n 's/^demo: Kestrel is process \([0-9]*\), mail directory \(.*\), servers in \(.*\)$/\1 \2 \3/p' "$log"
      return 0
    fi
    sleep 0.5
  done
  fail "no demo start in $log"
}

nntp_group() {  # port group -> the GROUP reply code
  $PY - "$1" "$2" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
f = s.makefile("rwb")
assert f.readline().startswith(b"200")
f.write(b"GROUP " + sys.argv[2].encode() + b"\r\n"); f.flush()
print(f.readline().split()[0].decode())
f.write(b"QUIT\r\n"); f.flush()
PY
}

pop_count() {  # port -> messages waiting
  $PY - "$1" <<'PY'
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=10)
p.user("tester"); p.pass_("secret")
print(p.stat()[0]); p.quit()
PY
}

time_answers() {
  $PY - <<'PY'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(3)
s.sendto(b"\0\0\0\0", ("127.0.0.1", 37))
print(len(s.recvfrom(16)[0]))
PY
}

"$ROOT/scripts/run" --demo > "$LOGS/a.log" 2>&1 &
DEMO_A=$!
"$ROOT/scripts/run" --demo > "$LOGS/b.log" 2>&1 &
DEMO_B=$!
read -r KA MAIL_A SERVERS_A <<<"$(wait_started "$LOGS/a.log")"
read -r KB MAIL_B SERVERS_B <<<"$(wait_started "$LOGS/b.log")"
[ "$SERVERS_A" != "$SERVERS_B" ] && [ "$MAIL_A" != "$MAIL_B" ] || fail "the demos share a directory"

declare -A PORT
for d in A B; do
  servers_var="SERVERS_$d"; mail_var="MAIL_$d"; k_var="K$d"
  servers="${!servers_var}"; mail="${!mail_var}"; k="${!k_var}"
  alive "$k" || fail "demo $d: the program is not running"
  tr '\0' ' ' < "/proc/$k/cmdline" | grep -q -- "-maildir=$mail" || fail "demo $d: the program does not use $mail"
  # shellcheck disable=SC1090,SC1091
  port="$(source "$servers/env"; echo "$KESTREL_NNTP_PORT")"
  pop="$(source "$servers/env"; echo "$KESTREL_POP_PORT")"
  smtp="$(source "$servers/env"; echo "$KESTREL_SMTP_PORT")"
  PORT[$d]="$port"
  grep -q "^nntp-host *= 127.0.0.1:$port"$'\r'"\$" "$mail/NEWS.PRM" || fail "demo $d: NEWS.PRM does not name its news server"
  grep -q "^pop-host *= 127.0.0.1:$pop"$'\r'"\$" "$mail/NEWS.PRM" || fail "demo $d: NEWS.PRM does not name its POP3 server"
  grep -q "^smtp-host *= 127.0.0.1:$smtp"$'\r'"\$" "$mail/NEWS.PRM" || fail "demo $d: NEWS.PRM does not name its SMTP server"
  grep -q "^time-host *= 127.0.0.1"$'\r'"\$" "$mail/NEWS.PRM" || fail "demo $d: NEWS.PRM does not name the time service"
  for g in test.small test.big test.other test.post; do
    grep -q "^$g Y" "$mail/NEWS.INI" || fail "demo $d: $g is not subscribed"
    [ "$(nntp_group "$port" "$g")" = 211 ] || fail "demo $d: the news server does not have $g"
  done
  grep -qx "test.small" <(tr -d '\r' < "$mail/NEWS.GRP") || fail "demo $d: NEWS.GRP lacks the group list"
  [ "$(pop_count "$pop")" -ge 5 ] || fail "demo $d: fewer than five messages wait in the mailbox"
done
[ "${PORT[A]}" != "${PORT[B]}" ] || fail "the demos share a news port"
PIDS_A="$(cat "$SERVERS_A"/pids/*.pid)"
PIDS_B="$(cat "$SERVERS_B"/pids/*.pid)"

# Demo A ends with its program; B goes on undisturbed.
kill -TERM "$KA"
wait "$DEMO_A" || true
for p in $PIDS_A $KA; do alive "$p" && fail "demo A left process $p running"; done
[ ! -e "$(dirname "$MAIL_A")" ] || fail "demo A left $(dirname "$MAIL_A")"
alive "$KB" || fail "demo B's program ended with demo A"
[ "$(nntp_group "${PORT[B]}" test.small)" = 211 ] || fail "demo B's news server went with demo A"
[ "$(time_answers)" = 4 ] || fail "the time service went with demo A"

# Ctrl+C in demo B's terminal: the whole process group gets SIGINT.
kill -INT -- "-$DEMO_B"
wait "$DEMO_B" || true
for p in $PIDS_B $KB; do alive "$p" && fail "demo B left process $p running"; done
[ ! -e "$(dirname "$MAIL_B")" ] || fail "demo B left $(dirname "$MAIL_B")"
DEMO_A="" DEMO_B=""
echo "demo_test: two demos ran side by side and left nothing behind"
