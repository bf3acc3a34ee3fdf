package Noctilog::Options;
# The user's settings: colours, fonts, the back button's images and the
# history of database files. An object of this class is the map of them
# (setting name -> value, read as $options->{bgcolor}; the window's parts
# and Noctilog::Look take it as the map it is), with the methods that load,
# change and save it. The options file (options_file: $HOME/.diarydb; on
# Windows %APPDATA%\Noctilog\dream-options.txt) holds the map as one dump
# assignment to main::dream_options. The application owns one
# ($app->options).
use strict;
use warnings;
use Noctilog::Arrows ();
use Noctilog::Look qw(palette_colours fonts_for upgrade_look DEFAULT_PALETTE DEFAULT_FAMILY DEFAULT_SIZE);
use Noctilog::Intensity ();
use Noctilog::Dump qw(dump_assignment parse_dump);
use Noctilog::SafeFile qw(create_staging write_all sync_dir real_path);
use File::Basename qw(dirname);
use Exporter 'import';

our @EXPORT_OK = qw(options_file options_read_file intensity_colours FONT_KEYS COLOR_KEYS);

use constant FONT_KEYS  => qw(main-font ital-font quote-font active-date-font date-font ui-font symbol-font);
use constant COLOR_KEYS => qw(palette bgcolor fgcolor dreambg dreamfg interpbg interpfg quesbg quesfg accent);

my %DEFAULT_FONTS = (
    %{ fonts_for(DEFAULT_FAMILY, DEFAULT_SIZE) },
    'symbol-font' => '{standard symbols l} -16',
);

# The intensities' colours (calendar days, the chip and stripe, the
# export) and the default palette.
my %DEFAULT_COLORS = (
    %{ palette_colours(DEFAULT_PALETTE) },
    dreambg  => ['gray', 'DarkOrchid2', 'DarkSeaGreen1', 'floral white', 'LightCyan1',
                 'AliceBlue', 'yellow', 'dark magenta', 'black', 'white'],
    dreamfg  => ['gray', 'yellow1', 'turquoise4', 'medium aquamarine', 'deep sky blue',
                 'navy', 'blue', 'orange', 'purple', 'red'],
);

sub _windows { $^O =~ /Win/ }

