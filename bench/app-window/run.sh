#!/usr/bin/env bash
# Start-up of the diary window and opening the ten-year benchmark diary,
# measured with hyperfine under a private Xvfb:
#   bare Tk        perl -MTk: a main window shown (the toolkit's own floor)
#   window         perl app/script/diary.pl until its window is shown and idle
#   window + offer the same with the ten-year diary in the file history, until
#                  it is offered (its passphrase dialog shown)
#   window + open  the same, then File > Open of the ten-year diary until its
#                  most recent entry is shown
#   read alone     the core's read of the same file without any window (the
#                  part of the open that is not the window's)
# then the pause in typing while the recovery copy is written, and the
# search panel's list for the commonest word (results-list.pl).
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${BUILD:-build}/bench-app-window"
mkdir -p "$out"
printf 'benchmark passphrase\n' > "$out/pass"
if [ ! -s "$out/ten-years.db" ]; then
    echo "generating a ten-year diary (bench/app-core/gen-diary.pl) ..."
    perl bench/app-core/gen-diary.pl --passphrase-file "$out/pass" "$out/ten-years.db"
fi

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null)
xvfb_pid=$!
read -r display <&3
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY=":$display"
export HOME="$out/home"
mkdir -p "$HOME"
# A second home whose history names the ten-year diary, offered at start.
offered_home="$out/home-offered"
mkdir -p "$offered_home"
HOME="$offered_home" perl -Iapp/lib -MNoctilog::Options \
    -e 'my $o = Noctilog::Options->new; $o->load; $o->add_to_file_history($ARGV[0])' "$(realpath "$out/ten-years.db")"

ready="perl -Ibench/app-window -MReadyExit app/script/diary.pl"
# Each run starts with an empty history in $HOME (the open adds to it).
hyperfine --warmup 2 --runs "${RUNS:-10}" --export-markdown "$out/results.md" \
    --prepare "rm -f $HOME/.diarydb" \
    -n 'bare Tk window' "perl -MTk -e 'my \$mw = MainWindow->new; \$mw->waitVisibility; \$mw->update'" \
    -n 'diary window' "$ready" \
    -n 'diary window, last diary offered' "HOME=$offered_home BENCH_OFFERED=1 $ready" \
    -n 'diary window + open ten-year diary' "BENCH_OPEN=$out/ten-years.db BENCH_PASS='benchmark passphrase' $ready" \
    -n 'read ten-year diary alone' "perl -Iapp/lib -MNoctilog::Database=read_database -e 'read_database(q($out/ten-years.db), q(benchmark passphrase))'"
echo "results: $out/results.md"
# The pause in typing while the recovery copy of the ten-year diary is written.
perl bench/app-window/recovery-pause.pl "$out/ten-years.db" "$out/pass" "${RUNS:-10}"
# The search panel's list of the commonest word against the one hit shown before.
perl bench/app-window/results-list.pl "$out/ten-years.db" "$out/pass"
