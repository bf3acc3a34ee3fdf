# Programs that Debian installs, packed with kyxc and no options at all, run
# with the system's Perl hidden on typical invocations: the same output and
# the same status as the system copy run by perl. Each program is packed
# once; its rows share the packed file.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;
use Encode ();
use IO::Socket::INET;

my $dir = scratch();
mkdir "$dir/bin";

# Inputs shared by the rows; each side runs in a copy of them.
my %input = (
    'page.html'  => "<html><head><title>Dream log</title></head><body><p>I was flying</p></body></html>\n",
    'notes.txt'  => "plain text\n" x 20,
    'ja.txt'     => Encode::encode('UTF-8', "\x{590f}\x{306e}\x{5922}\x{3001}\x{6d77}\x{3078}\n"),
    'zh.txt'     => Encode::encode('UTF-8', "\x{6211}\x{5922}\x{898b}\x{81ea}\x{5df1}\n"),
    'ru.txt'     => Encode::encode('UTF-8', "\x{0441}\x{043e}\x{043d}\n"),
    'data.json'  => qq({"b":[1,2,{"c":null}],"a":"x\\u00e9"}\n),
    'doc.pod'    => "=head1 NAME\n\ndream - B<bold> and I<italic>\n\n=head2 Items\n\n=over 4\n\n=item one\n\nFirst.\n\n=back\n\n=cut\n",
    'bad.pod'    => "=head1 NAME\n\n=over\n\n=item x\n\nL<>\n",
    'warn.txt'   => "Useless use of a constant (\"x\") in void context at -e line 1.\n",
    't/pass.t'   => "1..2\nok 1 - flies\nok 2 - lands\n",
    't/fail.t'   => "1..2\nok 1\nnot ok 2 - falls\n",
    'legacy.pl'  => "package Old;\nrequire 'x.pl';\nsub f { \$Old'v }\n1;\n",
    'enc.txt'    => "ascii only\n",
    'sample.zip' => sample_zip(),
);

my $server;
END { if ($server) { local $?; kill 'TERM', $server; waitpid $server, 0 } }
my $url = start_http_server($dir);

# Rows that need the start path to run a packed script as perl runs a
# program, with no caller at its top level (splain decides by it whether it
# runs as a program or was loaded as "use diagnostics"), and with its INIT
# blocks run before its main code.
my $display = start_xvfb();
my $ptked_port = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 5)
    or die "cannot listen: $!";

# [program, [[args], { stdin => file, status => of the system copy (0),
#                      env => {...}, timeout => seconds, todo => reason }], ...]
my @programs = (
    ['lwp-request', [["$url/page.html"]], [['-m', 'HEAD', "$url/notes.txt"]], [["$url/missing"], { status => 1 }]],
    ['GET',          [["$url/page.html"]], [['-t', '20', "$url/notes.txt"]]],
    ['HEAD',         [["$url/page.html"]]],
    ['lwp-download', [["$url/notes.txt", 'got.txt']]],
    ['lwp-dump',     [["$url/page.html"]]],
    ['lwp-mirror',   [["$url/notes.txt", 'mirror.txt']]],
    ['prove',        [['-e', 'cat', 't/pass.t']], [['-e', 'cat', 't/pass.t', 't/fail.t'], { status => 1 }]],
    ['piconv',       map({ [['-f', 'utf8', '-t', $_->[0], $_->[1]]] }
                         ['cp932', 'ja.txt'], ['euc-jp', 'ja.txt'], ['big5', 'zh.txt'],
                         ['koi8-r', 'ru.txt'], ['iso-2022-jp', 'ja.txt'], ['gb2312', 'zh.txt'])],
    ['json_pp',      [['-t', 'dumper'], { stdin => 'data.json' }], [['-json_opt', 'canonical,pretty'], { stdin => 'data.json' }]],
    ['pod2text',     [['-o', 'doc.pod']], [['doc.pod']]],
    ['pod2man',      [['--date', '2026-01-01', 'doc.pod']]],
    ['pod2usage',    [['doc.pod'], { status => 2 }]],
    ['podchecker',   [['doc.pod']], [['bad.pod'], { status => 1 }]],
    ['corelist',     [['--utils', '5.036000']], [['Data::Dumper']], [['-a', 'Carp']]],
    ['splain',       [[], { stdin => 'warn.txt' }]],
    ['shasum',       [['-a', '256', 'notes.txt']], [['-a', '512', 'ja.txt']]],
    ['sha3sum',      [['-a', '256', 'notes.txt']]],
    ['crc32',        [['notes.txt']]],
    ['encguess',     [['ja.txt', 'enc.txt']]],
    ['pl2pm',        [['legacy.pl']]],
    ['ptar',         [['-c', '-f', 'out.tar', 'notes.txt']]],
    ['ptargrep',     [['--list', 'x', '/dev/null']]],
    ['zipdetails',   [['sample.zip']]],
    ['h2xs',         [['-h'], { status => 255 }]],
    # ptked hands its files to a running editor that listens on PTKEDPORT,
    # in an INIT block, and exits before its main code opens a window (on a
    # display that is there, so a late INIT block shows as a hang).
    ['ptked',        [['notes.txt'], { timeout => 20,
                                       env => { PTKEDPORT => $ptked_port->sockport, DISPLAY => $display } }]],
    ['pod2html', [['--infile', 'doc.pod', '--quiet', '--noindex', '--cachedir', '.']]],
);

