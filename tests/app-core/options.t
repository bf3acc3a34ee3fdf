# The options store: first start, files missing keys, damaged files, the
# history list and the reset functions.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use MIME::Base64 qw(decode_base64);
use Noctilog::Options qw(options_file options_read_file);
use Noctilog::Dump qw(parse_dump);

my $dir = tempdir(CLEANUP => 1);
local $ENV{HOME} = $dir;
my $file = "$dir/.diarydb";
my $o = Noctilog::Options->new;

sub file_map {
    open my $fh, '<:raw', $file or return undef;
    local $/;
    return parse_dump(scalar <$fh>)->{'main::dream_options'};
}

subtest 'first start writes the defaults' => sub {
    is options_file(), $file, 'the file is $HOME/.diarydb';
    ok !-e $file && scalar(keys %$o), 'a new object holds the defaults and writes nothing';
    my %fresh = %$o;
    ok !$o->load(), 'no file: defaults';
    is_deeply file_map(), { %$o }, 'written as they are';
    is_deeply \%fresh, { %$o }, 'the same defaults';
    is_deeply $o->{'file-history'}, [], 'empty history';
    is $o->{'main-font'}, '{DejaVu Sans} 13';
    is $o->{palette}, 'light';
    is scalar @{ $o->{dreambg} }, 10;
    is $o->{dreamfg}[8], 'purple';
    is scalar(keys %$o), 20, 'every key';
    ok $o->load(), 'the written file is taken next time';
};

subtest 'the arrow images' => sub {
    my %size = ('up-arrow' => [42, 50], 'back-arrow' => [50, 42]);
    for my $name (sort keys %size) {
        my $b64 = $o->{$name};
        ok !grep({ length > 72 } split /\n/, $b64), "$name: lines of 72 characters";
        my $png = decode_base64($b64);
        my ($w, $h, $depth, $type) = unpack 'x16 N N C C', $png;
        is_deeply [$w, $h, $depth, $type], [@{ $size{$name} }, 8, 6], "$name: RGBA PNG of the right size";
        open my $fh, '<:raw', "$FindBin::Bin/../../app/share/$name.png" or die $!;
        local $/;
        is $png, scalar <$fh>, "$name: the picture in app/share";
    }
};

subtest 'a file without the images or without quesbg' => sub {
    $o->load();
    $o->{bgcolor} = 'red';
    delete @$o{qw(up-arrow back-arrow)};
    $o->save();
    ok $o->load(), 'taken';
    ok $o->ensure_arrows(), 'images were missing';
    is $o->{bgcolor}, 'red', 'other settings untouched';
    is_deeply file_map(), { %$o }, 'and saved';
    ok !$o->ensure_arrows(), 'only once';
    delete $o->{quesbg};
    $o->save();
    ok !$o->load(), 'no quesbg: defaults';
    is $o->{bgcolor}, '#f2f2f0';
};

subtest 'damaged or unreadable files' => sub {
    for my $bad ("%main::dream_options = ('quesbg' => system('true'));\n", "not a dump\n", '') {
        open my $fh, '>', $file or die;
        print {$fh} $bad;
        close $fh;
        ok !$o->load(), 'unparsable file: defaults';
        is_deeply file_map(), { %$o }, 'written over it';
    }
    open my $fh, '>', $file or die;
    print {$fh} "%main::dream_options = (\r\n  'quesbg' => 'red',\r\n  'up-arrow' => 'a\r\nb'\r\n);\r\n";
    close $fh;
    ok $o->load(), 'CR LF line ends are read';
    is $o->{'up-arrow'}, "a\nb", 'CR LF inside a value becomes LF';
    unlink $file;
    mkdir $file;
    ok !eval { $o->load(); 1 }, 'a directory in its place: defaults, whose write fails';
    is $@, "unable to save the options in $file: Is a directory\n", 'and says so';
    ok !eval { $o->save(); 1 }, 'cannot write: reported';
    is $@, "unable to save the options in $file: Is a directory\n", 'with the reason';
    is $o->{quesbg}, '#ffffff', 'settings stay in memory';
    is_deeply [glob "$file.new*"], [], 'no staging file left';
    rmdir $file;
};

