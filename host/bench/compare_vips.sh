#!/usr/bin/env bash
# Times `wfhost resize` against `vips resize` (Debian's libvips-tools) as
# whole processes, Lanczos 3 both, on a photo-sized 4032x3024 picture: for
# every case below, the two programs run alternately (which goes first
# alternates too) so that both see the same machine load, on all cores and
# again under taskset on 2 cores. It prints a table of the medians, their
# ratio and the output sizes. PNG is written at each program's default
# settings; JPEG at quality 90 by both.
#
#   host/bench/compare_vips.sh                # 7 runs of each program per case
#   RUNS=11 host/bench/compare_vips.sh
#   CASES="half rgba" host/bench/compare_vips.sh
#   TWO_CORES=0,1 host/bench/compare_vips.sh  # which two cores taskset uses
#   NOISE=25 host/bench/compare_vips.sh       # grainier picture (slower PNG for both)
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-7}
noise=${NOISE:-8}
two_cores=${TWO_CORES:-0,1}
cases=${CASES:-"half quarter w1000 double rgba sixteen jpeg"}
build=${BUILD_DIR:-build/default}
wfhost="$build/bin/wfhost"
width=4032
height=3024

if ! command -v vips >/dev/null; then
    scripts/install-packages vips
fi
if [ ! -x "$wfhost" ]; then
    cmake --preset default && cmake --build --preset default
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test pictures: a zone plate in red (fine detail up to Nyquist), soft
# blobs in green and a ramp in blue, with Gaussian grain of NOISE levels on
# every channel, like a photograph's sensor noise; the same with an alpha
# channel (a soft vignette), at 16 bits, and as a JPEG.
(
    cd "$work"
    vips zone zone.v $width $height
    vips linear zone.v red.v 100 128
    vips gaussnoise blobs.v $width $height --sigma 100 --mean 0
    vips gaussblur blobs.v soft.v 60
    vips linear soft.v green.v 12 128
    vips xyz xy.v $width $height
    vips extract_band xy.v x.v 0
    vips linear x.v blue.v 0.05 30
    vips bandjoin "red.v green.v blue.v" clean.v
    vips gaussnoise grain.v $width $height --sigma "$noise" --mean 0
    vips bandjoin "grain.v grain.v grain.v" grain3.v
    vips add clean.v grain3.v noisy.v
    vips cast noisy.v picture.v uchar
    vips copy picture.v rgb.png
    vips linear soft.v alpha.v 2 128
    vips cast alpha.v alpha8.v uchar
    vips bandjoin "picture.v alpha8.v" rgba.v
    vips copy rgba.v rgba.png
    vips linear noisy.v wide.v 257 0
    vips cast wide.v wide16.v ushort
    vips copy wide16.v rgb16.png --interpretation rgb16
    vips copy picture.v rgb.jpg[Q=90]
) >/dev/null
echo "test pictures: ${width}x${height}, grain sigma $noise:" \
    "RGB $(($(stat -c %s "$work/rgb.png") / 1024)) KiB," \
    "RGBA $(($(stat -c %s "$work/rgba.png") / 1024)) KiB," \
    "16-bit RGB $(($(stat -c %s "$work/rgb16.png") / 1024)) KiB," \
    "JPEG $(($(stat -c %s "$work/rgb.jpg") / 1024)) KiB"

# case -> input, output extension, wfhost size options, vips scale
declare -A input extension size scale title
add_case() { input[$1]=$2; extension[$1]=$3; size[$1]=$4; scale[$1]=$5; title[$1]=$6; }
add_case half rgb.png png "--scale 0.5" 0.5 "RGB, half size"
add_case quarter rgb.png png "--scale 0.25" 0.25 "RGB, quarter size"
add_case w1000 rgb.png png "-W 1000" "$(awk -v w=$width 'BEGIN { printf "%.12g", 1000 / w }')" "RGB, 1000 px wide"
add_case double rgb.png png "--scale 2" 2 "RGB, 2x enlargement"
add_case rgba rgba.png png "--scale 0.5" 0.5 "RGBA, half size"
add_case sixteen rgb16.png png "--scale 0.5" 0.5 "16-bit RGB, half size"
add_case jpeg rgb.jpg jpg "--scale 0.5" 0.5 "JPEG to JPEG, half size"

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs one case under `prefix` (empty, or taskset), printing a table row.
run_case() {
    local name=$1 cores=$2
    shift 2
    local prefix=("$@")
    local in="$work/${input[$name]}" ext=${extension[$name]}
    local wout="$work/wfhost.$ext" vout="$work/vips.$ext"
    local vtarget=$vout
    [ "$ext" = jpg ] && vtarget="$vout[Q=90]"
    # shellcheck disable=SC2206
    local wcmd=("${prefix[@]}" "$wfhost" resize "$in" "$wout" -k Lanczos:3 ${size[$name]} --quiet)
    local vcmd=("${prefix[@]}" vips resize "$in" "$vtarget" "${scale[$name]}" --kernel lanczos3)
    "${wcmd[@]}" && "${vcmd[@]}" # warm the page cache
    local times="$work/times"
    : >"$times"
    for ((i = 0; i < runs; i++)); do
        local t0 t1 t2
        if ((i % 2 == 0)); then
            t0=$(now); "${wcmd[@]}"; t1=$(now); "${vcmd[@]}"; t2=$(now)
            echo "$(((t1 - t0) / 1000)) $(((t2 - t1) / 1000))" >>"$times"
        else
            t0=$(now); "${vcmd[@]}"; t1=$(now); "${wcmd[@]}"; t2=$(now)
            echo "$(((t2 - t1) / 1000)) $(((t1 - t0) / 1000))" >>"$times"
        fi
    done
    local wus vus wsize vsize
    wus=$(cut -d' ' -f1 "$times" | median)
    vus=$(cut -d' ' -f2 "$times" | median)
    wsize=$(stat -c %s "$wout")
    vsize=$(stat -c %s "$vout")
    awk -v t="${title[$name]}" -v c="$cores" -v w="$wus" -v v="$vus" -v ws="$wsize" -v vs="$vsize" \
        'BEGIN { printf "| %s | %s | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f |\n",
                 t, c, w / 1000, v / 1000, w / v, ws / 1048576, vs / 1048576, ws / vs }'
}

echo "$runs runs of each program per row, alternating; times are medians of whole processes"
echo
echo "| Case | Cores | wfhost ms | vips ms | ratio | wfhost MiB | vips MiB | size ratio |"
echo "|---|---|---|---|---|---|---|---|"
for name in $cases; do
    if [ -z "${input[$name]:-}" ]; then
        echo "unknown case '$name' (cases: half quarter w1000 double rgba sixteen jpeg)" >&2
        exit 2
    fi
    run_case "$name" "all ($(nproc))"
    run_case "$name" "2 ($two_cores)" taskset -c "$two_cores"
done
