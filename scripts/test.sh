#!/usr/bin/env bash
# Sets everything up and runs every test in five phases, each timed:
#   release  the full Release build with the plug-in, every test but fuzzing
#            and the package's;
#   package  the Debian package built from that build, installed with dpkg,
#            found by Ardour and lv2ls in the system's folders, removed;
#   asan     AddressSanitizer+UBSan (clang): the libraries, tools, plug-in
#            processor tests and the headless host's end-to-end runs;
#   fuzzing  each fuzz target from its committed corpus for a bounded time,
#            after replaying its kept crash inputs;
#   tsan     ThreadSanitizer: every test labelled "threaded", the plug-in's
#            threaded processor tests among them.
# Every ctest call fails when its selection matches no test, and each phase
# checks that the suites it exists for were selected, so a label or filter
# that stops matching cannot pass quietly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/setup.sh

timings=()
phase_started=0
phase_name=""
phase() {
  phase_end
  phase_name=$1
  phase_started=$(date +%s)
  printf '\n==== %s (%s)\n' "$1" "$(date +%T)"
}
phase_end() {
  if [[ -n $phase_name ]]; then
    timings+=("$(printf '%-8s %4d s' "$phase_name" $(( $(date +%s) - phase_started )))")
  fi
  phase_name=""
}