subtest 'the look: settings of the first versions, palettes and fonts' => sub {
    my %old = (bgcolor => 'MediumTurquoise', fgcolor => 'White', interpbg => 'FloralWhite',
        interpfg => 'black', quesbg => 'FloralWhite', quesfg => 'black', 'main-font' => '{Bitstream Vera Sans} 16');
    # [what the file holds, what is read back]
    my @cases = (
        ['the first defaults', {%old}, {palette => 'light', bgcolor => '#f2f2f0', quesbg => '#ffffff',
            'main-font' => '{DejaVu Sans} 13', 'ui-font' => '{DejaVu Sans} 10', accent => '#3466c8'}],
        ['colours chosen by hand', {%old, bgcolor => 'orange'}, {palette => 'custom', bgcolor => 'orange',
            quesbg => 'FloralWhite', 'main-font' => '{DejaVu Sans} 13'}],
        ['a font set by hand', {%old, 'main-font' => 'Times 18'}, {palette => 'light', 'main-font' => 'Times 18',
            'ui-font' => '{Times} 15'}],
        ['a palette chosen', {%old, palette => 'sepia', bgcolor => 'tan', 'main-font' => '{DejaVu Sans} 14'},
            {palette => 'sepia', bgcolor => 'tan', 'main-font' => '{DejaVu Sans} 14'}],
    );
    for my $case (@cases) {
        my ($what, $file_holds, $read) = @$case;
        %$o = %$file_holds;
        $o->save();
        ok $o->load(), "$what: taken";
        is_deeply {map { ($_ => $o->{$_}) } keys %$read}, $read, "$what: read as today's look";
    }
    $o->choose_palette('dark');
    is_deeply [@$o{qw(palette bgcolor quesbg)}], ['dark', '#26272b', '#1c1d20'], 'a palette sets its colours';
    ok !eval { $o->choose_palette('neon'); 1 }, 'an unknown palette';
    is $o->{palette}, 'dark', 'changes nothing';
    $o->set_font('Noto Sans', 15);
    is_deeply [@$o{qw(main-font ital-font date-font ui-font)}],
        ['{Noto Sans} 15', '{Noto Sans} 15 italic', '{Noto Sans} 17', '{Noto Sans} 12'], 'one family and size give the type scale';
    for my $bad (['DejaVu Sans', 7], ['DejaVu Sans', 'x'], ['a}b', 12], ['', 12]) {
        ok !eval { $o->set_font(@$bad); 1 }, "set_font(@$bad) is refused";
    }
    is $o->{'main-font'}, '{Noto Sans} 15', 'and changes nothing';
};

subtest 'history and resets' => sub {
    $o->load();
    $o->add_to_file_history("/d/$_") for 1 .. 4;
    ok !$o->add_to_file_history('/d/4'), 'the last name again changes nothing';
    ok $o->add_to_file_history('/d/2'), 'an earlier name is used again';
    is_deeply file_map()->{'file-history'}, [map { "/d/$_" } 1, 3, 4, 2], 'and becomes the last';
    $o->add_to_file_history('/d/5');
    is_deeply file_map()->{'file-history'}, [map { "/d/$_" } 3, 4, 2, 5], 'fifth name drops the oldest';
    $o->set_dream_bg('pink', 7);
    is_deeply [@{ $o->{dreambg} }[6, 7, 8]], ['yellow', 'pink', 'black'], 'one intensity gets the colour';
    $o->{fgcolor} = 'green';
    $o->{'main-font'} = 'Times 9';
    my $posted = 0;
    $o->default_color_scheme(sub { $posted++ });
    is $o->{dreambg}[7], 'dark magenta', 'colours back to defaults';
    is $o->{fgcolor}, '#1f2023';
    is $o->{'main-font'}, 'Times 9', 'fonts untouched';
    is_deeply file_map(), { %$o }, 'saved';
    $o->reset_all(sub { $posted++ });
    is $o->{'main-font'}, '{DejaVu Sans} 13', 'reset all: fonts too';
    is_deeply $o->{'file-history'}, [], 'and the history';
    is $posted, 2, 'colours posted each time';
};

