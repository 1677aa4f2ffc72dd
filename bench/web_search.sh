#!/usr/bin/env bash
# Benchmark of the web search: one title search through lighttpd, beside lighttpd serving a
# static file of the same size as the search's answer (the cost of the web server and the
# transfer alone). One CGI process per request, as in use.
#
#   bench/web_search.sh [build-dir]          (default: build)
#
# Prints one line:
#   web_search ours_ms=<median> static_ms=<median> ratio_static=<static/ours> rows=<hits>
#              bytes=<answer size>
# ratio_static is the share of a search's time that the web server alone would take; the
# rest is WebSearch's start, the search and the page.
#
# Environment: KV_BENCH_REPS (requests per side, default 21), KV_BENCH_BOOKS / _READERS /
# _LOANS (size of the generated folder, default 100000 / 3000 / 300000), KV_BENCH_WORD (the
# title word, default ひみつ, typed in hiragana as on the page's kana keys).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
reps=${KV_BENCH_REPS:-21}
books=${KV_BENCH_BOOKS:-100000}
readers=${KV_BENCH_READERS:-3000}
loans=${KV_BENCH_LOANS:-300000}
word=${KV_BENCH_WORD:-ひみつ}

for tool in lighttpd curl iconv; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "web_search: $tool がありません" >&2; exit 1; }
done
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target kv-demodata WebSearch >/dev/null
bin=$build/bin

# --- data (made once, cached; made again when the size or the generator changes) ----------
data=$build/bench-web
folder=$data/folder
params="--books $books --readers $readers --loans $loans --seed 2024 --today 2024/11/15"
stamp="$params $(md5sum <"$bin/kv-demodata" | cut -c1-16)"
if [ "$(cat "$data/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$data"
  mkdir -p "$data"
  echo "# generating the bench folder ($params)" >&2
  # shellcheck disable=SC2086
  "$bin/kv-demodata" "$folder" $params >&2
  echo "$stamp" >"$data/stamp"
  # A catalogue digest is kept only for a table that has been still for a few seconds.
  sleep 4
fi

# --- a web server of our own on a free port -----------------------------------------------
work=$(mktemp -d "$data/run.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/config"
ln -s "$bin/WebSearch" "$work/www/websearch.cgi"
KIRAVEL_CONFIG_DIR=$work/config "$bin/kv-demodata" "$folder" --only-alias --set-alias >/dev/null

port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 20000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || { echo "web_search: 空いているポートがありません" >&2; exit 1; }

cat >"$work/lighttpd.conf" <<EOF
server.modules        = ( "mod_access", "mod_cgi", "mod_setenv" )
server.document-root  = "$work/www"
server.bind           = "127.0.0.1"
server.port           = $port
server.errorlog       = "$work/error.log"
server.breakagelog    = "$work/cgi-error.log"
index-file.names      = ( "websearch.cgi" )
cgi.assign            = ( ".cgi" => "" )
mimetype.assign       = ( ".html" => "text/html; charset=Shift_JIS" )
server.http-parseopts = ( "url-invalid-utf8-reject" => "disable" )
setenv.add-environment = ( "KIRAVEL_CONFIG_DIR" => "$work/config" )
server.stream-response-body = 2
EOF
"$lighttpd" -D -f "$work/lighttpd.conf" >"$work/lighttpd.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/answer.html" && break
  sleep 0.05
done

# The word as the Shift_JIS page's form sends it.
encoded=$(printf '%s' "$word" | iconv -f UTF-8 -t CP932 | od -An -tx1 | tr -d ' \n' |
  sed 's/\(..\)/%\1/g' | tr 'a-f' 'A-F')
ours="http://127.0.0.1:$port/websearch.cgi?title1=$encoded&bunrui=10"
static="http://127.0.0.1:$port/answer.html"

# The answer, kept as the static file of the same size.
status=$(curl -s -o "$work/www/answer.html" -w '%{http_code}' "$ours")
if [ "$status" != 200 ]; then
  echo "web_search: the search answered $status" >&2
  cat "$work/cgi-error.log" >&2 2>/dev/null || true
  exit 1
fi
bytes=$(stat -c %s "$work/www/answer.html")
rows=$(iconv -f CP932 -t UTF-8 <"$work/www/answer.html" | sed -n 's/.*該当する資料は\([0-9]*\)件です.*/\1/p' | head -n1)

median() {  # numbers on stdin -> their median
  sort -g | awk '{v[NR] = $1} END {if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
time_ms() {  # url -> milliseconds of one request
  curl -s -o /dev/null -w '%{time_total}' "$1" | awk '{printf "%.3f\n", $1 * 1000}'
}

curl -s -o /dev/null "$static"  # warm-up of both sides
ours_times=() static_times=()
for ((r = 0; r < reps; r++)); do
  ours_times+=("$(time_ms "$ours")")
  static_times+=("$(time_ms "$static")")
done
ours_ms=$(printf '%s\n' "${ours_times[@]}" | median)
static_ms=$(printf '%s\n' "${static_times[@]}" | median)
ratio=$(awk -v s="$static_ms" -v o="$ours_ms" 'BEGIN {if (o > 0) printf "%.3f", s / o; else print "n/a"}')
echo "web_search ours_ms=$ours_ms static_ms=$static_ms ratio_static=$ratio rows=$rows bytes=$bytes"