my %packing = pack_two_at_a_time(grep { -f "/usr/bin/$_" } map { $_->[0] } @programs);
for my $program (@programs) {
    my ($name, @rows) = @$program;
    my $path = "/usr/bin/$name";
    SKIP: {
        skip "$path is not installed", 2 * @rows unless -f $path;
        my $packed = "$dir/bin/$name";
        if ($packing{$name}{status}) {
            fail("$name packs with no options") or diag "$packing{$name}{out}$packing{$name}{err}";
            next;
        }
        for my $row (@rows) {
            my ($args, $opt) = @$row;
            my ($stdin, $status) = @{ $opt || {} }{qw(stdin status)};
            my %side;
            for my $side (['system', ['perl', $path]], ['packed', [$NO_PERL, $packed]]) {
                my ($which, $cmd) = @$side;
                my $cwd = fresh_inputs("$dir/$which-$name", \%input);
                my $r = run([@$cmd, @$args], cwd => $cwd, stdin => defined $stdin ? "$cwd/$stdin" : undef,
                            env => { TMPDIR => $dir, HOME => $cwd, LC_ALL => 'C.UTF-8', COLUMNS => 80,
                                     %{ $opt->{env} || {} } },
                            timeout => $opt->{timeout} || 120);
                $r->{$_} = normalize($r->{$_}, $path, $packed) for qw(out err);
                $side{$which} = $r;
            }
            is($side{system}{status}, $status // 0, "$name @$args: the system copy exits " . ($status // 0))
                or diag $side{system}{err};
            local $TODO = $opt->{todo};
            is_deeply([@{ $side{packed} }{qw(status out)}], [@{ $side{system} }{qw(status out)}],
                      "$name @$args: same status ($side{system}{status}) and output")
                or diag "system: $side{system}{err}\npacked: $side{packed}{err}";
        }
    }
}

# perl-tk's widget: the demonstration browser finds its demos with
# Tk->findINC and leaves on Ctrl-Q (with a status made of the widget that
# got the key, so only output and errors are compared).
SKIP: {
    skip '/usr/bin/widget is not installed', 2 unless -f '/usr/bin/widget';
    my $packed = pack_script('/usr/bin/widget', "$dir/bin/widget");
    my %side;
    for my $side (['system', ['perl', '/usr/bin/widget']], ['packed', [$NO_PERL, $packed]]) {
        my ($which, $cmd) = @$side;
        my $job = start($cmd, env => { DISPLAY => $display, TMPDIR => $dir, HOME => $dir });
        my $found = run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', '^Perl/Tk Widget Demonstration$'],
                        env => { DISPLAY => $display }, timeout => 60);
        my ($id) = $found->{out} =~ /(\d+)/;
        run(['xdotool', 'mousemove', '--window', $id, 100, 100, 'key', 'ctrl+q'], env => { DISPLAY => $display })
            if $id;
        $side{$which} = finish($job, 60);
        $side{$which}{window} = $id ? 1 : 0;
        s/\Q$packed\E|\/usr\/bin\/widget/PROGRAM/g for $side{$which}{err};
    }
    is_deeply([@{ $side{packed} }{qw(window out err)}], [1, '', $side{system}{err}],
              'widget: the demonstration window appears, with the same output and errors')
        or diag $side{packed}{err};
    ok(!$side{packed}{timed_out} && !$side{system}{timed_out}, 'widget: Ctrl-Q ends both copies');
}

