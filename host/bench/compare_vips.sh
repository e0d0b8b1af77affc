#!/usr/bin/env bash
# Times `wfhost resize` against `vips resize` (Debian's libvips-tools) as
# whole processes on the same 4000x3000 RGB PNG, halving it with Lanczos 3,
# and prints the ratio of the medians. The runs alternate between the two
# programs so that both see the same machine load.
#
#   host/bench/compare_vips.sh            # 11 runs each
#   RUNS=25 host/bench/compare_vips.sh
#   NOISE=25 host/bench/compare_vips.sh   # grainier picture (slower PNG for both)
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-11}
noise=${NOISE:-8}
build=${BUILD_DIR:-build/default}
wfhost="$build/bin/wfhost"

if ! command -v vips >/dev/null; then
    echo "installing libvips-tools" >&2
    if [ "$(id -u)" = 0 ]; then
        apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libvips-tools
    else
        sudo apt-get update -q && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libvips-tools
    fi
fi
if [ ! -x "$wfhost" ]; then
    cmake --preset default && cmake --build --preset default
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test picture: a zone plate in red (fine detail up to Nyquist), soft
# blobs in green and a ramp in blue, with Gaussian grain of NOISE levels on
# every channel, like a photograph's sensor noise.
(
    cd "$work"
    vips zone zone.v 4000 3000
    vips linear zone.v red.v 100 128
    vips gaussnoise blobs.v 4000 3000 --sigma 100 --mean 0
    vips gaussblur blobs.v soft.v 60
    vips linear soft.v green.v 12 128
    vips xyz xy.v 4000 3000
    vips extract_band xy.v x.v 0
    vips linear x.v blue.v 0.05 30
    vips bandjoin "red.v green.v blue.v" clean.v
    vips gaussnoise grain.v 4000 3000 --sigma "$noise" --mean 0
    vips bandjoin "grain.v grain.v grain.v" grain3.v
    vips add clean.v grain3.v noisy.v
    vips cast noisy.v picture.v uchar
    vips copy picture.v in.png
)
input="$work/in.png"
echo "test picture: 4000x3000 RGB, $(($(stat -c %s "$input") / 1024)) KiB, grain sigma $noise"

wfhost_cmd=("$wfhost" resize "$input" "$work/wfhost.png" --kernel Lanczos:3 --scale 0.5)
vips_cmd=(vips resize "$input" "$work/vips.png" 0.5 --kernel lanczos3)
"${wfhost_cmd[@]}" && "${vips_cmd[@]}" # warm the page cache

now() { date +%s%N; }
: >"$work/times"
for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
        t0=$(now); "${wfhost_cmd[@]}"; t1=$(now); "${vips_cmd[@]}"; t2=$(now)
        echo "$(((t1 - t0) / 1000)) $(((t2 - t1) / 1000))" >>"$work/times"
    else
        t0=$(now); "${vips_cmd[@]}"; t1=$(now); "${wfhost_cmd[@]}"; t2=$(now)
        echo "$(((t2 - t1) / 1000)) $(((t1 - t0) / 1000))" >>"$work/times"
    fi
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wfhost_us=$(cut -d' ' -f1 "$work/times" | median)
vips_us=$(cut -d' ' -f2 "$work/times" | median)
echo "wfhost resize: median $((wfhost_us / 1000)) ms of $runs runs, output $(($(stat -c %s "$work/wfhost.png") / 1024)) KiB"
echo "vips resize:   median $((vips_us / 1000)) ms of $runs runs, output $(($(stat -c %s "$work/vips.png") / 1024)) KiB"
awk -v a="$wfhost_us" -v b="$vips_us" 'BEGIN { printf "ratio wfhost / vips: %.2f\n", a / b }'
