# noctilog-db run as users run it: dump, load and check, passphrases from a
# file only, errors with a status and the database left alone.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use lib "$FindBin::Bin/lib";
use ToolRun qw(run_tool);
use POSIX ();
use Noctilog::Database qw(write_database read_database read_file_bytes parse_database_text);
use Noctilog::SafeFile qw(lock_for_writing);

my $dir = tempdir(CLEANUP => 1);
my $tool = "$FindBin::Bin/../../app/script/noctilog-db";

sub spew { my ($f, $b) = @_; open my $fh, '>:raw', $f or die "$f: $!"; print {$fh} $b; close $fh }

sub run { return run_tool($dir, @_) }    # (stdin, arguments)

spew("$dir/pass", "  my  secret \n");
my $db = "$dir/diary.db";
my %dreams = ('20090514' => ["caf&#xe9; &amp; \x{263a}'s \\ 'q'", 'text<tag>x', 9]);
write_database($db, 'my secret', \%dreams, { "caf\x{e9}" => { '20090514' => 1 } });

subtest 'dump, load and check' => sub {
    my ($rc, $text) = run('', '--passphrase-file', "$dir/pass", 'dump', $db);
    is $rc, 0, 'dump';
    like $text, qr/\A%main::dreams_bydate = \(\n/, 'database text on standard output';
    ($rc, my $out) = run('', '--passphrase-file', "$dir/pass", 'check', $db);
    is $rc, 0;
    is $out, "$db: opens; 1 entries, 1 index words\n", 'check';
    ($rc, undef, my $err) = run($text, '--passphrase-file', "$dir/pass", 'load', "$dir/copy.db");
    is $rc, 0, 'load' or diag $err;
    my @copy = read_database("$dir/copy.db", 'my secret');
    is_deeply \@copy, [read_database($db, 'my secret')], 'the copy holds the same tables';
    ($rc, undef, $err) = run($text, '--passphrase-file', "$dir/pass", 'load', "$dir/copy.db");
    is $rc, 0, 'loading the same text again';
    like $err, qr/already holds this diary; nothing was written/, 'says nothing changed';
    ok !-e "$dir/copy.db.old", 'and keeps no copy of the same diary as .old';
    (my $other = $text) =~ s/=> 1\n/=> 1,\n  'other' => 1\n/ or die;
    ($rc, undef, $err) = run($other, '--passphrase-file', "$dir/pass", 'load', "$dir/copy.db");
    is $rc, 0, 'loading another text' or diag $err;
    ok -e "$dir/copy.db.old", 'keeps the database before as .old';
};

subtest 'passphrases typed on a terminal are not shown' => sub {
    my $term = "$FindBin::Bin/on_terminal.py";
    my $out = `/usr/bin/python3 $term 'Passphrase: ' '  my   secret' -- perl $tool check $db 2>&1`;
    is $? >> 8, 0, 'check with a typed passphrase' or diag $out;
    like $out, qr/opens; 1 entries/, 'normalised like the diary does';
    unlike $out, qr/secret/, 'no echo';
    $out = `/usr/bin/python3 $term 'Passphrase: ' 'one' 'again: ' 'two' -- perl $tool load $dir/typed.db 2>&1 < /dev/null`;
    isnt $? >> 8, 0, 'load asks twice and refuses different entries';
    like $out, qr/did not match/;
    ok !-e "$dir/typed.db", 'nothing written';
};

subtest 'errors' => sub {
    spew("$dir/wrong", "nope\n");
    my $before = read_file_bytes($db);
    my @cases = (
        [['--passphrase-file', "$dir/wrong", 'check', $db], 1, qr/wrong passphrase or damaged database/],
        [['--passphrase-file', "$dir/pass", 'check', "$dir/none.db"], 1, qr/Unable to open input file/],
        [['check', $db], 1, qr/no terminal to ask for the passphrase; use --passphrase-file/],
        [['--passphrase', 'my secret', 'check', $db], 2, qr/Unknown option: passphrase/],
        [['frobnicate', $db], 2, qr/Try 'noctilog-db --help'/],
    );
    for my $c (@cases) {
        my ($args, $want_rc, $want_err) = @$c;
        my ($rc, $out, $err) = run('', @$args);
        is $rc, $want_rc, "@$args: status";
        like $err, $want_err, "@$args: message";
        unlike $out . $err, qr/my secret/, 'the passphrase is never shown';
    }
    my ($rc, undef, $err) = run("%main::dreams_bydate = ('x' => `true`);", '--passphrase-file', "$dir/pass", 'load', $db);
    is $rc, 1, 'a bad text is not loaded';
    like $err, qr/invalid dump text/;
    is read_file_bytes($db), $before, 'the database is untouched';
    ok !-e "$db.new", 'nothing half written';
    my ($hrc, $help) = run('', '--help');
    is $hrc, 0;
    like $help, qr/--passphrase-file FILE.*never\s+taken from the command line/s, '--help documents it';
    like $help, qr/export \[--format html\|markdown\|json\|text\] \[--force\] DB OUT.*in the clear/s, '--help documents export';
    like $help, qr/load \[--format dump\|json\] \[--force\] \[INPUT\] DB/, 'and loading an export';
    for my $bad (['--format', 'json', 'check', $db], ['--force', 'dump', $db], ['load', '--format', 'html', $db]) {
        my ($rc, undef, $err) = run('', '--passphrase-file', "$dir/pass", @$bad);
        is $rc, 2, "@$bad: a usage error";
        like $err, qr/^noctilog-db: .*\nTry 'noctilog-db --help'/, 'says so';
    }
};

subtest 'a load while another program saves the database' => sub {
    my ($rc, $text) = run('', '--passphrase-file', "$dir/pass", 'dump', $db);
    my $before = read_file_bytes($db);
    my $lock = lock_for_writing($db);
    ($rc, my $out, my $err) = run($text, '--passphrase-file', "$dir/pass", 'load', $db);
    is $rc, 1, 'refused';
    like $err, qr/^noctilog-db: \Q$db\E is being saved by another program; nothing was written\n\z/m, 'one line says why';
    is read_file_bytes($db), $before, 'the database is untouched';
    ($rc, $out) = run('', '--passphrase-file', "$dir/pass", 'check', $db);
    is $rc, 0, 'reading it is not held up';
    close $lock;
    ($rc) = run($text, '--passphrase-file', "$dir/pass", 'load', $db);
    is $rc, 0, 'once the other save is over, the load goes ahead';
};

# The tool started on a pipe: it has looked at the database and waits for
# its input. Returns a function that gives the input and returns
# (status, standard error).
sub load_waiting {
    my (@args) = @_;
    pipe(my $r, my $w) or die "pipe: $!";
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        close $w;
        open STDIN, '<&', $r or POSIX::_exit(126);
        open STDERR, '>', "$dir/stderr" or POSIX::_exit(126);
        exec $^X, $tool, '--passphrase-file', "$dir/pass", 'load', @args or POSIX::_exit(127);
    }
    close $r;
    # It says so once it has looked at the database and reads its input.
    for (1 .. 300) {
        last if -s "$dir/stderr";
        select undef, undef, undef, 0.05;
    }
    return sub {
        print {$w} $_[0];
        close $w;
        waitpid $pid, 0;
        open my $fh, '<', "$dir/stderr" or die;
        return ($? >> 8, do { local $/; <$fh> });
    };
}