# Where the options are written. On Windows not in the current directory,
# where a dream-options.txt has been kept before: that is wherever the
# program was started, often a folder the user cannot write.
sub options_file {
    return ($ENV{HOME} // '') . '/.diarydb' unless _windows();
    my $base = $ENV{APPDATA} // $ENV{USERPROFILE} // '.';
    return "$base\\Noctilog\\dream-options.txt";
}

# Where they are read from: the file they are written to; on Windows, until
# that exists, a dream-options.txt in the current directory.
sub options_read_file {
    my $file = options_file();
    return $file if !_windows() || -e $file || !-e 'dream-options.txt';
    return '.\\dream-options.txt';
}

# The defaults, in memory; the file is read by load.
sub new {
    my ($class) = @_;
    my $options = bless {}, $class;
    $options->reset_options_ram;
    return $options;
}

sub reset_fonts_ram  { my ($o) = @_; $o->{$_} = $DEFAULT_FONTS{$_} for FONT_KEYS; return }
sub reset_arrows_ram { my ($o) = @_; $o->{$_} = $Noctilog::Arrows::BASE64{$_} for qw(up-arrow back-arrow); return }

sub reset_colors_ram {
    my ($o) = @_;
    for my $k (COLOR_KEYS) {
        my $v = $DEFAULT_COLORS{$k};
        $o->{$k} = ref $v ? [@$v] : $v;
    }
    return;
}

sub reset_options_ram {
    my ($o) = @_;
    $o->{'file-history'} = [];
    $o->reset_fonts_ram;
    $o->reset_colors_ram;
    $o->reset_arrows_ram;
    return;
}

# A file name as the system knows it: the bytes it was opened with. Perl
# hands a string that holds characters (as names from Tk do) to the system
# as their UTF-8 form, so that is the form kept; names that are bytes
# already stay as they are.
sub _name_bytes {
    my ($name) = @_;
    utf8::encode($name) if utf8::is_utf8($name);
    return $name;
}

# Every method here that writes the options file keeps its change in
# memory and, when the file cannot be written, dies with
# "unable to save the options in FILE: REASON\n".

# Start-up: read the file; a missing, unreadable or unparsable file, or one
# without quesbg, gives the defaults, which are written at once.
# Returns true when the file's settings were taken.
sub load {
    my ($o, $file) = @_;
    my $read = $file // options_read_file();
    $file //= options_file();
    %$o = ();
    my $taken = 0;
    if (open my $fh, '<:raw', $read) {
        local $/;
        my $text = <$fh>;
        close $fh;
        my $tables = eval { parse_dump($text // '', crlf => 1) };
        my $map = $tables && $tables->{'main::dream_options'};
        %$o = %$map if $map;
    }
    if (defined $o->{quesbg} && !ref $o->{quesbg}) {
        $taken = 1;
        my $history = $o->{'file-history'};
        $o->{'file-history'} = ref $history eq 'ARRAY'
            ? [map { _name_bytes($_) } grep { defined && !ref } @$history] : [];
        # Kept in memory; written with the next change of the options.
        upgrade_look($o);
    } else {
        $o->reset_options_ram;
        $o->save($file);
    }
    return $taken;
}

# Later in start-up: a file written before the arrow images existed gets them.
sub ensure_arrows {
    my ($o, $file) = @_;
    return 0 if exists $o->{'up-arrow'};
    $o->reset_arrows_ram;
    $o->save($file);
    return 1;
}

# Writes the whole map to a new file next to it and renames that over it,
# so the file always holds a whole set of options; one that cannot be
# written is left as it was. Returns true.
sub save {
    my ($o, $file) = @_;
    $file //= options_file();
    # An options file that is a link (to a folder of dotfiles) stays one.
    my $target = eval { real_path($file) } // die "unable to save the options in $file: $@";
    $file = $target;
    my $text = dump_assignment('main::dream_options', { %$o });
    $text =~ s/\n/\r\n/g if _windows();
    # %APPDATA% is there; its folder of ours is made on the first save.
    mkdir dirname($file) if _windows();
    my ($fh, $tmp) = create_staging($file, 'new');
    unless ($fh && write_all($fh, $text) && close($fh) && rename($tmp, $file)) {
        my $err = "$!";
        unlink $tmp if $fh;
        die "unable to save the options in $file: $err\n";
    }
    sync_dir(dirname($file));
    return 1;
}

# Runs the window's $post_colors after a change, also when saving it
# failed; the failure is passed on after.
sub _save_and_post {
    my ($o, $post_colors) = @_;
    my $saved = eval { $o->save; 1 };
    my $err = $@;
    $post_colors->() if $post_colors;
    die $err unless $saved;
    return;
}

# Config menu "Reset all options" and "Default color scheme"; the window
# passes its post_colors to re-apply the colours.
sub reset_all {
    my ($o, $post_colors) = @_;
    $o->reset_options_ram;
    $o->_save_and_post($post_colors);
    return;
}

sub default_color_scheme {
    my ($o, $post_colors) = @_;
    $o->reset_colors_ram;
    $o->_save_and_post($post_colors);
    return;
}

# Config > Appearance: one of the palettes (its colours replace the
# window's; the intensities keep theirs), and the family and body size of
# the fonts. In memory: the dialog saves on OK.
sub choose_palette {
    my ($o, $name) = @_;
    my $colours = palette_colours($name) or die "no palette named $name\n";
    @$o{ keys %$colours } = values %$colours;
    return;
}

sub set_font {
    my ($o, $family, $size) = @_;
    die "a font size is a whole number from 8 to 32\n" unless $size =~ /\A[0-9]+\z/ && $size >= 8 && $size <= 32;
    die "a font family is a name without braces\n" unless $family =~ /\A[^{}\\]+\z/ && $family =~ /\S/;
    my $fonts = fonts_for($family, $size);
    @$o{ keys %$fonts } = values %$fonts;
    return;
}

# A diary saved or opened: it becomes the last of the history (the one
# offered at the next start), which keeps the last four; the options are
# saved when that changed anything. Names are kept as the bytes the system
# knows the file by.
sub add_to_file_history {
    my ($o, $name, $file) = @_;
    $name = _name_bytes($name);
    my $h = $o->{'file-history'} ||= [];
    return 0 if @$h && $h->[-1] eq $name;
    @$h = grep { $_ ne $name } @$h;
    push @$h, $name;
    shift @$h while @$h > 4;
    $o->save($file);
    return 1;
}

# The intensity colours (dreambg, dreamfg: ten each) of the options file,
# or the defaults when it has none; reads only, for programs other than
# the window (which has the options loaded).
sub intensity_colours {
    my ($file) = @_;
    $file //= options_read_file();
    my $map;
    if (open my $fh, '<:raw', $file) {
        local $/;
        my $text = <$fh>;
        my $tables = eval { parse_dump($text // '', crlf => 1) };
        $map = $tables && $tables->{'main::dream_options'};
    }
    my %colours;
    for my $k (qw(dreambg dreamfg)) {
        my $list = $map && $map->{$k};
        my $usable = ref $list eq 'ARRAY' && @$list == 10 && !grep { !defined || ref } @$list;
        $colours{$k} = $usable ? [@$list] : [@{ $DEFAULT_COLORS{$k} }];
    }
    return \%colours;
}

# The colour chooser gives one colour for dreambg or dreamfg ($key), which
# hold one per intensity: it becomes the colour of the intensity shown (5,
# Average, when none is), so the list stays ten colours long.
sub set_intensity_colour {
    my ($o, $key, $color, $intensity) = @_;
    $intensity = Noctilog::Intensity::intensity_or_default($intensity);
    my @list = @{ $o->{$key} || $DEFAULT_COLORS{$key} };
    $list[$intensity] = $color;
    $o->{$key} = \@list;
    return;
}

sub set_dream_bg { my ($o, @rest) = @_; $o->set_intensity_colour('dreambg', @rest) }

1;
