#!/usr/bin/env bash
# The end-to-end demo: every program of the tree against the local stand-ins, on this machine.
#
#   tools/demo/run-demo.sh [BUILD_DIR]
#
# Everything runs in a fresh temporary folder that also stands in for the user's home, so the
# demo leaves the real home alone. The folder is kept for a look afterwards; its path is printed.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
bin=$build/bin
py=/usr/bin/python3
demo=$(mktemp -d "${TMPDIR:-/tmp}/quillo-demo.XXXXXX")

export HOME=$demo/home XDG_DATA_HOME=$demo/home/.local/share XDG_CONFIG_HOME=$demo/home/.config \
       XDG_CACHE_HOME=$demo/home/.cache XDG_RUNTIME_DIR=$demo/run \
       QUILLO_NAMED_OBJECTS_DIR=$demo/objects
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$QUILLO_NAMED_OBJECTS_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
step() { printf '   %s\n' "$*"; }

wait_for() {  # seconds, description, command...
  local limit=$1 what=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    if [ $SECONDS -ge $end ]; then echo "   timed out waiting for $what" >&2; return 1; fi
    sleep 0.2
  done
}

say "Local HTTPS push and upload service (test CA made now)"
bash "$src/tools/pushservice/make-test-ca.sh" "$demo/pki"
cat > "$demo/answers.json" <<'JSON'
[{"status": 200, "body": {"code": 100, "message": "3 new messages", "data": {"rate": 10,
  "systemMess": [{"id": 1, "title": "Printer driver 2.4 is available"}],
  "activityMess": [],
  "memberMess": [{"id": 7, "title": "Welcome back, Ana"},
                 {"id": 8, "title": "Ihre Etiketten sind unterwegs — 配送中"}]}}}]
JSON
mkdir -p "$demo/service"
"$py" "$src/tools/pushservice/pushservice.py" --cert "$demo/pki/server.pem" --key "$demo/pki/server.key" \
  --port 0 --state-dir "$demo/service" --answers "$demo/answers.json" \
  --rsa-private-key "$demo/pki/rsa-private.pem" --push-path /api/push/message \
  --upload-path /crash/upload > "$demo/service.log" 2>&1 &
pids+=($!)
wait_for 15 "the service's port" test -s "$demo/service/port"
port=$(cat "$demo/service/port")
step "listening on https://127.0.0.1:$port (server certificate from the demo's own CA)"

say "Parvel beside the core-module stand-in, polling the service for the signed-in user"
p=$demo/parvel
mkdir -p "$p"
cp "$bin/Parvel" "$bin/libBrevik.so" "$demo/pki/rsa_public_key.pem" "$p/"
cat > "$p/Brevik.ini" <<INI
[server]
host=127.0.0.1
port=$port
basePath=/api
pushMessagePath=/push/message
[tls]
caFile=$demo/pki/ca.pem
[device]
hardwareId=DEMO-MACHINE-0042
model=Demo Workstation
equipMeid=meid-0042
equipVersion=Debian 12
[app]
version=5.2.1
INI
mkdir -p "$XDG_DATA_HOME/Quillo"
printf '[USERINFO]\ntoken=demo-user-token\n' > "$XDG_DATA_HOME/Quillo/userinfo.ini"
step "the user's token is in $XDG_DATA_HOME/Quillo/userinfo.ini"

title="Quillo Label Studio"
"$bin/Quillo.exe" --title "$title" --record "$demo/quillo.record" > "$demo/quillo.out" &
quillo=$!
pids+=("$quillo")
wait_for 10 "Quillo.exe's window" test -s "$demo/quillo.out"
handle=$(head -n 1 "$demo/quillo.out")
step "Quillo.exe runs with its window \"$title\", handle $handle"

"$p/Parvel" "-t$title" "-h$handle" > "$demo/parvel.out" 2>&1 &
parvel=$!
pids+=("$parvel")
step "Parvel started: -t\"$title\" -h$handle; the first poll comes 10 s after start"

wait_for 40 "the first batch at Quillo.exe" test -s "$demo/quillo.record"
sleep 1
say "What the service received and opened"
"$py" - "$demo/service/requests.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    print(f"   GET {r['path']}  token sent: {r['token_present']}  query opened: {r.get('protected_ok')}")
    if r.get("envelope") is not None:
        for k, v in r["envelope"].items():
            print(f"      {k:13} {v!r}")
    elif r.get("rejected"):
        print("      rejected:", r["rejected"])
    break
PY

say "What Quillo.exe's window received (WM_COPYDATA)"
"$py" - "$demo/quillo.record" <<'PY'
import base64, sys
for n, line in enumerate(open(sys.argv[1]), 1):
    kind, size, data, sender = line.rstrip("\n").split(" ")
    print(f"   message {n}: kind {kind}, sender {sender}, {size} bytes: {base64.b64decode(data).decode('utf-8')}")
PY

say "Parvel's debug log ($p/ctdebug.log)"
sed 's/^/   /' "$p/ctdebug.log" | tr -d '\r' | head -n 20

say "Quillo.exe goes away; Parvel follows by itself"
kill "$quillo"
wait "$quillo" 2>/dev/null || true
start=$(date +%s%N)
if wait_for 10 "Parvel to end" bash -c "! kill -0 $parvel 2>/dev/null"; then
  step "Parvel ended $(( ($(date +%s%N) - start) / 1000000 )) ms after Quillo.exe"
fi

say "Fennox uploads two crash dumps through the network-module stand-in"
f=$demo/fennox
mkdir -p "$f/dump"
cp "$bin/Fennox" "$bin/libTalvo.so" "$f/"
printf '[tls]\ncaFile=%s\n' "$demo/pki/ca.pem" > "$f/Talvo.ini"
printf '[server]\nip=127.0.0.1\nport=%s\nbase=/crash\n[programlog]\nuploadlog=upload\n' "$port" > "$f/Ostrel.dll"
head -c 300000 /dev/urandom > "$f/dump/a.dmp"
head -c 120000 /dev/urandom > "$f/dump/b.dmp"
(cd "$f/dump" && sha256sum a.dmp b.dmp | sed 's/^/   local   /')
set +e
"$f/Fennox" a.dmp b.dmp > "$demo/fennox.out" 2>&1
code=$?
set -e
"$py" - "$demo/service/uploads.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    for part in r.get("parts", []):
        print(f"   server  {part['sha256']}  {part['filename']} ({part['size']} bytes)")
PY
step "Fennox exit code: $code; dump folder still there: $([ -e "$f/dump" ] && echo yes || echo no)"

say "Lindro scans an image with three codes"
"$bin/Lindro" "$src/tests/lindro/fixtures/three-codes.png" | sed 's/^/   /'
echo
step "exit code: ${PIPESTATUS[0]}"

say "Done. Everything the demo made is in $demo"
