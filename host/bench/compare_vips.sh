#!/usr/bin/env bash
# Times wfhost as whole processes and prints Markdown tables of the medians.
# Each table is a function table_NAME below; TABLES chooses which run, in
# order. Within a table the commands compared run alternately (which goes
# first alternates too), so that all of them see the same machine load.
#
#   vips     `wfhost resize` against `vips resize` (Debian's libvips-tools),
#            Lanczos 3 both, on a photo-sized 4032x3024 picture, on all
#            cores and again under taskset on 2 cores, with output sizes.
#            PNG is written at each program's default settings; JPEG at
#            quality 90 by both, WebP at 75 (libwebp's default, both
#            programs' too), TIFF with Deflate and the horizontal predictor
#            (wfhost's default; vips is told).
#   threads  wall and CPU time of `wfhost resize` at -j 1, 2, 4 and 8 and
#            at the default, on a 36 MP JPEG made 1600 px wide and the
#            12 MP PNG halved; the load average is printed with it.
#   floor    on one core (taskset -c ONE_CORE): the 36 MP JPEG to 1600 px
#            wide against the codec floor, djpeg of the input plus cjpeg of
#            the output at wfhost's settings (quality 90, 4:4:4, optimised
#            Huffman tables, the accurate integer DCT).
#   thumb    on one core: `resize --shrink-on-load` against `vips thumbnail`,
#            the same 36 MP JPEG to 1600 px, with its PSNR against wfhost's
#            full-decode result.
#   pngsize  PNG sizes at --compression 6 (the 12 MP picture halved and
#            doubled) against ImageMagick at zlib 6 with adaptive filters
#            (-quality 65) and libpng's own single stream (vips pngsave,
#            compression 6, all filters), both writing wfhost's pixels.
#   startup  on one core: wfhost's start-up, `--help` and resizes of a
#            64x48 PNG and HEIC to 32 px wide, with `djpeg -version` for
#            scale; with OTHER_WFHOST=PATH, another build of wfhost beside
#            it (a wfhost with its plug-in and modules in its own folder).
#
#   host/bench/compare_vips.sh                # 7 runs of each command per row
#   RUNS=11 host/bench/compare_vips.sh
#   TABLES=threads host/bench/compare_vips.sh
#   CASES="half rgba" host/bench/compare_vips.sh
#   TWO_CORES=0,1 host/bench/compare_vips.sh  # which two cores taskset uses
#   NOISE=25 host/bench/compare_vips.sh       # grainier picture (slower PNG for both)
#   ONE_CORE=3 TABLES="floor thumb" host/bench/compare_vips.sh
#   RUNS=51 TABLES=startup OTHER_WFHOST=../old/build/default/bin/wfhost host/bench/compare_vips.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-7}
noise=${NOISE:-8}
two_cores=${TWO_CORES:-0,1}
cases=${CASES:-"half quarter w1000 double rgba sixteen jpeg webp tiff"}
tables=${TABLES:-"vips threads floor thumb pngsize startup"}
one_core=${ONE_CORE:-$(($(nproc) - 1))}
build=${BUILD_DIR:-build/default}
wfhost="$build/bin/wfhost"
width=4032
height=3024

scripts/install-packages vips
if [ ! -x "$wfhost" ]; then
    cmake --preset default && cmake --build --preset default
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A photo-like picture of W x H in DIR/picture.v (8-bit RGB) and
# DIR/noisy.v (float): a zone plate in red (fine detail up to Nyquist), soft
# blobs in green and a ramp in blue, with Gaussian grain of NOISE levels on
# every channel, like a photograph's sensor noise.
make_photo() {
    local w=$1 h=$2 dir=$3
    mkdir -p "$dir"
    (
        cd "$dir"
        vips zone zone.v "$w" "$h"
        vips linear zone.v red.v 100 128
        vips gaussnoise blobs.v "$w" "$h" --sigma 100 --mean 0
        vips gaussblur blobs.v soft.v 60
        vips linear soft.v green.v 12 128
        vips xyz xy.v "$w" "$h"
        vips extract_band xy.v x.v 0
        vips linear x.v blue.v 0.05 30
        vips bandjoin "red.v green.v blue.v" clean.v
        vips gaussnoise grain.v "$w" "$h" --sigma "$noise" --mean 0
        vips bandjoin "grain.v grain.v grain.v" grain3.v
        vips add clean.v grain3.v noisy.v
        vips cast noisy.v picture.v uchar
    ) >/dev/null
}