sub others_save {
    my ($word) = @_;
    write_database($db, 'my secret', { '20100101' => [$word, '', 3] }, { $word => { '20100101' => 1 } });
}

subtest 'a load does not replace what another program wrote meanwhile, unless --force' => sub {
    my (undef, $text) = run('', '--passphrase-file', "$dir/pass", 'dump', $db);
    unlink "$dir/stderr";
    my $finish = load_waiting($db);
    others_save('theirs');
    my $theirs = read_file_bytes($db);
    my ($rc, $err) = $finish->($text);
    is $rc, 1, 'refused';
    like $err, qr/^noctilog-db: \Q$db\E was changed by another program since this diary was opened or last saved there; nothing was written \(run again with --force to replace it; what it holds now is then kept as \Q$db\E\.old\)\n\z/m,
        'one line says why and what to do';
    is read_file_bytes($db), $theirs, "the other program's version is untouched";
    unlink "$dir/stderr";
    $finish = load_waiting('--force', $db);
    others_save('theirs again');
    my $again = read_file_bytes($db);
    ($rc, $err) = $finish->($text);
    is $rc, 0, '--force loads' or diag $err;
    is_deeply [read_database($db, 'my secret')], [parse_database_text($text)], 'the text loaded is the database';
    is read_file_bytes("$db.old"), $again, "and the other program's version is NAME.old";
};

subtest 'dump gives one text for one diary' => sub {
    my %many = map { sprintf('2011%02d%02d', 1 + $_ % 12, 1 + $_ % 28) => ["dream $_", "why $_", $_ % 10] } 1 .. 200;
    my %index = map { my $n = $_; ("word$n" => { map { $_ => 1 } grep { $_ % $n == 0 } keys %many }) } 1 .. 50;
    write_database("$dir/many.db", 'my secret', \%many, \%index);
    my @texts = map { (run('', '--passphrase-file', "$dir/pass", 'dump', "$dir/many.db"))[1] } 1 .. 3;
    ok length $texts[0] > 10_000, 'the dump holds the diary';
    is $texts[$_], $texts[0], "dump $_ gives the same text as dump 0" for 1, 2;
};

done_testing;
