package Noctilog::Export;
# Taking the diary out of its encrypted file: the formats, the entries in
# date order as plain records for their writers, and writing the result to
# a new file only the user can read. The exported file holds the diary in
# the clear; callers say so before they write it.
use strict;
use warnings;
use feature 'unicode_strings';
use Encode ();
use MIME::Base64 qw(decode_base64);
use Errno qw(EEXIST EPERM ENOSYS EOPNOTSUPP);
use Noctilog::Diary ();
use Noctilog::Intensity ();
use Noctilog::TaggedText qw(post_encoded tagged_text_runs);
use Noctilog::WordIndex qw(post_words_to_date clean_word short_word);
use Noctilog::SafeFile qw(create_staging write_all replace_file);
use Exporter 'import';

our @EXPORT_OK = qw(
    FORMAT_NAMES format_info export_bytes export_entries intensity_name
    quote_dates word_index_of write_export_file
);

# name => [its writer, file extension, label for the chooser]. A writer is
# loaded when its format is first exported: the diary window offers the
# formats at start but needs none of them then. Each is loaded by a plain
# require of its name, so that the packer's scan finds every one.
my %FORMATS = (
    html     => [sub { require Noctilog::Export::Html;     \&Noctilog::Export::Html::render },
                 'html', 'Web page (HTML)'],
    markdown => [sub { require Noctilog::Export::Markdown; \&Noctilog::Export::Markdown::render },
                 'md', 'Markdown'],
    json     => [sub { require Noctilog::Export::Json;     \&Noctilog::Export::Json::render },
                 'json', 'JSON (reads back into a diary)'],
    text     => [sub { require Noctilog::Export::Text;     \&Noctilog::Export::Text::render },
                 'txt', 'Plain text'],
);
use constant FORMAT_NAMES => qw(html markdown json text);

# format_info('html') -> { name, extension, label }, or nothing for an
# unknown name.
sub format_info {
    my ($name) = @_;
    my $f = defined $name ? $FORMATS{$name} : undef or return;
    return { name => $name, extension => $f->[1], label => $f->[2] };
}

sub intensity_name {
    my ($i) = @_;
    return Noctilog::Intensity::intensity_description($i) // 'no intensity';
}