# The test pictures at 4032x3024: RGB, the same with an alpha channel (a
# soft vignette), at 16 bits, as a JPEG and as a Deflate TIFF.
make_photo $width $height "$work"
(
    cd "$work"
    vips copy picture.v rgb.png
    vips linear soft.v alpha.v 2 128
    vips cast alpha.v alpha8.v uchar
    vips bandjoin "picture.v alpha8.v" rgba.v
    vips copy rgba.v rgba.png
    vips linear noisy.v wide.v 257 0
    vips cast wide.v wide16.v ushort
    vips copy wide16.v rgb16.png --interpretation rgb16
    vips copy picture.v rgb.jpg[Q=90]
    vips copy picture.v rgb.tif[compression=deflate,predictor=horizontal]
) >/dev/null
echo "test pictures: ${width}x${height}, grain sigma $noise:" \
    "RGB $(($(stat -c %s "$work/rgb.png") / 1024)) KiB," \
    "RGBA $(($(stat -c %s "$work/rgba.png") / 1024)) KiB," \
    "16-bit RGB $(($(stat -c %s "$work/rgb16.png") / 1024)) KiB," \
    "JPEG $(($(stat -c %s "$work/rgb.jpg") / 1024)) KiB," \
    "TIFF $(($(stat -c %s "$work/rgb.tif") / 1024)) KiB"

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
add_case webp rgb.jpg webp "--scale 0.5" 0.5 "JPEG to WebP, half size"
add_case tiff rgb.tif tif "--scale 0.5" 0.5 "TIFF to TIFF (Deflate), half size"

# What vips is told, per output extension, to save as wfhost does.
declare -A vips_save=([jpg]="[Q=90]" [webp]="[Q=75]" [tif]="[compression=deflate,predictor=horizontal]")

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs one case under `prefix` (empty, or taskset), printing a table row.
run_case() {
    local name=$1 cores=$2
    shift 2
    local prefix=("$@")
    local in="$work/${input[$name]}" ext=${extension[$name]}
    local wout="$work/wfhost.$ext" vout="$work/vips.$ext"
    local vtarget=$vout${vips_save[$ext]:-}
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

# The table of wfhost against vips.
table_vips() {
    echo "$runs runs of each program per row, alternating; times are medians of whole processes"
    echo
    echo "| Case | Cores | wfhost ms | vips ms | ratio | wfhost MiB | vips MiB | size ratio |"
    echo "|---|---|---|---|---|---|---|---|"
    for name in $cases; do
        if [ -z "${input[$name]:-}" ]; then
            echo "unknown case '$name' (cases: half quarter w1000 double rgba sixteen jpeg webp tiff)" >&2
            exit 2
        fi
        run_case "$name" "all ($(nproc))"
        run_case "$name" "2 ($two_cores)" taskset -c "$two_cores"
    done
}

# Runs `wfhost resize IN OUT SIZE...` once with each thread setting of
# $settings, in an order that turns by one every round, RUNS rounds, and
# prints a table row of the median wall and CPU (user + system) times.
sweep_row() {
    local title=$1 in=$2 out=$3
    shift 3
    local settings=("-j 1" "-j 2" "-j 4" "-j 8" "")
    local count=${#settings[@]} log="$work/sweep"
    : >"$log"
    for ((i = 0; i < runs; i++)); do
        for ((k = 0; k < count; k++)); do
            local s=$(((k + i) % count)) t0 t1
            # shellcheck disable=SC2086
            t0=$(now)
            /usr/bin/time -f "%U %S" -o "$work/cpu" "$wfhost" resize "$in" "$out" "$@" ${settings[$s]} --quiet
            t1=$(now)
            echo "$s $(((t1 - t0) / 1000)) $(awk '{ print ($1 + $2) * 1000000 }' "$work/cpu")" >>"$log"
        done
    done
    local row="| $title |" best=0 def=0 one=0 defcpu=0
    for ((s = 0; s < count; s++)); do
        local wall cpu
        wall=$(awk -v s=$s '$1 == s { print $2 }' "$log" | median)
        cpu=$(awk -v s=$s '$1 == s { print $3 }' "$log" | median)
        row+=$(awk -v w="$wall" -v c="$cpu" 'BEGIN { printf " %.0f / %.0f |", w / 1000, c / 1000 }')
        case $s in
        0) one=$cpu ;;
        1 | 2 | 3) best=$(awk -v a="$best" -v b="$wall" 'BEGIN { print (a == 0 || b < a) ? b : a }') ;;
        4) def=$wall defcpu=$cpu ;;
        esac
    done
    row+=$(awk -v d="$def" -v b="$best" -v c="$defcpu" -v o="$one" \
        'BEGIN { printf " %.2f | %.2f |", d / b, c / o }')
    echo "$row"
}

