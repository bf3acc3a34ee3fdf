# The options store: first start, files missing keys, damaged files, the
# history list and the reset functions.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use MIME::Base64 qw(decode_base64);
use Noctilog::Options qw(%dream_options options_file load_options ensure_arrows save_options
    reset_all default_color_scheme add_to_file_history set_dream_bg);
use Noctilog::Dump qw(parse_dump);

my $dir = tempdir(CLEANUP => 1);
local $ENV{HOME} = $dir;
my $file = "$dir/.diarydb";

sub file_map {
    open my $fh, '<:raw', $file or return undef;
    local $/;
    return parse_dump(scalar <$fh>)->{'main::dream_options'};
}

subtest 'first start writes the defaults' => sub {
    is options_file(), $file, 'the file is $HOME/.diarydb';
    ok !load_options(), 'no file: defaults';
    is_deeply file_map(), \%dream_options, 'written as they are';
    is_deeply $dream_options{'file-history'}, [], 'empty history';
    is $dream_options{'main-font'}, '{Bitstream Vera Sans} 16';
    is scalar @{ $dream_options{dreambg} }, 10;
    is $dream_options{dreamfg}[8], 'purple';
    is scalar(keys %dream_options), 17, 'every key';
    ok load_options(), 'the written file is taken next time';
};

subtest 'the arrow images' => sub {
    my %size = ('up-arrow' => [42, 50], 'back-arrow' => [50, 42]);
    for my $name (sort keys %size) {
        my $b64 = $dream_options{$name};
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
    load_options();
    $dream_options{bgcolor} = 'red';
    delete @dream_options{qw(up-arrow back-arrow)};
    save_options();
    ok load_options(), 'taken';
    ok ensure_arrows(), 'images were missing';
    is $dream_options{bgcolor}, 'red', 'other settings untouched';
    is_deeply file_map(), \%dream_options, 'and saved';
    ok !ensure_arrows(), 'only once';
    delete $dream_options{quesbg};
    save_options();
    ok !load_options(), 'no quesbg: defaults';
    is $dream_options{bgcolor}, 'MediumTurquoise';
};

subtest 'damaged or unreadable files' => sub {
    for my $bad ("%main::dream_options = ('quesbg' => system('true'));\n", "not a dump\n", '') {
        open my $fh, '>', $file or die;
        print {$fh} $bad;
        close $fh;
        ok !load_options(), 'unparsable file: defaults';
        is_deeply file_map(), \%dream_options, 'written over it';
    }
    open my $fh, '>', $file or die;
    print {$fh} "%main::dream_options = (\r\n  'quesbg' => 'red',\r\n  'up-arrow' => 'a\r\nb'\r\n);\r\n";
    close $fh;
    ok load_options(), 'CR LF line ends are read';
    is $dream_options{'up-arrow'}, "a\nb", 'CR LF inside a value becomes LF';
    unlink $file;
    mkdir $file;
    ok !eval { load_options(); 1 }, 'a directory in its place: defaults, whose write fails';
    is $@, "unable to save the options in $file: Is a directory\n", 'and says so';
    ok !eval { save_options(); 1 }, 'cannot write: reported';
    is $@, "unable to save the options in $file: Is a directory\n", 'with the reason';
    is $dream_options{quesbg}, 'FloralWhite', 'settings stay in memory';
    is_deeply [glob "$file.new*"], [], 'no staging file left';
    rmdir $file;
};

subtest 'history and resets' => sub {
    load_options();
    add_to_file_history("/d/$_") for 1 .. 4;
    ok !add_to_file_history('/d/2'), 'a listed name changes nothing';
    add_to_file_history('/d/5');
    is_deeply file_map()->{'file-history'}, [map { "/d/$_" } 2 .. 5], 'fifth name drops the oldest';
    set_dream_bg('pink', 7);
    is_deeply [@{ $dream_options{dreambg} }[6, 7, 8]], ['yellow', 'pink', 'black'], 'one intensity gets the colour';
    $dream_options{fgcolor} = 'green';
    $dream_options{'main-font'} = 'Times 9';
    my $posted = 0;
    default_color_scheme(sub { $posted++ });
    is $dream_options{dreambg}[7], 'dark magenta', 'colours back to defaults';
    is $dream_options{fgcolor}, 'White';
    is $dream_options{'main-font'}, 'Times 9', 'fonts untouched';
    is_deeply file_map(), \%dream_options, 'saved';
    reset_all(sub { $posted++ });
    is $dream_options{'main-font'}, '{Bitstream Vera Sans} 16', 'reset all: fonts too';
    is_deeply $dream_options{'file-history'}, [], 'and the history';
    is $posted, 2, 'colours posted each time';
};

done_testing;
