#!/bin/sh
# The driver's API under load: OpcGetDevList and PingDriver calls/s with
# CONNECTIONS clients on the real teral-driver holding 6 lines x 32 devices
# x 10 tags, the driver's CPU time per call and peak RSS, next to the same
# load generator's Echo calls on xmlrpc-c's Abyss server (the peer of
# bench/xmlrpc_bench.sh). Goals: OpcGetDevList >= 1000 calls/s, peak RSS
# below 50 MiB.
#
#   bench/api_throughput.sh [BUILD_DIR] [CONNECTIONS] [SECONDS]
#
# BUILD_DIR (default build/bench) is configured as a Release build when it
# has no cache yet. Without xmlrpc-c's C++ server library the peer row is
# skipped.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/bench}
CONNECTIONS=${2:-8}
SECONDS_RUN=${3:-5}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERAL_GUI=OFF -DTERAL_TESTS=OFF
fi
cmake --build "$BUILD" --target teral-driver api_throughput xmlrpc_bench

# api_throughput makes its own base folder, settings store and ports, and
# ends every process it starts.
exec "$BUILD/bench/api_throughput" --driver "$BUILD/src/driver/app/teral-driver" \
    --peer "$BUILD/bench/xmlrpc_bench" --connections "$CONNECTIONS" --seconds "$SECONDS_RUN"
