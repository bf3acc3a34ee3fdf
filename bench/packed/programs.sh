#!/usr/bin/env bash
# Real programs from Debian packed with kyxc and no options: how many behave
# like the system copy (tests/packed/debian-programs.t, run verbosely), the
# size of each packed file against the files it carries, and the time kyxc
# takes to pack Tk programs (target: at most 2 s). Needs build/kyxc.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-$PWD/build}
work=$(mktemp -d "${TMPDIR:-/tmp}/kyx-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

echo "== behaviour (packed with no options, Perl hidden, against the system copy)"
prove -v tests/packed/debian-programs.t 2>/dev/null > "$work/prove.txt" || true
perl -e '
    my (%rows, %bad);
    while (<STDIN>) {
        next unless /^(not )?ok \d+ - (\S+)/;
        my ($failed, $name) = ($1, $2);
        $name =~ s/:\z//;
        $rows{$name}++;
        $bad{$name} .= $_ if $failed;
    }
    my @names = sort keys %rows;
    my @good = grep { !$bad{$_} } @names;
    printf "%d of %d programs behave like the system copy\n", scalar @good, scalar @names;
    print "differs: $bad{$_}" for grep { $bad{$_} } @names;
' < "$work/prove.txt"

echo "== size of each packed file against the files it carries"
# Every packed file also holds the loader (launcher, host, libperl and the
# bootstrap's modules as FILE records), the same in all of them.
echo "loader: $(stat -c %s "$BUILD/kyxl") bytes"
printf "%-14s %12s %12s %6s\n" program packed carried ratio
for p in lwp-request GET prove piconv json_pp pod2text corelist splain shasum zipdetails ptked widget tkjpeg; do
    [ -f "/usr/bin/$p" ] || continue
    line=$("$BUILD/kyxc" -o "$work/$p" "/usr/bin/$p" | tail -1)
    carried=$(sed -n 's/.*the files carried: \([0-9,]*\) bytes.*/\1/p' <<<"$line" | tr -d ,)
    size=$(stat -c %s "$work/$p")
    printf "%-14s %12d %12d %6.2f\n" "$p" "$size" "$carried" "$(echo "$size / $carried" | bc -l)"
done

echo "== packing time of Tk programs (target: at most 2 s)"
hyperfine --style basic --runs 3 --export-json "$work/pack.json" \
    -n tkjpeg "$BUILD/kyxc -q -o $work/tk1 /usr/bin/tkjpeg" \
    -n widget "$BUILD/kyxc -q -o $work/tk2 /usr/bin/widget" >/dev/null
perl -MJSON::PP -e '
    for my $r (@{ decode_json(do { local $/; <STDIN> })->{results} }) {
        printf "kyxc packing %s: wall %.2f s, cpu %.2f s (user + system)\n",
            $r->{command}, $r->{mean}, $r->{user} + $r->{system};
    }
' < "$work/pack.json"
