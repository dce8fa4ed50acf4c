#!/usr/bin/env bash
# Runs one fuzz target from its seeds plus a kept corpus, and reports what it did.
#
#   tools/fuzz.sh TARGET TIME [--into-seeds] [libFuzzer options...]
#
# TIME is minutes ("20") or seconds ("10s"). The corpus is kept in
# $VIMBLE_FUZZ_CORPUS/TARGET (default ~/.cache/vimble-fuzz/TARGET), so a long run
# goes on where the last one stopped; findings are written to its "findings"
# folder. --into-seeds merges the inputs that add coverage into the target's seed
# folder (tests/fuzz/seeds/TARGET), the fewest that reach every edge, to be committed.
# The fuzz build (build/fuzz, clang with libFuzzer) is made when it is missing;
# VIMBLE_FUZZ_BUILD names another build that has the targets (./check's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -lt 2 ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
target=$1 time=$2
shift 2
into_seeds=0
if [ "${1:-}" = "--into-seeds" ]; then into_seeds=1; shift; fi
case $time in
  *s) seconds=${time%s} ;;
  *) seconds=$((time * 60)) ;;
esac

build="${VIMBLE_FUZZ_BUILD:-$root/build/fuzz}"
binary="$build/$target"
if [ ! -x "$binary" ] && [ -z "${VIMBLE_FUZZ_BUILD:-}" ]; then
  "$root/tools/build.sh" build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMBLE_FUZZ=ON -DVIMBLE_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
[ -x "$binary" ] || { echo "no fuzz target $target" >&2; exit 2; }

# What each target reads and the options it runs with. Targets whose code prints
# have that output closed; no picture the image decoders accept from a small file
# needs one allocation of more than 256 MB.
options=(-close_fd_mask=1)
case $target in
  fuzz_gamedata) what="the game-data loaders"; options=(-close_fd_mask=2) ;;
  fuzz_input) what="the input recording and virtual-key readers" ;;
  fuzz_texts) what="the structure-text, secure-map and INI readers" ;;
  fuzz_images) what="the image decoders"; options+=(-malloc_limit_mb=256) ;;
  fuzz_bitmap) what="the BMP reader" ;;
  fuzz_compile) what="the script compiler" ;;
  fuzz_network) what="the network packet cutting, login and request routing" ;;
  fuzz_debugger) what="the remote debugger's request handler" ;;
  fuzz_d3dmodel) what="the d3d model reader" ;;
  fuzz_vector) what="the vector-sprite reader and drawing" ;;
  fuzz_unzip) what="the zip extraction" ;;
  fuzz_skeleton_json) what="the skeleton runtime's JSON parser" ;;
  fuzz_skeleton_atlas) what="the atlas reader" ;;
  fuzz_skeleton_data) what="the skeleton data reader and what uses its data" ;;
  fuzz_savegame) what="the saved-game reader" ;;
  fuzz_sound) what="the sound loaders"; options+=(-malloc_limit_mb=256) ;;
  fuzz_fonts) what="font files through FreeType, measured and drawn"; options+=(-malloc_limit_mb=256) ;;
  fuzz_debugfile) what="the debug side file and the code that takes its lines"; options=(-close_fd_mask=2) ;;
  fuzz_mci) what="the command interface's interpreter" ;;
  fuzz_achievement_cache) what="the achievement cache loader" ;;
  fuzz_shaders) what="the shader compile path (HLSL and GLSL) and the constants it lists" ;;
  fuzz_json_decode) what="json_decode of files, HTTP bodies and secure map payloads" ;;
  fuzz_mp3) what="MP3 files through the music device's decoder" ;;
  fuzz_http) what="HTTP answers as the request context takes and hands them on" ;;
  fuzz_buffer) what="files loaded into buffers and read with every type"; options+=(-max_len=512) ;;
  fuzz_legacy_sound) what="the legacy sound layer's sounds from game data"; options=(-close_fd_mask=2) ;;
  fuzz_font_chunk) what="the font chunk's glyph tables, measured and drawn"; options=(-close_fd_mask=2) ;;
  fuzz_skeleton_sprite) what="skeleton sprite bodies of game data, posed and drawn" ;;
  *) what=$target ;;
esac

# The seeds: the target's folder, and what the build made for it.
seeds=()
add_seeds() { if [ -d "$1" ] && [ -n "$(ls -A "$1")" ]; then seeds+=("$1"); fi; }
add_seeds "$root/tests/fuzz/seeds/$target"
case $target in
  fuzz_gamedata) add_seeds "$build/fuzz_corpus" ;;
  fuzz_savegame) add_seeds "$build/fuzz_savegame_corpus" ;;
  fuzz_skeleton_json) add_seeds "$root/tests/fuzz/seeds/fuzz_skeleton_data" ;;
esac

corpus="${VIMBLE_FUZZ_CORPUS:-$HOME/.cache/vimble-fuzz}/$target"
findings="$corpus/findings"
mkdir -p "$corpus/inputs" "$findings"
# The command interface's music devices open "music.mp3" in the current folder.
if [ "$target" = fuzz_mci ]; then cp "$root/tests/fuzz/seeds/fuzz_mci/music.mp3" "$corpus/"; fi
log="$corpus/last-run.log"

echo "Fuzzing $what for $seconds s (${#seeds[@]} seed folder(s), corpus $corpus/inputs)"
status=0
(cd "$corpus" && "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" "${options[@]}" "$@" "$corpus/inputs" "${seeds[@]}") >"$log" 2>&1 || status=$?

# libFuzzer's own lines: the last coverage figure, the executions and any report.
grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::number_of_executed_units|^stat::peak_rss_mb|ERROR|SUMMARY|Test unit written" "$log" |
  sed 's/^/  /' || true
found=$(find "$findings" -type f | wc -l)
echo "  findings: $found in $findings"

if [ "$into_seeds" = 1 ] && [ "$status" = 0 ]; then
  mkdir -p "$root/tests/fuzz/seeds/$target"
  # The corpus is merged over everything the run started from (the seed folder
  # and what the build made), and the fewest inputs that reach the edges it did
  # not (hit counts aside) join the seed folder, which so stays small.
  staging=$(mktemp -d)
  for folder in "${seeds[@]}"; do find "$folder" -maxdepth 1 -type f -exec cp -t "$staging" {} +; done
  ls "$staging" >"$staging.before"
  (cd "$corpus" && "$binary" -set_cover_merge=1 -use_counters=0 "${options[@]}" "$staging" "$corpus/inputs") >>"$log" 2>&1
  { ls "$staging" | grep -vxF -f "$staging.before" || true; } | while read -r name; do
    cp "$staging/$name" "$root/tests/fuzz/seeds/$target/"
  done
  rm -rf "$staging" "$staging.before"
  echo "  seeds: $(ls "$root/tests/fuzz/seeds/$target" | wc -l) in tests/fuzz/seeds/$target"
fi
if [ "$status" != 0 ]; then
  tail -n 60 "$log" >&2
fi
exit "$status"
