# What a user saves is never lost: random sequences of what users do to a
# diary (type, delete, add an entry, save, save again, reopen, another
# program writes, load a text, export and load back) run through the
# diary's own functions against a model of the versions the file has held.
# After every step NAME holds the last version saved and NAME.old the one
# before that differs, so every word of those two is in NAME or NAME.old;
# after every save the diary in memory is the diary in the file. Half the
# sequences name the database through a symbolic link.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Noctilog::Database qw(write_database read_database read_file_version file_version
                          database_text parse_database_text);
use Noctilog::Export qw(export_bytes word_index_of write_export_file);
use Noctilog::Export::Json ();
use Noctilog::WordIndex qw(post_words_to_date delete_words_from_date);

my $seed = $ENV{SEED} // time;
srand $seed;
diag "seed $seed";
my $sequences = $ENV{SEQUENCES} // 60;
my $steps = 40;
my $pass = 'night owl';

# Words nobody else writes: every one can be looked for.
my $counter = 0;
sub fresh_word { my $n = $counter++; my $w = 'zq'; do { $w .= chr(97 + $n % 26); $n = int($n / 26) } while $n; $w }

sub file_text {
    my ($file) = @_;
    return undef unless -e $file;
    return database_text(read_database($file, $pass));
}

sub words_of { my ($text) = @_; return defined $text ? { map { $_ => 1 } $text =~ /\b(zq[a-z]+)/g } : {} }

my $bad = 0;
sub fail_step {
    my ($where, $why) = @_;
    $bad++;
    diag "$where: $why" if $bad <= 10;
}

