#!/usr/bin/env bash
# Start of the diary window to a shown, idle window: the checkout against
# another revision (default main), both in one hyperfine run under one
# private Xvfb, so that both sides see the same machine.
#   bench/app-window/compare.sh [--callgrind] [REVISION]
# RUNS sets the runs of each side (default 20). With --callgrind, the
# instructions of one start of each side instead, counted by callgrind
# with a fixed hash seed, then the compile time of each module of the
# checkout's start as NYTProf sees it.
set -euo pipefail
if [ "${1:-}" = --help ]; then
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
fi
callgrind=
if [ "${1:-}" = --callgrind ]; then callgrind=1; shift; fi
cd "$(dirname "$0")/../.."
base="${1:-main}"
out="${BUILD:-build}/bench-app-window"
mkdir -p "$out"
out="$(realpath "$out")"
before="$(mktemp -d)"
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null)
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$before"' EXIT
git archive "$base" app bench/app-window tests/app-window/lib | tar -x -C "$before"
read -r display <&3
export DISPLAY=":$display"
export HOME="$out/home-compare"
mkdir -p "$HOME"
if [ -n "$callgrind" ]; then
    export PERL_HASH_SEED=0 PERL_PERTURB_KEYS=0
    # Prints the instructions of one start of the window from tree $2 as $1.
    count() {
        local name="$1" tree="$2"
        rm -f "$HOME/.diarydb"
        valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$name" \
            perl -I"$tree/bench/app-window" -MReadyExit "$tree/app/script/diary.pl" \
            2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p' \
            | awk -v n="$name" '{ printf "%-10s %8.1fM instructions\n", n, $1 / 1e6 }'
    }
    count "$base" "$before"
    count now .

    # Compile cost by module: the time NYTProf gives each file's compilation
    # (its BEGIN blocks included), largest first.
    rm -f "$HOME/.diarydb"
    NYTPROF="file=$out/nytprof.out:addpid=0:blocks=0" \
        perl -d:NYTProf -Ibench/app-window -MReadyExit app/script/diary.pl
    perl -MDevel::NYTProf::Data -e '
        my $p = Devel::NYTProf::Data->new({ filename => $ARGV[0], quiet => 1 });
        my $subs = $p->subname_subinfo_map;
        my %ms;
        # A BEGIN block at line N is the "use" there: its exclusive time is the
        # compilation of the module it names, less that module'"'"'s own uses.
        for my $name (keys %$subs) {
            my ($line) = $name =~ /::BEGIN@(\d+)$/ or next;
            my $si = $subs->{$name};
            my $fi = $si->fileinfo or next;
            open my $fh, "<", $fi->filename or next;
            my $text;
            $text = <$fh> for 1 .. $line;
            my ($module) = ($text // "") =~ /^\s*(?:use|require)\s+([\w:]+)/ or next;
            $ms{$module} += $si->excl_time;
        }
        printf "%7.2f ms  %s\n", 1000 * $ms{$_}, $_
            for grep defined, (sort { $ms{$b} <=> $ms{$a} } keys %ms)[0 .. 29];
    ' "$out/nytprof.out" | sed 's/^/compile /'
    exit 0
fi
hyperfine --warmup 3 --runs "${RUNS:-20}" --export-markdown "$out/compare.md" \
    --prepare "rm -f $HOME/.diarydb" \
    -n "window at $base" "perl -I$before/bench/app-window -MReadyExit $before/app/script/diary.pl" \
    -n 'window now' "perl -Ibench/app-window -MReadyExit app/script/diary.pl"
echo "results: $out/compare.md"