subtest 'every write that fails is reported and keeps the change in memory' => sub {
    # Two ways for the file to be unwritable: a directory in its place, and
    # a directory for it that does not exist.
    my @blocks = (
        [$file, sub { unlink $file; mkdir $file }, sub { rmdir $file }, 'Is a directory'],
        ["$dir/gone/.diarydb", sub {}, sub {}, 'No such file or directory'],
    );
    my @writers = (
        ['save', sub { $o->{bgcolor} = 'red'; $o->save($_[0]) },
         sub { $o->{bgcolor} eq 'red' }],
        ['reset_all', sub { $o->{'main-font'} = 'Times 9'; local $ENV{HOME} = $_[1]; $o->reset_all($_[2]) },
         sub { $o->{'main-font'} eq '{DejaVu Sans} 13' }],
        ['default_color_scheme', sub { $o->{fgcolor} = 'green'; local $ENV{HOME} = $_[1]; $o->default_color_scheme($_[2]) },
         sub { $o->{fgcolor} eq '#1f2023' }],
        ['add_to_file_history', sub { $o->add_to_file_history('/d/new', $_[0]) },
         sub { grep { $_ eq '/d/new' } @{ $o->{'file-history'} } }],
        ['ensure_arrows', sub { delete $o->{'up-arrow'}; $o->ensure_arrows($_[0]) },
         sub { defined $o->{'up-arrow'} }],
        ['load', sub { $o->load($_[0]) }, sub { $o->{quesbg} eq '#ffffff' }],
    );
    for my $b (@blocks) {
        my ($target, $block, $unblock, $reason) = @$b;
        (my $home = $target) =~ s{/\.diarydb\z}{};
        for my $w (@writers) {
            my ($name, $write, $kept) = @$w;
            $o->load($file);
            $o->{quesbg} = 'FloralWhite';
            $block->();
            my $posted = 0;
            ok !eval { $write->($target, $home, sub { $posted++ }); 1 }, "$name, $reason: fails";
            is $@, "unable to save the options in $target: $reason\n", "$name, $reason: one line with the reason";
            ok $kept->(), "$name, $reason: the change is kept in memory";
            is $posted, 1, "$name, $reason: the colours are still applied" if $name =~ /reset_all|color_scheme/;
            $unblock->();
        }
        is_deeply [glob "$target.new*"], [], "$reason: no staging file left";
    }
};

subtest 'file names are kept as the bytes the system knows them by' => sub {
    # A name as bytes (UTF-8 of "Träume", Latin-1 of "café") and as a
    # string of characters, as Tk gives it.
    my $typed = "$dir/m\x{f6}we.db";
    utf8::upgrade($typed);
    my @names = ("$dir/Tr\xc3\xa4ume.db", "$dir/caf\xe9.db", "$dir/\x{263a} \x{1F600} dreams.db", $typed);
    $o->load();
    for my $name (@names) {
        open my $fh, '>', $name or die "$name: $!";
        close $fh;
    }
    $o->add_to_file_history($_) for @names;
    $o->load();
    my @history = @{ $o->{'file-history'} };
    is scalar @history, 4, 'all four names read back';
    for my $i (0 .. $#names) {
        my $bytes = $names[$i];
        utf8::encode($bytes) if utf8::is_utf8($bytes);
        ok !utf8::is_utf8($history[$i]), "name $i comes back as bytes";
        is $history[$i], $bytes, "name $i: the same bytes";
        ok -e $history[$i], "name $i: names the file that was saved";
    }
    # An options file written before names were kept as bytes holds them
    # as characters; they name the file by their UTF-8 form.
    open my $fh, '>:raw', $file or die;
    print {$fh} qq{%main::dream_options = (\n  'quesbg' => 'white',\n  'file-history' => [\n    "$dir/m\\x{f6}we.db"\n  ]\n);\n};
    close $fh;
    $o->load();
    is $o->{'file-history'}[0], "$dir/m\xc3\xb6we.db", 'an older file: the UTF-8 bytes';
    ok -e $o->{'file-history'}[0], 'which name the file';
    ok !$o->add_to_file_history($typed), 'the same name given as characters is already listed';
};

# Where Windows keeps them, decided by name alone (here a Windows path is
# one file name with backslashes in it).
subtest 'on Windows: written under APPDATA, an old file in the current directory read until then' => sub {
    local $^O = 'MSWin32';
    local $ENV{APPDATA} = "$dir/appdata";
    my $cwd = tempdir(CLEANUP => 1);
    chdir $cwd or die;
    my $written = "$dir/appdata\\Noctilog\\dream-options.txt";
    is options_file(), $written, 'written under %APPDATA%';
    is options_read_file(), $written, 'none anywhere: read where written';
    open my $old, '>', 'dream-options.txt' or die;
    close $old;
    is options_read_file(), '.\\dream-options.txt', 'an old one in the current directory is read';
    open my $new, '>', $written or die;
    close $new;
    is options_read_file(), $written, 'once written under %APPDATA%, that one';
    chdir '/';
};

subtest 'an options file that is a link stays one' => sub {
    mkdir "$dir/dotfiles";
    rename $file, "$dir/dotfiles/diarydb" or die;
    symlink 'dotfiles/diarydb', $file or die;
    $o->{'main-font'} = '{Kept} 12';
    ok $o->save(), 'saved';
    is readlink($file), 'dotfiles/diarydb', 'the link is kept';
    is file_map()->{'main-font'}, '{Kept} 12', 'the file it points at holds the options';
    is_deeply [grep { !/^(?:diarydb)\z/ } map { s{.*/}{}r } glob "$dir/dotfiles/*"], [], 'nothing else beside it';
    unlink $file;
    rename "$dir/dotfiles/diarydb", $file or die;
};

done_testing;