# The thread sweep: is the default as fast as the best thread count, and
# does it spend no more CPU than one thread does?
# The 36 MP photo-like JPEG of several tables, made once.
big_photo() {
    if [ ! -f "$work/big/photo.jpg" ]; then
        make_photo 7360 4912 "$work/big"
        vips copy "$work/big/picture.v" "$work/big/photo.jpg[Q=90]" >/dev/null
        rm -f "$work"/big/*.v
    fi
}

table_threads() {
    big_photo
    echo "$runs runs of each setting per row, alternating; wall / CPU (user + system) ms," \
        "medians of whole processes; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    echo "| Case | -j 1 | -j 2 | -j 4 | -j 8 | default | default / best of 2, 4, 8 | default CPU / -j 1 CPU |"
    echo "|---|---|---|---|---|---|---|---|"
    sweep_row "36 MP JPEG to 1600 px wide" "$work/big/photo.jpg" "$work/sweep.jpg" -W 1600
    sweep_row "12 MP PNG halved" "$work/rgb.png" "$work/sweep.png" --scale 0.5
    echo
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# alternate NAME=COMMAND...: runs each command (a shell command line) RUNS
# times, the order turning by one every round, and sets median_ms[NAME] to
# the median wall time of each in milliseconds.
declare -A median_ms
alternate() {
    local names=() commands=() pair
    for pair in "$@"; do
        names+=("${pair%%=*}")
        commands+=("${pair#*=}")
    done
    local count=${#names[@]} log="$work/alternate"
    : >"$log"
    for ((k = 0; k < count; k++)); do
        bash -c "${commands[$k]}" >/dev/null 2>&1 # warm the page cache
    done
    for ((i = 0; i < runs; i++)); do
        for ((k = 0; k < count; k++)); do
            local c=$(((k + i) % count)) t0 t1
            t0=$(now)
            bash -c "${commands[$c]}" >/dev/null
            t1=$(now)
            echo "$c $(((t1 - t0) / 1000))" >>"$log"
        done
    done
    for ((k = 0; k < count; k++)); do
        median_ms[${names[$k]}]=$(awk -v k=$k '$1 == k { print $2 }' "$log" | median |
            awk '{ printf "%.0f", $1 / 1000 }')
    done
}

# PSNR in dB of picture B against picture A (8-bit, same size), by vips.
psnr() {
    vips subtract "$1" "$2" "$work/difference.v"
    vips multiply "$work/difference.v" "$work/difference.v" "$work/squares.v"
    awk -v m="$(vips avg "$work/squares.v")"         'BEGIN { if (m == 0) print "inf"; else printf "%.1f", 10 * log(255 * 255 / m) / log(10) }'
}

# wfhost against the codec floor on one core.
table_floor() {
    big_photo
    local in="$work/big/photo.jpg" out="$work/floor.jpg" one="taskset -c $one_core"
    "$wfhost" resize "$in" "$out" -W 1600 --quiet
    djpeg -outfile "$work/floor.ppm" "$out"
    alternate "wfhost=$one $wfhost resize $in $out -W 1600 --quiet" \
        "djpeg=$one djpeg -dct int -outfile /dev/null $in" \
        "cjpeg=$one cjpeg -quality 90 -sample 1x1 -optimize -dct int -outfile /dev/null $work/floor.ppm"
    echo "$runs runs of each command, alternating, on core $one_core; medians of whole processes;" \
        "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    echo "| Case | wfhost ms | djpeg ms | cjpeg ms | floor ms | wfhost / floor |"
    echo "|---|---|---|---|---|---|"
    awk -v w="${median_ms[wfhost]}" -v d="${median_ms[djpeg]}" -v c="${median_ms[cjpeg]}" \
        'BEGIN { printf "| 36 MP JPEG to 1600 px wide | %d | %d | %d | %d | %.2f |\n",
                 w, d, c, d + c, w / (d + c) }'
}

# Shrink-on-load against vips thumbnail on one core.
table_thumb() {
    big_photo
    local in="$work/big/photo.jpg" one="taskset -c $one_core"
    alternate "shrunk=$one $wfhost resize $in $work/shrunk.jpg -W 1600 --shrink-on-load --quiet" \
        "vips=$one vips thumbnail $in $work/thumbnail.jpg[Q=90] 1600"
    "$wfhost" resize "$in" "$work/full.png" -W 1600 --quiet
    "$wfhost" resize "$in" "$work/shrunk.png" -W 1600 --shrink-on-load --quiet
    vips thumbnail "$in" "$work/thumbnail.png" 1600
    echo "$runs runs of each command, alternating, on core $one_core; medians of whole processes;" \
        "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    echo "| Case | wfhost --shrink-on-load ms | vips thumbnail ms | ratio | PSNR from wfhost's full decode, dB (wfhost / vips) |"
    echo "|---|---|---|---|---|"
    awk -v w="${median_ms[shrunk]}" -v v="${median_ms[vips]}" \
        -v p="$(psnr "$work/full.png" "$work/shrunk.png") / $(psnr "$work/full.png" "$work/thumbnail.png")" \
        'BEGIN { printf "| 36 MP JPEG to 1600 px wide | %d | %d | %.2f | %s |\n", w, v, w / v, p }'
}

# PNG sizes at --compression 6 against single streams of the same pixels.
table_pngsize() {
    echo "PNG bytes at zlib level 6, the same pixels (wfhost's) each time"
    echo
    echo "| Case | wfhost MiB | ImageMagick MiB | libpng (vips) MiB | wfhost / ImageMagick | wfhost / libpng |"
    echo "|---|---|---|---|---|---|"
    local scale title
    for scale in 0.5 2; do
        title="12 MP PNG, scale $scale"
        "$wfhost" resize "$work/rgb.png" "$work/size.png" --scale "$scale" --compression 6 --quiet
        convert-im6.q16 "$work/size.png" -strip -quality 65 "$work/magick.png"
        vips copy "$work/size.png" "$work/libpng.png[compression=6,filter=all,strip]"
        awk -v t="$title" -v w="$(stat -c %s "$work/size.png")" \
            -v m="$(stat -c %s "$work/magick.png")" -v l="$(stat -c %s "$work/libpng.png")" \
            'BEGIN { printf "| %s | %.2f | %.2f | %.2f | %.3f | %.3f |\n",
                     t, w / 1048576, m / 1048576, l / 1048576, w / m, w / l }'
    done
}

# Start-up on one core: each command timed alone (the clock read in the
# shell, without a process of its own; the shell itself moved to the core,
# so that no taskset runs in between), the commands in turn, the order
# turning every round.
table_startup() {
    local dir=$work/startup
    make_photo 64 48 "$dir"
    vips pngsave "$dir/picture.v" "$dir/tiny.png"
    "$wfhost" resize "$dir/tiny.png" "$dir/tiny.heic" --scale 1 --quiet
    local builds=("$wfhost") labels=("wfhost")
    if [ -n "${OTHER_WFHOST:-}" ]; then
        builds+=("$OTHER_WFHOST")
        labels+=("other")
    fi
    local rows=("--help" "resize $dir/tiny.png $dir/out.png -W 32 --quiet"
        "resize $dir/tiny.heic $dir/out.png -W 32 --quiet")
    local titles=("--help" "resize 64x48 PNG to 32 px" "resize 64x48 HEIC to 32 px")
    local commands=() r b
    for r in "${!rows[@]}"; do
        for b in "${!builds[@]}"; do
            commands+=("${builds[$b]} ${rows[$r]}")
        done
    done
    commands+=("djpeg -version")
    local count=${#commands[@]} log=$dir/times i k mask
    : >"$log"
    mask=$(taskset -p $$ | awk '{ print $NF }')
    taskset -p -c "$one_core" $$ >/dev/null
    for ((k = 0; k < count; k++)); do
        ${commands[$k]} >/dev/null 2>&1 # warm the page cache
    done
    for ((i = 0; i < runs; i++)); do
        for ((k = 0; k < count; k++)); do
            local c=$(((k + i) % count)) t0 t1
            t0=${EPOCHREALTIME//[!0-9]/}
            ${commands[$c]} >/dev/null 2>&1
            t1=${EPOCHREALTIME//[!0-9]/}
            echo "$c $((t1 - t0))" >>"$log"
        done
    done
    taskset -p "$mask" $$ >/dev/null
    local ms=()
    for ((k = 0; k < count; k++)); do
        ms[k]=$(awk -v k=$k '$1 == k { print $2 }' "$log" | median | awk '{ printf "%.1f", $1 / 1000 }')
    done
    echo "$runs runs of each command, in turn, on core $one_core; medians of whole processes;" \
        "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    if [ ${#builds[@]} = 2 ]; then
        echo "| Command | wfhost ms | other ms | wfhost / other |"
        echo "|---|---|---|---|"
        for r in "${!rows[@]}"; do
            awk -v t="${titles[$r]}" -v w="${ms[$((2 * r))]}" -v o="${ms[$((2 * r + 1))]}" \
                'BEGIN { printf "| %s | %.1f | %.1f | %.2f |\n", t, w, o, w / o }'
        done
    else
        echo "| Command | wfhost ms |"
        echo "|---|---|"
        for r in "${!rows[@]}"; do
            echo "| ${titles[$r]} | ${ms[$r]} |"
        done
    fi
    echo "| djpeg -version | ${ms[$((count - 1))]} |$([ ${#builds[@]} = 2 ] && echo " | |")"
}

for table in $tables; do
    if ! declare -F "table_$table" >/dev/null; then
        echo "unknown table '$table' (tables: vips threads floor thumb pngsize startup)" >&2
        exit 2
    fi
    "table_$table"
    echo
done
