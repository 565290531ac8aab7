#!/usr/bin/env bash
# The emulator through which CTest runs the cross-built tests (cmake/toolchains/mingw-common.cmake):
#
#   wine-emulator.sh WINE PROGRAM.exe ARGS...
#
# runs the program under WINE. When run-wine-tests.sh runs the suite in parallel, CTest hands each
# test one Wine prefix of the run as its resource "wine" (CTEST_RESOURCE_GROUP_0_WINE, "id:N,..."),
# and the test runs in that prefix, QC_WINE_PREFIXES/N: a user profile and a server of its own,
# which no test beside it shares, with its own record of hanging name lookups. Otherwise it runs
# in the prefix it is given.
set -euo pipefail
wine=$1
shift
if [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ] && [ -n "${QC_WINE_PREFIXES:-}" ]; then
  id=${CTEST_RESOURCE_GROUP_0_WINE#id:}
  id=${id%%,*}
  export WINEPREFIX=$QC_WINE_PREFIXES/$id
  [ -z "${SLOW_RESOLVER_RECORD:-}" ] || export SLOW_RESOLVER_RECORD=$SLOW_RESOLVER_RECORD.$id
fi
exec "$wine" "$@"