# perl-tk's ptksh: commands typed into its console; "d" dumps its
# arguments with Data::Dumper, which ptksh loads only then (to the real
# standard output once it is untied from the console), and "exit" saves the
# history the same way.
SKIP: {
    skip '/usr/bin/ptksh is not installed', 1 unless -f '/usr/bin/ptksh';
    my $packed = pack_script('/usr/bin/ptksh', "$dir/bin/ptksh");
    my %side;
    for my $side (['system', ['perl', '/usr/bin/ptksh']], ['packed', [$NO_PERL, $packed]]) {
        my ($which, $cmd) = @$side;
        my $home = fresh_inputs("$dir/ptksh-$which", {});
        my $job = start($cmd, cwd => $home, env => { DISPLAY => $display, TMPDIR => $dir, HOME => $home });
        my $found = run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', '^ptksh$'],
                        env => { DISPLAY => $display }, timeout => 60);
        my ($id) = $found->{out} =~ /(\d+)/;
        if ($id) {
            run(['xdotool', 'windowfocus', '--sync', $id], env => { DISPLAY => $display });
            for my $line ('untie *STDOUT', 'd [1,2]', 'exit') {
                run(['xdotool', 'type', '--delay', '20', $line], env => { DISPLAY => $display });
                run(['xdotool', 'key', 'Return'], env => { DISPLAY => $display });
            }
        }
        my $r = finish($job, 60);
        my $history = -f "$home/.ptksh_history" ? slurp("$home/.ptksh_history") : undef;
        $side{$which} = [$r->{status}, $r->{out}, $history];
        diag "ptksh, $which copy: $r->{err}" if $r->{err};
    }
    is_deeply($side{packed}, $side{system}, 'ptksh "d [1,2]": same dump, status and saved history');
}

done_testing;

# Output that differs by run, not by program: dates, times, timings, paths.
sub normalize {
    my ($text, $path, $packed) = @_;
    $text =~ s/\Q$path\E|\Q$packed\E/PROGRAM/g;
    $text =~ s{\Q$dir\E/(?:system|packed)-}{DIR/}g;
    $text =~ s/^((?:Client-)?Date|Last-Modified|Client-Response-Num|Expires): .*$/$1: X/mg;
    $text =~ s/\b\d+(?:\.\d+)? (?:wallclock )?secs?\b.*$/TIME/mg;
    $text =~ s/ received in .*$/ received/mg;     # lwp-download, after a second or more
    return $text;
}

# Packs the programs with two packers running at once; name => result.
sub pack_two_at_a_time {
    my (@names) = @_;
    my (@running, %result);
    while (@names || @running) {
        while (@names && @running < 2) {
            my $name = shift @names;
            push @running, [$name, start([$KYXC, '-q', '-o', "$dir/bin/$name", "/usr/bin/$name"])];
        }
        my ($name, $job) = @{ shift @running };
        $result{$name} = finish($job, 300);
    }
    return %result;
}

sub sample_zip {
    require Archive::Zip;
    my $zip = Archive::Zip->new;
    my $member = $zip->addString('a dream of flying ' x 20, 'dreams/a.txt');
    $member->desiredCompressionMethod(8);
    $member->setLastModFileDateTimeFromUnix(1_600_000_000);
    open my $fh, '>', \my $bytes or die;
    $zip->writeToFileHandle($fh, 0) == 0 or die 'cannot build the sample zip';
    close $fh;
    return $bytes;
}

sub fresh_inputs {
    my ($cwd, $files) = @_;
    mkdir $cwd;
    mkdir "$cwd/t";
    spew("$cwd/$_", $files->{$_}) for keys %$files;
    return $cwd;
}

# A local web server (HTTP::Daemon under the system perl) serving DIR's
# inputs; ends with the test.
sub start_http_server {
    my ($root) = @_;
    require HTTP::Daemon;
    require HTTP::Date;
    my $daemon = HTTP::Daemon->new(LocalAddr => '127.0.0.1', LocalPort => 0, ReuseAddr => 1)
        or die "cannot start a web server: $!";
    my $port = $daemon->sockport;
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        while (my $c = $daemon->accept) {
            while (my $req = $c->get_request) {
                my ($file) = $req->uri->path =~ m{\A/([\w.]+)\z};
                my $text = defined $file ? $input{$file} : undef;
                if (!defined $text) { $c->send_error(404); next }
                my $type = $file =~ /\.html\z/ ? 'text/html' : 'text/plain';
                my $res = HTTP::Response->new(200, 'OK', ['Content-Type' => $type], $req->method eq 'HEAD' ? '' : $text);
                $res->header('Content-Length' => length $text);
                $res->header('Last-Modified' => HTTP::Date::time2str(1_700_000_000));
                $c->send_response($res);
            }
            $c->close;
        }
        exit 0;
    }
    close $daemon;
    $server = $pid;
    return "http://127.0.0.1:$port";
}