# Collects what post_encoded would place in a text area: text runs with
# their tags, and pictures.
{
    package Noctilog::Export::Runs;
    sub new { bless { runs => [] }, shift }
    sub insert_text {
        my ($self, $text, @tags) = @_;
        return unless length $text;
        my $tags = join ' ', sort @tags;
        my $last = $self->{runs}[-1];
        if ($last && exists $last->{text} && join(' ', @{ $last->{tags} }) eq $tags) {
            $last->{text} .= $text;
        } else {
            push @{ $self->{runs} }, { text => $text, tags => [sort @tags] };
        }
    }
    sub insert_image {
        my ($self, $data) = @_;
        (my $base64 = $data // '') =~ s/\s+//g;
        push @{ $self->{runs} }, { image => $base64, mime => Noctilog::Export::picture_type($base64) };
    }
}

# The media type of a stored picture (base64 text), or undef for data
# that is no picture a browser shows. Always one value: callers put it
# straight into hash constructors.
sub picture_type {
    my ($base64) = @_;
    return undef unless $base64 =~ m{\A[A-Za-z0-9+/]+={0,2}\z};
    my $head = decode_base64(substr $base64, 0, 16);
    return 'image/jpeg' if $head =~ /\A\xFF\xD8/;
    return 'image/png'  if $head =~ /\A\x89PNG/;
    return 'image/gif'  if $head =~ /\AGIF8/;
    return 'image/bmp'  if $head =~ /\ABM/;
    return undef;
}

sub _runs {
    my ($tagged) = @_;
    my $sink = Noctilog::Export::Runs->new;
    post_encoded($tagged, $sink);
    _mark_stretches($sink->{runs}, $_) for qw(active_date quotecolor);
    return $sink->{runs};
}

# An active date or quote may be cut into several runs by other styles:
# each of its runs learns the whole text ($run->{whole}{$tag}), which is
# what the window looks up when it is clicked.
sub _mark_stretches {
    my ($runs, $tag) = @_;
    my $start;
    for my $i (0 .. @$runs) {
        my $r = $runs->[$i];
        if ($r && exists $r->{text} && grep { $_ eq $tag } @{ $r->{tags} }) { $start //= $i; next }
        next unless defined $start;
        my $whole = join '', map { $_->{text} } @$runs[$start .. $i - 1];
        $_->{whole}{$tag} = $whole for @$runs[$start .. $i - 1];
        undef $start;
    }
}

# export_entries(\%dreams) -> every entry in date order:
#   { date, intensity, intensity_name, dream_tagged, interpretation_tagged,
#     dream => [runs], interpretation => [runs] }
# where a run is { text, tags => [...], whole => { active tag => the whole
# active date or quote it is part of } } or { image => base64 without
# whitespace, mime => its media type, or undef when it is no picture }.
sub export_entries {
    my ($dreams) = @_;
    my @entries;
    for my $date (sort keys %$dreams) {
        my ($dream, $interp, $i) = @{ $dreams->{$date} };
        push @entries, {
            date => $date, intensity => $i, intensity_name => intensity_name($i),
            dream_tagged => $dream, interpretation_tagged => $interp,
            dream => _runs($dream), interpretation => _runs($interp),
        };
    }
    return \@entries;
}

# The dates whose dream text holds every index word of $quote, as the
# window's search on an active quote finds them.
sub quote_dates {
    my ($quote, $words, $dreams) = @_;
    my $found;
    for my $piece (split /\W/u, $quote // '') {
        my $w = clean_word($piece);
        next if short_word($w);
        my $set = $words->{$w} || {};
        $found = $found ? { map { $_ => 1 } grep { $set->{$_} } keys %$found } : { %$set };
        last unless %$found;
    }
    return [] unless $found;
    return [sort grep { exists $dreams->{$_} } keys %$found];
}

# The word index of a set of entries, built as the diary builds it.
sub word_index_of {
    my ($dreams) = @_;
    my %index;
    for my $date (keys %$dreams) {
        post_words_to_date($_, $date, \%index) for tagged_text_runs($dreams->{$date}[0]);
    }
    return \%index;
}

# export_bytes($format, \%dreams, \%words, colours => { dreambg, dreamfg })
# -> the exported file's bytes (UTF-8).
sub export_bytes {
    my ($format, $dreams, $words, %opt) = @_;
    my $f = $FORMATS{$format} or die "unknown export format \"$format\"\n";
    my $text = $f->[0]->()->(export_entries($dreams),
        dreams => $dreams, words => $words, colours => $opt{colours});
    return Encode::encode('UTF-8', $text);
}

# write_export_file($out, $bytes, replace => 0|1, protect => [files])
# Writes $bytes to $out through a new file (mode 0600, never through a
# link) that takes the name only once it is whole. Without replace, an
# existing $out (a link too) is left alone; with it, only a regular file
# is replaced. $out may never be one of the
# protected files (the diary's database and its companions). Dies with one
# line, having written nothing, on any failure, an interrupt included
# (only a kill that cannot be caught leaves the staging file behind).
sub write_export_file {
    my ($out, $bytes, %opt) = @_;
    for my $p (grep { defined && length } @{ $opt{protect} || [] }) {
        die "$out is the diary's own file; nothing was written\n"
            if $out eq $p || _same_file($out, $p);
    }
    if (lstat $out) {
        die "$out already exists; nothing was written\n" unless $opt{replace};
        # Only a file's bytes are replaced: a link, a pipe or a device in
        # its place is never turned into a file of the diary in the clear.
        die "$out is not a regular file; nothing was written\n" unless -f _;
    }
    my ($fh, $staging) = create_staging($out, 'new');
    $fh or die "unable to create a file next to $out: $!\n";
    # Interrupted, the part written goes: it is the diary in the clear.
    local @SIG{qw(INT TERM HUP)} = (sub { die "interrupted; nothing was written to $out\n" }) x 3;
    my $ok = eval {
        write_all($fh, $bytes) or die "unable to write $out: $!\n";
        close $fh or die "unable to write $out: $!\n";
        $opt{replace} ? replace_file($staging, $out) : _take_new_name($staging, $out);
        1;
    };
    unless ($ok) {
        my $err = $@;
        close $fh;
        unlink $staging;
        die $err;
    }
    return 1;
}

sub _same_file {
    my ($x, $y) = @_;
    my @a = stat $x or return 0;
    my @b = stat $y or return 0;
    return $a[0] == $b[0] && $a[1] == $b[1];
}

# The staging file takes a name nobody holds: a hard link fails rather than
# replace whatever appeared there meanwhile.
sub _take_new_name {
    my ($staging, $out) = @_;
    if (link $staging, $out) {
        unlink $staging;
        return 1;
    }
    die "$out already exists; nothing was written\n" if $! == EEXIST;
    die "unable to write $out: $!\n" unless $! == EPERM || $! == ENOSYS || $! == EOPNOTSUPP;
    # A file system without hard links.
    die "$out already exists; nothing was written\n" if -e $out || -l $out;
    return replace_file($staging, $out);
}

1;