# expect_suites DIR SELECTION SUITE... — every SUITE (a gtest suite or a plain
# test name) must have at least one test in `ctest -N SELECTION`.
expect_suites() {
  local dir=$1 selection=$2
  shift 2
  local listed missing=()
  # shellcheck disable=SC2086 # the selection is a list of ctest options
  listed=$(ctest --test-dir "$dir" -N $selection)
  for suite in "$@"; do
    grep -Eq "Test +#[0-9]+: ${suite}([.]|\$)" <<<"$listed" || missing+=("$suite")
  done
  if ((${#missing[@]})); then
    echo "test.sh: '$selection' in $dir does not select: ${missing[*]}" >&2
    exit 1
  fi
}

# run_tests DIR SELECTION — runs the selection; no selected test is a failure.
run_tests() {
  local dir=$1 selection=$2
  # shellcheck disable=SC2086
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error $selection
}

phase "release"
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release
release_suites=(
  ProcessorInstance RealtimeSafety ProcessorThreads ProcessorStem ProcessorHeartbeat ProcessorPrepare
  streaming_end_to_end_tests hosted_vst3_two_instances hosted_lv2_two_instances lv2info_lists_the_plugin
  bundles_have_no_undefined_symbols shipped_bundles_have_no_test_seam
  FrameScanner SendQueue ReplayHistory BatchDrain DeferredLog Loopback Reactor ParseSessionInput BridgeRedialPolicy
  DebugLogTest TaggedLine Breadcrumbs CrumbsPass StemId WitnessThreaded PlayheadObserver
  TakeCase Registry ReceiveMix AudioConverterFlacEncoder OsInfo
  BridgeJsonWrite BridgeJsonRead ControlPath BridgeSession ReplayReportReader StemStreamer ReceivePlayer
  TakeWatch InstanceIdentity SessionMaintenance ProcessorTeardown FixedTextCell BusyFlag
  SpscByteRing StampedSlot RoleGuardTest RoleGuardDeathTest
  CodecWorkerRequest CodecWorkerFlac CodecWorkerOpus CodecWorkerOpusReference CodecWorkerFraming
  CompanionSim SessionChecks RingArithmetic DrainReaderTest DrainProcessTest FeedProcessTest
  TakeId TakeEdges PunchWitness RecordDetector AnchorElection TakeOwnership TakeHandOver HostUi TakeBook
  take_end_to_end_tests docs_companion_end_to_end
  ControlHandler LiveAudio RemoteFile ReceivePlayerThreaded SnapshotCell SnapshotCellThreaded ReceiveLoader
  ReceivingInstance ReceiveFlood hosted_vst3_receive_playback TestimonyChecks test_host_command_line
  AudioFileDecoder ReceiveQueue ReceiveMemoryBudget ReceiveRate ReceivePositions
  StateTree SavedState RestoreRules InstanceState SlotClaim ProcessorState
  EditorLayout EditorRoles EditorTakeCards EditorMeter EditorWindow EditorLookAndFeel EditorFonts EditorGolden
  ProcessorEditor standalone_editor_on_screen editor_focus_on_screen
  expect_output_passes_a_run_that_says_it expect_output_fails_a_run_that_says_it_and_fails
  expect_output_fails_a_run_that_does_not_say_it
  ardour_session_tests main_command_short RecordingRuns TakeArchive FlacStream
  install_tree_has_every_file_and_nothing_else user_install_puts_the_plugins_in_home
)
expect_suites build/release "-LE fuzz" "${release_suites[@]}"
run_tests build/release "-LE fuzz"

phase "package"
# The package's tests exist only for `ctest -C package`: they install into
# /usr (root), which no other ctest run should do. Their own phase, after
# every other test of the Release build, since a second Ravelto in the
# default folders would be found by the Ardour sessions of other tests; the
# bridge lock keeps them from other checkouts' Ardour sessions on a shared
# machine as well.
package_tests=(deb_package_holds_the_install_tree deb_package_installs_for_ardour)
expect_suites build/release "-C package -L package" "${package_tests[@]}"
flock /tmp/ravelto-bridge-9876.lock \
  ctest --test-dir build/release -C package -L package --output-on-failure --no-tests=error

phase "asan"
# The plug-in in VST3 form only; its processor tests and the headless host
# run instrumented. Leak checks stay on for every test.
bash scripts/build.sh asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRAVELTO_BUILD_PLUGIN=ON -DRAVELTO_PLUGIN_FORMATS=VST3 -DRAVELTO_BUILD_BENCHMARKS=OFF \
  -DRAVELTO_SANITIZE="address;undefined" -DRAVELTO_FUZZ=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
asan_suites=(
  ProcessorInstance ProcessorThreads ProcessorStem ProcessorHeartbeat ProcessorPrepare streaming_end_to_end_tests
  hosted_vst3_two_instances shipped_bundles_have_no_test_seam
  FrameScanner SendQueue BatchDrain Loopback Reactor DebugLogTest Breadcrumbs StemId WitnessThreaded
  CodecWorkerFlac CodecWorkerOpus CodecWorkerFraming AudioConverterOpusDecoder
  BridgeJsonRead ControlPath BridgeSession SessionMaintenance
  CompanionSim DrainProcessTest FeedProcessTest RingArithmetic
  TakeEdges PunchWitness RecordDetector TakeOwnership TakeHandOver take_end_to_end_tests
  ControlHandler LiveAudio RemoteFile ReceivePlayerThreaded SnapshotCellThreaded ReceivingInstance ReceiveFlood
  hosted_vst3_receive_playback
  AudioFileDecoder ReceiveQueue ReceiveMemoryBudget ReceiveRate ReceivePositions ReceiveLoader
  StateTree SavedState RestoreRules InstanceState SlotClaim ProcessorState ProcessorEditor EditorWindow
)
expect_suites build/asan "-LE fuzz|slow" "${asan_suites[@]}"
run_tests build/asan "-LE fuzz|slow"

phase "fuzzing"
fuzz_targets=(
  bridge_receiver_fuzz bridge_control_fuzz session_input_fuzz identity_fuzz
  codec_worker_request_fuzzer codec_worker_dispatch_fuzzer ring_feed_stream_fuzzer
  companion_take_book_fuzz saved_state_fuzz receive_file_fuzz
)
expect_suites build/asan "-L fuzz" "${fuzz_targets[@]}"
run_tests build/asan "-L fuzz"
unset ASAN_OPTIONS UBSAN_OPTIONS

phase "tsan"
# Only what the threaded tests need; the plug-in's shared code comes along
# for its threaded processor tests.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S "$root" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRAVELTO_BUILD_PLUGIN=ON -DRAVELTO_PLUGIN_FORMATS=VST3 -DRAVELTO_BUILD_BENCHMARKS=OFF \
  -DRAVELTO_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs" --target threaded_tests
tsan_suites=(
  ProcessorThreads ProcessorStem ProcessorHeartbeat ProcessorPrepare Loopback Reactor SendQueue ReplayHistory BatchDrain DeferredLog DebugLogTest
  Breadcrumbs WitnessThreaded InstanceIdentity SessionMaintenance
  RingBlockQueue DrainReaderTest DrainProcessTest AnchorElection TakeOwnership
  ReceivePlayerThreaded SnapshotCellThreaded ProcessorEditor
  SpscByteRing StampedSlot RoleGuardTest RoleGuardDeathTest
)
expect_suites build/tsan "-L threaded" "${tsan_suites[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_tests build/tsan "-L threaded"

phase_end
printf '\n==== all tests passed (%s)\n' "$(date +%T)"
printf '%s\n' "${timings[@]}"
