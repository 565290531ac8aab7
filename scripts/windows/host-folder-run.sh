#!/usr/bin/env bash
# Runs the release zip as vendors install it: unpacked into the desktop application's own folder,
# whose Qt, MinGW runtime, modules and settings the programs then use.
#
#   bash scripts/windows/host-folder-run.sh BUILD_DIR ZIP
#
# The host folder is made in a temporary folder from the host's part alone of BUILD_DIR/bin (the
# names of host-dlls.txt found there, and every DLL of BUILD_DIR/bin that these import, directly
# or through one another) and the settings and key that the host keeps beside them. The zip's
# top folder is unpacked over it, refused if any of its files would replace one of the host's.
# Then, under wine64 (an i686 build in its WoW64 mode), with no WINEPATH and no plugin path, so
# that the programs find only what the folder holds:
#   poll     Quillo.exe and Parvel.exe: a batch of the local service's answer arrives in Quillo's
#            window as copy-data kind 100, the service opened the query, and Parvel ends after
#            Quillo.exe;
#   upload   Fennox.exe uploads two dumps through Talvo.dll, byte for byte, the dump folder gone;
#   search order  Parvel.exe and Fennox.exe call SetDllDirectoryW(L"") before they load their
#            module (module-search-order.py over Wine's relay log);
#   scan     Lindro.exe reads a fixture with three codes, in the host folder and then in a folder
#            that holds nothing but Lindro.exe and zbar's DLL from the zip.
# Each step prints one line, "ok ..." or "FAIL ..."; the exit code is non-zero when one failed.
# The local service and its test CA run on the host side, on loopback; everything else lives in
# the Wine session's temporary folder (wine-session.sh), removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR ZIP" >&2; exit 2; }
build=$(cd "$1" && pwd)
bin=$build/bin
[ -d "$bin" ] || { echo "$bin is not a folder" >&2; exit 2; }
[ -f "$2" ] || { echo "$2 is not a file" >&2; exit 2; }
zip=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
host_list=$here/host-dlls.txt
[ -f "$host_list" ] || { echo "$host_list is missing" >&2; exit 1; }
fixture=$repo/tests/lindro/fixtures/three-codes.png

# What the programs find must be the folder's alone.
unset WINEPATH QT_QPA_PLATFORM_PLUGIN_PATH QT_PLUGIN_PATH

# shellcheck source=wine-session.sh
source "$here/wine-session.sh"
qc_wine_session_start "$build"
[ -n "$QC_WINE_ARCH" ] || { echo "$build is not a MinGW cross-build (CMakeCache.txt)" >&2; exit 2; }
objdump=$QC_WINE_ARCH-w64-mingw32-objdump
work=$QC_WINE_WORK
host=$work/host
mkdir "$host"

failed=0
ok() { echo "ok $*"; }
fail() {
  echo "FAIL $*"
  failed=1
}
# The last lines of each file that has any, indented under its name.
tails() {
  local f
  for f in "$@"; do
    [ -s "$f" ] || continue
    echo "    --- ${f#"$work/"}"
    tail -n 15 "$f" | tr -d '\r' | sed 's/^/    /'
  done
}
wait_for() {  # seconds, command...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt "$end" ] || return 1
    sleep 0.2
  done
}
alive() { kill -0 "$1" 2> /dev/null; }
ended() { ! alive "$1"; }
# wait_while_alive PID SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS and no longer
# than process PID runs (then COMMAND has one last try).
wait_while_alive() {
  local pid=$1 end=$((SECONDS + $2))
  shift 2
  until "$@"; do
    if ended "$pid"; then "$@"; return; fi
    [ $SECONDS -lt "$end" ] || return 1
    sleep 0.2
  done
}
lower() { tr '[:upper:]' '[:lower:]'; }
names() { sed -e 's/#.*//' "$1" | tr -d '\r' | lower | awk 'NF {print $1}'; }
pe_imports() { "$objdump" -p "$1" 2> /dev/null | awk '/DLL Name:/ {print $3}'; }
ms_now() { echo $(($(date +%s%N) / 1000000)); }