for my $seq (1 .. $sequences) {
    my $dir = tempdir(CLEANUP => 1);
    my $through_link = $seq % 2;
    my $real = $through_link ? do { mkdir "$dir/stick"; "$dir/stick/dreams.db" } : "$dir/dreams.db";
    my $db = "$dir/dreams.db";
    symlink 'stick/dreams.db', $db or die "symlink: $!" if $through_link;

    # The session: the diary in memory and the version of the file it last
    # read or wrote. The model: every different text NAME has held.
    my (%dreams, %words, $version);
    my @history;
    my @asides;
    my $open = sub {
        my ($bytes, $v) = read_file_version($db);
        my ($d, $w) = Noctilog::Database::decode_database($bytes, $pass);
        %dreams = %$d;
        %words = %$w;
        $version = $v;
    };
    # Another program saves a diary of its own making there.
    my $others_save = sub {
        my ($d) = @_;
        my $saved = write_database($db, $pass, $d, word_index_of($d));
        my $text = file_text($db);
        push @history, $text if !@history || $history[-1] ne $text;
        return $saved;
    };
    my $save;
    $save = sub {
        my ($where, %how) = @_;
        my $before = file_text($db);
        my $changed = defined $version && file_version($db) ne $version;
        my $mine = database_text(\%dreams, \%words);
        my $saved = eval { write_database($db, $pass, \%dreams, \%words, expect => $how{replace} ? undef : $version) };
        my $err = $@;
        if (ref $err && $err->isa('Noctilog::Database::Changed')) {
            fail_step($where, 'refused a file nobody else wrote') unless $changed;
            fail_step($where, 'the refusal changed the file') unless ($before // '') eq (file_text($db) // '');
            # What the user chooses in the window.
            my $choice = (qw(replace save-as reload))[rand 3];
            return $save->("$where (replace)", replace => 1) if $choice eq 'replace';
            my $aside = "$dir/aside-" . @asides . '.db';
            write_database($aside, $pass, \%dreams, \%words, expect => 'absent');
            push @asides, [$aside, $mine];
            $open->() if $choice eq 'reload';
            $version = undef if $choice eq 'save-as';    # the session now works on another file
            return;
        }
        if ($err) { fail_step($where, "save failed: $err"); return }
        fail_step($where, 'wrote over a file another program wrote') if $changed && !$how{replace};
        my $now = file_text($db);
        fail_step($where, 'the file is not the diary in memory') unless $now eq $mine;
        fail_step($where, 'an identical save wrote') if $saved->{written} && defined $before && $before eq $mine;
        fail_step($where, 'a different save wrote nothing') if !$saved->{written} && ($before // '') ne $mine;
        push @history, $now if !@history || $history[-1] ne $now;
        $version = $saved->{version};
    };

    my @dates = map { sprintf '2024%02d%02d', 1 + $_ % 12, 1 + $_ % 28 } 0 .. 40;
    %dreams = ($dates[0] => [fresh_word(), '', 5]);
    post_words_to_date($dreams{ $dates[0] }[0], $dates[0], \%words);
    $save->("sequence $seq, first save");
    for my $step (1 .. $steps) {
        my $action = (qw(type type delete new save save-again reopen other load export-load))[rand 10];
        my $where = "sequence $seq, step $step ($action)";
        my @have = sort keys %dreams;
        if ($action eq 'type' && @have) {
            my $date = $have[rand @have];
            my $w = fresh_word();
            $dreams{$date}[0] .= " $w";
            post_words_to_date($w, $date, \%words);
        } elsif ($action eq 'delete' && @have) {
            my $date = $have[rand @have];
            delete_words_from_date($dreams{$date}[0], $date, \%words);
            delete $dreams{$date};
        } elsif ($action eq 'new') {
            my $date = $dates[rand @dates];
            next if $dreams{$date};
            $dreams{$date} = [fresh_word(), '', 1 + int rand 9];
            post_words_to_date($dreams{$date}[0], $date, \%words);
        } elsif ($action eq 'save' || $action eq 'save-again') {
            $save->($where);
            $save->("$where, again") if $action eq 'save-again';
        } elsif ($action eq 'reopen') {
            $open->();
        } elsif ($action eq 'other') {
            $others_save->({ $dates[rand @dates] => [fresh_word(), 'theirs', 7] });
        } elsif ($action eq 'load') {
            # noctilog-db load: the file as it is, a text of its own.
            my ($d, $w) = parse_database_text(database_text({ $dates[rand @dates] => [fresh_word(), '', 2] }, {}));
            $others_save->($d);
        } elsif ($action eq 'export-load') {
            # The file taken out as JSON and loaded back: the same diary.
            my ($d, $w) = read_database($db, $pass);
            my $json = "$dir/out.json";
            unlink $json;
            write_export_file($json, export_bytes('json', $d, $w));
            open my $fh, '<:raw', $json or die;
            my $back = Noctilog::Export::Json::read_entries(do { local $/; <$fh> });
            fail_step($where, 'the export does not load back to the same entries')
                unless database_text($back, {}) eq database_text($d, {});
            my ($count, $was) = (scalar @history, file_text($db));
            $others_save->($back);
            fail_step($where, 'loading back the same diary made a version')
                if @history != $count && database_text($back, word_index_of($back)) eq $was;
        }
        # The versions a user can go back to are all there.
        my ($now, $old) = (file_text($db), file_text("$real.old"));
        fail_step($where, 'NAME is not the last version saved') unless @history && ($now // '') eq $history[-1];
        my $want_old = @history > 1 ? $history[-2] : undef;
        fail_step($where, 'NAME.old is not the version before') unless ($old // '') eq ($want_old // '');
        my %kept = (%{ words_of($now) }, %{ words_of($old) });
        my @lost = grep { !$kept{$_} } map { keys %{ words_of($_) } } (@history > 1 ? @history[-2, -1] : @history);
        fail_step($where, "words lost: @lost") if @lost;
        for (@asides) { fail_step($where, "$_->[0] lost its diary") unless file_text($_->[0]) eq $_->[1] }
        if ($through_link) {
            fail_step($where, 'the link was replaced') unless -l $db && readlink($db) eq 'stick/dreams.db';
            my @beside_link = grep { -e } "$dir/dreams.db.old", "$dir/dreams.db.lock";
            fail_step($where, "companions beside the link: @beside_link") if @beside_link;
        }
        last if $bad > 10;
    }
    last if $bad > 10;
}
is $bad, 0, "$sequences sequences of $steps steps: nothing saved was lost, every save is the diary in memory";

done_testing;
