#!/usr/bin/perl
# Archives named by URL, fetched with LWP::Simple::mirror from a small
# HTTP server of this test on 127.0.0.1, checked against a pinned digest.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use KYXTestKit;
use Test::More;
use Digest::SHA qw(sha256_hex);
use HTTP::Daemon;
use HTTP::Response;

# Only the test server is reachable; never go through a proxy to it.
delete @ENV{qw(http_proxy HTTP_PROXY all_proxy ALL_PROXY)};
$ENV{no_proxy} = "127.0.0.1";

my ($area, %env) = fresh_area();
my $archive = KYXTestKit::slurp(make_kyx("$area/served.kyx",
    'lib/Remote.pm' => "package Remote; sub where { 'remote' } 1;\n"));
my $pin = sha256_hex($archive);

my $daemon = HTTP::Daemon->new(LocalAddr => '127.0.0.1', LocalPort => 0, ReuseAddr => 1) or die "daemon: $!";
my $port = $daemon->sockport;
my $log = "$area/requests.log";
my $server = fork // die;
if (!$server) {
    while (my $conn = $daemon->accept) {
        while (my $req = $conn->get_request) {
            open my $fh, '>>', $log; print $fh $req->uri->path_query, "\n"; close $fh;
            my $res = HTTP::Response->new(200);
            $res->content($req->uri->path =~ /tampered/ ? "$archive\0" : $archive);
            $conn->send_response($res);
        }
        $conn->close;
    }
    exit 0;
}
close $daemon;
END { local $?; kill 'TERM', $server if $server; waitpid $server, 0 if $server }

my $base = "http://127.0.0.1:$port";
my $report = q(require Remote; print Remote::where(), "\n");
sub load_remote {
    my ($url, %more) = @_;
    return run_perl(env => { %env, %more }, dir => $area, args => [ '-e', "use KYX { file => '$url' }; $report" ]);
}

require KYX::SetupTemp;
my $downloads = "$area/kyx-" . KYX::SetupTemp::_find_username() . '/downloads';

subtest 'plain URL into the private download directory, never the current one' => sub {
    # /proc: a current directory not even root can write to.
    my $r = run_perl(env => \%env, dir => '/proc',
        args => [ '-e', "use KYX { file => '$base/lib/served.kyx#sha256=$pin' }; $report" ]);
    like $r->{out}, qr/\Aremote\n/, 'module loaded from the fetched archive' or diag $r->{err};
    my $local = "$downloads/http%3A%2F%2F127.0.0.1%3A$port%2Flib%2Fserved.kyx";
    ok -f $local, 'cached under the private "downloads" with "/" and ":" escaped';
    is KYXTestKit::slurp($local), $archive, 'holding the archive';
    is sprintf('%o', (lstat $downloads)[2] & 07777), '700', 'which is ours alone';

    $r = load_remote("$base/lib/served.kyx#sha256=$pin");
    like $r->{out}, qr/\Aremote\n/, 'from a writable current directory too';
    ok !-e "$area/_kyx", 'which gets nothing';
};

subtest 'a planted link instead of the download directory is refused' => sub {
    my ($area2, %env2) = fresh_area();
    my $elsewhere = "$area2/elsewhere";
    mkdir $elsewhere, 0700 or die;
    my $top = "$area2/kyx-" . KYX::SetupTemp::_find_username();
    mkdir $top, 0700 or die;
    symlink $elsewhere, "$top/downloads" or die;
    my $r = run_perl(env => \%env2, dir => $area2,
        args => [ '-e', "use KYX { file => '$base/lib/served.kyx#sha256=$pin' }; $report" ]);
    like $r->{err}, qr{^KYX: \Q$top\E/downloads is not a private directory \(a link, .*; archive not fetched$}m,
        'one line saying why';
    like $r->{err}, qr/Can't locate Remote\.pm/, 'and nothing loads';
    opendir my $dh, $elsewhere or die;
    is_deeply [ grep { !/^\.\.?$/ } readdir $dh ], [], 'nothing is written where the link points';
};

subtest 'query string gets pm= and the file name' => sub {
    # Named in @INC, the archive is opened by the first module search.
    my $r = run_perl(env => { %env, KYX_CACHE => "$area/dl" }, dir => $area,
        args => [ '-e', qq(use KYX; BEGIN { push \@INC, '$base/get?name=x&#sha256=$pin' } $report) ]);
    like $r->{out}, qr/\Aremote\n/, 'loaded' or diag $r->{err};
    like KYXTestKit::slurp($log), qr{^/get\?name=x&pm=Remote\.pm$}m, 'server saw the file name appended';
    ok -f "$area/dl/http%3A%2F%2F127.0.0.1%3A$port%2Fget%3Fname%3Dx%26pm%3DRemote.pm", 'KYX_CACHE honoured';
};

subtest 'downloaded code runs only when it matches its pin' => sub {
    my $r = load_remote("$base/tampered.kyx#sha256=$pin", KYX_CACHE => "$area/dl2");
    like $r->{err}, qr/does not match its sha256 pin/, 'a different download is refused';
    like $r->{err}, qr/Can't locate Remote\.pm/, 'and nothing loads from it';
    $r = load_remote("$base/lib/served.kyx", KYX_CACHE => "$area/dl3");
    like $r->{err}, qr/refusing archive URL without a '#sha256=<hex digest>' pin/, 'an unpinned URL is refused';
    ok !-e "$area/dl3", 'before anything is fetched';
};

done_testing;