declare -A windows_dll
while read -r name; do windows_dll[$name]=1; done < <(names "$here/windows7-dlls.txt")

# The imports of FILE in FOLDER, followed through the folder's DLLs, that neither the folder
# nor Windows holds: why a program does not start there.
missing_imports() {
  local folder=$1 f dll key hit
  local -A seen=()
  local queue=("$2") missing=()
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}
    queue=("${queue[@]:1}")
    for dll in $(pe_imports "$f"); do
      key=$(lower <<< "$dll")
      [ -z "${seen[$key]:-}" ] || continue
      seen[$key]=1
      [ -z "${windows_dll[$key]:-}" ] || continue
      hit=$(find "$folder" -maxdepth 1 -iname "$dll" -print -quit)
      if [ -n "$hit" ]; then
        queue+=("$hit")
      else
        missing+=("$dll")
      fi
    done
  done
  echo "${missing[*]:-none}"
}

# --- The host folder ----------------------------------------------------------------------
declare -A bin_file bin_dll
while IFS= read -r -d '' f; do
  f=${f#"$bin/"}
  bin_file[$(lower <<< "$f")]=$f
  [[ "$f" == */* || ! "$f" =~ \.[dD][lL][lL]$ ]] || bin_dll[$(lower <<< "$f")]=$f
done < <(find "$bin" -maxdepth 2 -type f -print0)

declare -A take
listed=()
queue=()
while read -r name; do
  if [ -n "${bin_file[$name]:-}" ]; then
    listed+=("${bin_file[$name]}")
    queue+=("${bin_file[$name]}")
  fi
done < <(names "$host_list")
imported=()
while [ ${#queue[@]} -gt 0 ]; do
  f=${queue[0]}
  queue=("${queue[@]:1}")
  [ -z "${take[$f]:-}" ] || continue
  take[$f]=1
  # The loader looks for a DLL's imports in the program's folder, not below it.
  for dll in $(pe_imports "$bin/$f"); do
    hit=${bin_dll[$(lower <<< "$dll")]:-}
    if [ -n "$hit" ] && [ -z "${take[$hit]:-}" ]; then
      queue+=("$hit")
      [[ " ${imported[*]} ${listed[*]} " == *" $hit "* ]] || imported+=("$hit")
    fi
  done
done
for f in "${!take[@]}"; do
  mkdir -p "$host/$(dirname "$f")"
  cp -p "$bin/$f" "$host/$f"
done
if [ ${#listed[@]} -eq 0 ]; then
  fail "host folder: none of the files of host-dlls.txt is in $bin"
  exit 1
fi
ok "host folder: ${#take[@]} files of $bin: listed ${listed[*]}; imported by them ${imported[*]:-(none)}"

# --- The local service, and the host's settings that point at it --------------------------
if ! bash "$repo/tools/pushservice/make-test-ca.sh" "$work/pki" > "$work/ca.log" 2>&1; then
  fail "service: the test CA could not be made"
  tails "$work/ca.log"
  exit 1
fi
cat > "$work/answers.json" << 'JSON'
[{"status": 200, "body": {"code": 100, "message": "3 new messages", "data": {"rate": 10,
  "systemMess": [{"id": 1, "title": "Printer driver 2.4 is available"}],
  "activityMess": [],
  "memberMess": [{"id": 7, "title": "Welcome back"}, {"id": 8, "title": "Labels on the way"}]}}}]
JSON
first_batch='[{"id":1,"title":"Printer driver 2.4 is available"}]'
mkdir "$work/service"
python3 "$repo/tools/pushservice/pushservice.py" --cert "$work/pki/server.pem" \
  --key "$work/pki/server.key" --port 0 --state-dir "$work/service" --answers "$work/answers.json" \
  --rsa-private-key "$work/pki/rsa-private.pem" --push-path /api/push/message \
  --upload-path /crash/upload > "$work/service.log" 2>&1 &
service_pid=$!
qc_wine_track "$service_pid"
if ! wait_for 15 test -s "$work/service/port"; then
  fail "service: no port within 15 s"
  tails "$work/service.log"
  exit 1
fi
port=$(cat "$work/service/port")
ok "service: https://127.0.0.1:$port with a test CA made now"

# A Windows path, its backslashes doubled as Qt's INI format writes them (a lone one escapes).
ca=$(qc_wine_dos "$work/pki/ca.pem")
ca=${ca//\\/\\\\}
cp "$work/pki/rsa_public_key.pem" "$host/"
cat > "$host/Brevik.ini" << INI
[server]
host=127.0.0.1
port=$port
basePath=/api
pushMessagePath=/push/message
[tls]
caFile=$ca
[device]
hardwareId=HOSTDIR-0042
model=Host Folder Workstation
equipMeid=meid-0042
equipVersion=Windows
[app]
version=5.2.1
INI
printf '[tls]\ncaFile=%s\n' "$ca" > "$host/Talvo.ini"
printf '[server]\nip=127.0.0.1\nport=%s\nbase=/crash\n[programlog]\nuploadlog=upload\n' "$port" \
  > "$host/Ostrel.dll"

# --- The zip, unpacked over the host folder -----------------------------------------------
if ! listing=$(unzip -Z1 "$zip" 2> "$work/unzip.log"); then
  fail "unpack: $zip cannot be listed"
  tails "$work/unzip.log"
  exit 1
fi
# Windows' file names ignore case: a file of the zip named like one of the host's replaces it.
declare -A host_file host_dir
while IFS= read -r -d '' f; do
  host_file[$(lower <<< "${f#"$host/"}")]=1
done < <(find "$host" -mindepth 1 -type f -print0)
while IFS= read -r -d '' f; do
  host_dir[$(lower <<< "${f#"$host/"}")]=1
done < <(find "$host" -mindepth 1 -type d -print0)
top=
problems=()
overwrites=()
shipped=0
while IFS= read -r entry; do
  first=${entry%%/*}
  rel=${entry#*/}
  if [ "$first" = "$entry" ] || [[ ! "$first" =~ ^quillo-companions-.+-win32$ ]]; then
    problems+=("$entry lies outside a top folder quillo-companions-<version>-win32/")
    continue
  fi
  [ -n "$top" ] || top=$first
  [ "$first" = "$top" ] || { problems+=("$entry lies outside $top/"); continue; }
  [ -n "$rel" ] || continue
  case "/$rel" in
    */../*|*/..|*/./*|*\\*|//*) problems+=("$entry is not a plain path below $top/"); continue ;;
  esac
  key=$(lower <<< "${rel%/}")
  if [[ "$rel" == */ ]]; then
    [ -z "${host_file[$key]:-}" ] || overwrites+=("$entry")
  else
    shipped=$((shipped + 1))
    if [ -n "${host_file[$key]:-}" ] || [ -n "${host_dir[$key]:-}" ]; then overwrites+=("$entry"); fi
  fi
  # A folder of the zip where the host has a file replaces that too.
  parent=$key
  while [[ "$parent" == */* ]]; do
    parent=${parent%/*}
    [ -z "${host_file[$parent]:-}" ] || overwrites+=("$entry")
  done
done <<< "$listing"
[ -n "$top" ] || problems+=("no top folder")
if [ ${#problems[@]} -gt 0 ]; then
  fail "unpack: $(basename "$zip"): ${problems[*]}"
  exit 1
fi
if [ ${#overwrites[@]} -gt 0 ]; then
  fail "unpack: $(basename "$zip") would overwrite the host folder's files: ${overwrites[*]}"
  exit 1
fi
mkdir "$work/unpacked"
if ! unzip -q "$zip" -d "$work/unpacked" > "$work/unzip.log" 2>&1; then
  fail "unpack: $zip cannot be unpacked"
  tails "$work/unzip.log"
  exit 1
fi
shipped_dir=$work/unpacked/$top
cp -R "$shipped_dir/." "$host/"
ok "unpack: $shipped files of $top/ into the host folder, none replacing one of the host's"

# --- Wine ---------------------------------------------------------------------------------
# The session's boot only runs commands, so a subshell keeps its failure here.
if ! (qc_wine_session_boot) > "$work/boot.log" 2>&1; then
  fail "wine: the prefix could not be made"
  tails "$work/boot.log"
  exit 1
fi
wine=("${QC_WINE_RUN[@]}")

# runs FOLDER OUT ERR PROGRAM ARGS...: PROGRAM of FOLDER from FOLDER, bounded; the exit code
# in $code.
code=0
run_in() {
  local folder=$1 out=$2 err=$3 program=$4
  shift 4
  code=0
  (cd "$folder" && exec timeout 90 "${wine[@]}" "$folder/$program" "$@") > "$out" 2> "$err" || code=$?
}

# --- Poll: Parvel forwards the service's messages into Quillo.exe's window ----------------
# shellcheck disable=SC2317  # called through wait_while_alive
handle_printed() { head -n 1 "$work/quillo.out" 2> /dev/null | tr -d '\r' | grep -qE '^[0-9]+$'; }
# shellcheck disable=SC2317  # called through wait_while_alive
batch_arrived() { awk '$1 == 100 {found = 1} END {exit !found}' "$1" 2> /dev/null; }
poll() {
  local title="Quillo Label Studio" record=$work/quillo.record token=host-folder-token-7f3a
  local local_app quillo parvel handle batch verdict started ended_after
  for f in Quillo.exe Parvel.exe Brevik.dll; do
    [ -f "$host/$f" ] || { fail "poll: no $f in the host folder"; return; }
  done
  # Parvel reads the user's token from Quillo's folder in the local application-data folder
  # (QStandardPaths' AppLocalDataLocation, "Parvel" made "Quillo"), which only Wine can name.
  local_app=$(timeout 60 "${wine[@]}" cmd /c 'echo %LOCALAPPDATA%' 2> /dev/null | tr -d '\r' || true)
  if [ -n "$local_app" ]; then
    local_app=$(timeout 60 "${wine[@]}" winepath -u "$local_app" 2> /dev/null | tr -d '\r' || true)
  fi
  [ -d "$local_app" ] || { fail "poll: Wine names no local application-data folder (${local_app:-none})"; return; }
  mkdir -p "$local_app/Quillo"
  printf '[USERINFO]\r\ntoken=%s\r\n' "$token" > "$local_app/Quillo/userinfo.ini"

  (cd "$host" && exec "${wine[@]}" "$host/Quillo.exe" --title "$title" --record "$(qc_wine_dos "$record")") \
    > "$work/quillo.out" 2> "$work/quillo.err" &
  quillo=$!
  qc_wine_track "$quillo"
  wait_while_alive "$quillo" 30 handle_printed || true
  handle=$(head -n 1 "$work/quillo.out" | tr -d '\r')
  if ! [[ "$handle" =~ ^[0-9]+$ ]]; then
    fail "poll: Quillo.exe printed no window handle within 30 s (imports missing in the host folder: $(missing_imports "$host" "$host/Quillo.exe"))"
    tails "$work/quillo.out" "$work/quillo.err"
    return
  fi

  (cd "$host" && exec "${wine[@]}" "$host/Parvel.exe" "-t$title" "-h$handle") \
    > "$work/parvel.out" 2> "$work/parvel.err" &
  parvel=$!
  qc_wine_track "$parvel"
  if ! wait_while_alive "$parvel" 60 batch_arrived "$record"; then
    if ended "$parvel"; then
      code=0
      wait "$parvel" || code=$?
      fail "poll: Parvel.exe ended with exit code $code before any batch reached Quillo.exe (imports missing in the host folder: $(missing_imports "$host" "$host/Parvel.exe"))"
    else
      fail "poll: no copy-data message of kind 100 at Quillo.exe within 60 s"
    fi
    tails "$record" "$work/parvel.err" "$host/ctdebug.log" "$work/service/requests.jsonl" "$work/service.log"
    return
  fi
  batch=$(awk '$1 == 100 {print $3; exit}' "$record" | base64 -d)
  if [ "$batch" != "$first_batch" ]; then
    fail "poll: the first batch at Quillo.exe is not the answer's system messages: $batch"
    return
  fi
  # The query opened with the private key, and the token the one of userinfo.ini.
  if ! verdict=$(python3 - "$work/service/requests.jsonl" "$token" 2>&1 << 'PY'
import hashlib, json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
polls = [r for r in records if r.get("method") == "GET" and r.get("path") == "/api/push/message"]
if not polls:
    sys.exit("no GET on /api/push/message among %d requests" % len(records))
first = polls[0]
if not first.get("protected_ok"):
    sys.exit("the query was not opened: %s" % first.get("rejected"))
if first.get("token_sha256") != hashlib.sha256(sys.argv[2].encode()).hexdigest():
    sys.exit("the request did not carry the token of userinfo.ini")
print("%d polls" % len(polls))
PY
  ); then
    fail "poll: $verdict"
    tails "$work/service/requests.jsonl"
    return
  fi

  kill "$quillo" 2> /dev/null || true
  wait_for 10 ended "$quillo" || kill -KILL "$quillo" 2> /dev/null || true
  started=$(ms_now)
  if ! wait_for 15 ended "$parvel"; then
    fail "poll: Parvel.exe still runs 15 s after Quillo.exe ended"
    tails "$work/parvel.err" "$host/ctdebug.log"
    kill -KILL "$parvel" 2> /dev/null || true
    return
  fi
  ended_after=$(($(ms_now) - started))
  code=0
  wait "$parvel" || code=$?
  ok "poll: batch of kind 100 at Quillo.exe, service opened the query ($verdict, token of userinfo.ini), Parvel.exe ended ${ended_after} ms after Quillo.exe (exit code $code)"
}

# --- Upload: Fennox sends the dumps beside it through Talvo.dll ---------------------------
upload() {
  local verdict
  for f in Fennox.exe Talvo.dll; do
    [ -f "$host/$f" ] || { fail "upload: no $f in the host folder"; return; }
  done
  mkdir -p "$host/dump"
  head -c 300000 /dev/urandom > "$host/dump/a.dmp"
  head -c 120000 /dev/urandom > "$host/dump/b.dmp"
  (cd "$host/dump" && sha256sum a.dmp b.dmp) > "$work/dumps.sha256"
  run_in "$host" "$work/fennox.out" "$work/fennox.err" Fennox.exe a.dmp b.dmp
  if [ "$code" != 0 ]; then
    fail "upload: Fennox.exe exit code $code (imports missing in the host folder: $(missing_imports "$host" "$host/Fennox.exe"))"
    tails "$work/fennox.out" "$work/fennox.err" "$work/service/uploads.jsonl" "$work/service.log"
    return
  fi
  if ! verdict=$(python3 - "$work/service/uploads.jsonl" "$work/dumps.sha256" 2>&1 << 'PY'
import json, os, sys
if not os.path.exists(sys.argv[1]):
    sys.exit("the service received no upload")
sent = {}
for line in open(sys.argv[2]):
    digest, name = line.split()
    sent[name] = digest
received = {}
for line in open(sys.argv[1]):
    for part in json.loads(line).get("parts", []):
        received[part.get("filename")] = part.get("sha256")
wrong = [n for n in sorted(sent) if received.get(n) != sent[n]]
if wrong:
    sys.exit("not received byte for byte: %s (received: %s)" % (", ".join(wrong), ", ".join(sorted(map(str, received)))))
print(", ".join(sorted(sent)))
PY
  ); then
    fail "upload: $verdict"
    tails "$work/service/uploads.jsonl"
    return
  fi
  if [ -e "$host/dump" ]; then
    fail "upload: the dump folder is still there after the upload"
    return
  fi
  ok "upload: Fennox.exe exit code 0, the service has $verdict with their SHA-256, the dump folder is gone"
}

# --- Search order: Parvel and Fennox take the current folder out of the DLL search ---------
# Wine searches the current folder whatever SetDllDirectoryW says, so what can be seen is the
# call, before the module is loaded by name: Wine's relay log, narrowed to the two functions.
search_order() {
  local program module verdict
  if ! timeout 60 "${wine[@]}" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
      /d 'KERNEL32.SetDllDirectoryW;KERNEL32.LoadLibraryA' /f > "$work/relay-reg.log" 2>&1; then
    fail "search order: the relay could not be narrowed"
    tails "$work/relay-reg.log"
    return
  fi
  for program in Parvel.exe:Brevik.dll Fennox.exe:Talvo.dll; do
    module=${program#*:}
    program=${program%%:*}
    # Without arguments Parvel finds no Quillo.exe and ends within seconds; Fennox uploads an
    # empty list.
    (cd "$host" && WINEDEBUG=+relay exec timeout 90 "${wine[@]}" "$host/$program") \
      > "$work/relay-$program.out" 2> "$work/relay-$program.log" || true
    if verdict=$(python3 "$here/module-search-order.py" "$work/relay-$program.log" "$module"); then
      ok "search order: $program calls $verdict"
    else
      fail "search order: $program: $verdict"
    fi
  done
  timeout 60 "${wine[@]}" reg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f \
    > /dev/null 2>&1 || true
}

# --- Scan: Lindro in the host folder, and in a folder of its own --------------------------
# Lindro's answer for the fixture as the tests have it, in text mode's CR LF.
printf '%s\r\n%s\r\n%s' \
  '{ "barcode":[{ "name":"QR-Code", "data":"Hello, Lindro", "x":304, "y":516 } , ' \
  '{ "name":"EAN-8", "data":"96385074", "x":480, "y":248 } , ' \
  '{ "name":"CODE-128", "data":"Lindro 128", "x":624, "y":16 } ], "total":3 }' > "$work/scan.expected"

scan() {
  local step=$1 folder=$2 out=$work/$3.out err=$work/$3.err
  [ -f "$folder/Lindro.exe" ] || { fail "$step: no Lindro.exe"; return; }
  run_in "$folder" "$out" "$err" Lindro.exe "$(qc_wine_dos "$fixture")"
  if [ "$code" != 0 ]; then
    fail "$step: Lindro.exe exit code $code (imports missing in $folder: $(missing_imports "$folder" "$folder/Lindro.exe"))"
    tails "$out" "$err"
  elif ! cmp -s "$work/scan.expected" "$out"; then
    fail "$step: Lindro.exe's output differs from the expected one"
    echo "    --- expected"
    od -c "$work/scan.expected" | tail -n 6 | sed 's/^/    /'
    echo "    --- written"
    od -c "$out" | tail -n 6 | sed 's/^/    /'
    tails "$err"
  else
    ok "$step: Lindro.exe $(basename "$fixture"): the three codes as expected (CR LF), exit code 0"
  fi
}

poll
upload
search_order
scan "scan in the host folder" "$host" scan-host
mkdir "$work/alone"
for f in Lindro.exe libzbar-0.dll; do
  [ -f "$shipped_dir/$f" ] && cp -p "$shipped_dir/$f" "$work/alone/"
done
if [ -f "$work/alone/libzbar-0.dll" ]; then
  scan "scan alone (Lindro.exe, libzbar-0.dll)" "$work/alone" scan-alone
else
  fail "scan alone: the zip holds no libzbar-0.dll in $top/"
fi

exit "$failed"
