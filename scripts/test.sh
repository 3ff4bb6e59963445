#!/usr/bin/env bash
# Builds and runs the whole test suite twice: with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, fuzz targets included), then as a normal optimised build (g++), then builds the Debian
# packages and links a program against them. Fails on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/support/lsan.supp

echo "== sanitizer build (clang, ASan + UBSan)"
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVARNOTH_SANITIZE=ON -DVARNOTH_FUZZ=ON >/dev/null
cmake --build "$root/build-sanitize" -j "$jobs"
ctest --test-dir "$root/build-sanitize" -j "$jobs" --output-on-failure --timeout 300

echo "== thread test (clang, ThreadSanitizer)"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOTH_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVARNOTH_TSAN=ON >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target api_tests live_tests
(cd "$root/build-tsan/tests" && TSAN_OPTIONS=halt_on_error=1 MESKAR_LOG_LEVEL=off \
  ./api_tests --gtest_filter='*Concurrent*')
# The library's own thread beside eight callers and the notification paths, each test in its own
# process (in-process rows only: this ThreadSanitizer cannot follow the spawning of a child).
for test in LiveTest.ConcurrentCallersBesideTheBackgroundThread LiveTest.HostCallsOnTheSlotStoreBesideTheThread \
  Live/Notification.FiresOnTheWatchedKindOfChangeOnly/Name_OtherThread_Subtree_HostSignaller \
  Live/Notification.FiresOnTheWatchedKindOfChangeOnly/LastSet_OtherThread_KeyOnly_Synchronous; do
  (cd "$root/build-tsan/tests" && TSAN_OPTIONS=halt_on_error=1 MESKAR_LOG_LEVEL=off \
    ./live_tests --gtest_filter="$test")
done

echo "== normal optimised build (g++)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure --timeout 300
echo "== Debian packages: built, checked, unpacked and linked"
"$root/scripts/package.sh"
echo "== all tests passed"
