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

subtest 'plain URL into the default download directory' => sub {
    my $r = load_remote("$base/lib/served.kyx#sha256=$pin");
    like $r->{out}, qr/\Aremote\n/, 'module loaded from the fetched archive' or diag $r->{err};
    my $local = "$area/_kyx/http%3A%2F%2F127.0.0.1%3A$port%2Flib%2Fserved.kyx";
    ok -f $local, 'cached under _kyx with "/" and ":" escaped';
    is KYXTestKit::slurp($local), $archive, 'holding the archive';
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
