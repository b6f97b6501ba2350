#!/bin/sh
# XML-RPC throughput of our server against Python's threaded xmlrpc.server
# and the xmlrpc-c Abyss server, on the same Echo call in the same run, with
# the same C++ load generator: calls/s and server CPU time per call.
#
#   bench/xmlrpc_bench.sh [BUILD_DIR] [CONNECTIONS] [SECONDS]
#
# BUILD_DIR (default build/bench) is configured as a Release build when it
# has no cache yet. The Abyss peer needs xmlrpc-c's C++ server library
# (scripts/setup-deps installs it); without it that row is skipped.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
CONNECTIONS=${2:-8}
SECONDS_RUN=${3:-5}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERAL_GUI=OFF -DTERAL_TESTS=OFF
fi
cmake --build "$BUILD" --target xmlrpc_bench
BENCH="$BUILD/bench/xmlrpc_bench"

PIDS=""
cleanup() {
    for p in $PIDS; do kill "$p" 2>/dev/null || true; done
    for p in $PIDS; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

wait_port() {
    python3 - "$1" <<'PY'
import socket, sys, time
deadline = time.monotonic() + 30
while True:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("server did not start listening")
        time.sleep(0.05)
PY
}

# run NAME PORT PID: drive one server, remember its figures
run() {
    wait_port "$2"
    line=$("$BENCH" --load "127.0.0.1:$2" --connections "$CONNECTIONS" --seconds "$SECONDS_RUN" --pid "$3")
    echo "$1: $line"
    eval "RATE_$1=$(echo "$line" | sed -n 's/.*calls_per_s \([0-9.]*\).*/\1/p')"
    eval "CPU_$1=$(echo "$line" | sed -n 's/.*server_cpu_us_per_call \([0-9.]*\).*/\1/p')"
    kill "$3"
    wait "$3" 2>/dev/null || true
}

PORT=$(free_port)
"$BENCH" --serve "$PORT" >/dev/null &
PIDS="$PIDS $!"
run ours "$PORT" $!

PORT=$(free_port)
python3 - "$PORT" <<'PY' &
import socketserver, sys
from xmlrpc.server import SimpleXMLRPCServer, SimpleXMLRPCRequestHandler

class Handler(SimpleXMLRPCRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as the other servers
    def log_message(self, *args):
        pass

class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True

server = Server(("127.0.0.1", int(sys.argv[1])), requestHandler=Handler, logRequests=False)
server.register_function(lambda text: text, "Echo")
server.register_introspection_functions()
server.serve_forever()
PY
PIDS="$PIDS $!"
run python "$PORT" $!

HAVE_ABYSS=0
PORT=$(free_port)
if ! "$BENCH" --has-abyss; then
    echo "abyss: skipped (xmlrpc_bench built without xmlrpc-c)"
else
    "$BENCH" --serve-abyss "$PORT" >/dev/null 2>&1 &
    PIDS="$PIDS $!"
    run abyss "$PORT" $!
    HAVE_ABYSS=1
fi

echo "--- $CONNECTIONS connections, $SECONDS_RUN s each"
awk -v o="$RATE_ours" -v p="$RATE_python" -v oc="$CPU_ours" -v pc="$CPU_python" \
    'BEGIN { printf "ours/python calls/s: %.2fx   server CPU per call ours/python: %.2f\n", o / p, oc / pc }'
if [ "$HAVE_ABYSS" = 1 ]; then
    awk -v o="$RATE_ours" -v a="$RATE_abyss" -v oc="$CPU_ours" -v ac="$CPU_abyss" \
        'BEGIN { printf "ours/abyss  calls/s: %.2fx   server CPU per call ours/abyss:  %.2f\n", o / a, oc / ac }'
fi
