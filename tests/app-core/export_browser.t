# The exported page in a real browser (headless chromium): every entry's
# text, its styles as the browser computes them, its pictures decoded to
# their real size, active dates leading to entries that exist, the diary's
# own markup shown as text and never run, and a picture of the page.
# NOCTILOG_DOCS=1 keeps the picture as docs/export.png.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use lib "$FindBin::Bin/lib";
use Cpanel::JSON::XS ();
use Image::Magick;
use ExportDiary;
use Noctilog::Database qw(write_database read_file_bytes);

my ($chromium) = grep { -x } map { "$_/chromium" } split /:/, $ENV{PATH};
plan skip_all => 'chromium is not installed (make setup installs it)' unless $chromium;

my $dir = tempdir(CLEANUP => 1);
$ENV{HOME} = $dir;
my $tool = "$FindBin::Bin/../../app/script/noctilog-db";
my ($dreams, $words, $facts, $pictures) = make_diary();
write_database("$dir/diary.db", 'night owl', $dreams, $words);
open my $fh, '>', "$dir/pass" or die; print {$fh} "night owl\n"; close $fh;
system('perl', $tool, '--passphrase-file', "$dir/pass", 'export', "$dir/diary.db", "$dir/diary.html") == 0
    or BAIL_OUT('the export failed');

# A fresh profile per run, nothing fetched, nothing kept.
sub browser {
    my (@args) = @_;
    my $profile = tempdir(DIR => $dir);
    my $pid = open my $out, '-|' // die "fork: $!";
    if (!$pid) {
        open STDERR, '>', '/dev/null';
        exec $chromium, '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--no-first-run', "--user-data-dir=$profile",
            '--virtual-time-budget=20000', @args;
        exit 127;
    }
    local $/;
    my $text = <$out>;
    close $out;
    return $text;
}

# The page with a probe behind it that writes what the browser made of it
# into the document, where --dump-dom shows it.
my $probe = <<'JS';
<script>
window.addEventListener('load', function () {
  var out = { pwned: String(window.pwned), scripts: document.scripts.length, entries: [], missing: [] };
  document.querySelectorAll('a[href^="#"]').forEach(function (a) {
    if (!document.getElementById(a.getAttribute('href').slice(1))) out.missing.push(a.getAttribute('href'));
  });
  document.querySelectorAll('section.entry').forEach(function (s) {
    var style = function (sel, prop) {
      return Array.from(s.querySelectorAll(sel)).map(function (e) { return [e.textContent, getComputedStyle(e)[prop]]; });
    };
    out.entries.push({
      id: s.id, text: s.querySelector('.dream').innerText,
      interp: (s.querySelector('.interpretation') || {}).innerText || '',
      em: style('em', 'fontStyle'), strong: style('strong', 'fontWeight'), u: style('u', 'textDecorationLine'),
      dates: Array.from(s.querySelectorAll('a.active-date')).map(function (a) { return a.getAttribute('href'); }),
      images: Array.from(s.querySelectorAll('img')).map(function (i) { return [i.complete, i.naturalWidth, i.naturalHeight]; }),
      background: getComputedStyle(s.querySelector('.dream')).backgroundColor
    });
  });
  var pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
});
</script>
JS
my $page = read_file_bytes("$dir/diary.html");
$page =~ s{</body>}{$probe</body>} or die;
open $fh, '>:raw', "$dir/probe.html" or die; print {$fh} $page; close $fh;

my $dom = browser('--dump-dom', "file://$dir/probe.html");
my ($json) = $dom =~ m{<pre id="probe">(.*?)</pre>}s;
ok defined $json, 'the page loads and the probe reports' or BAIL_OUT('no report from the browser');
$json =~ s/&lt;/</g; $json =~ s/&gt;/>/g; $json =~ s/&nbsp;/\x{a0}/g; $json =~ s/&amp;/&/g;
my $seen = Cpanel::JSON::XS->new->decode($json);

is $seen->{pwned}, 'undefined', "the diary's own script and handlers never ran";
is $seen->{scripts}, 1, 'the only script on the page is the probe';
is_deeply $seen->{missing}, [], 'every link within the page has its target';
is scalar @{ $seen->{entries} }, scalar keys %$facts, 'one section per entry';

my %by_id = map { $_->{id} => $_ } @{ $seen->{entries} };
my @problems;
for my $date (sort keys %$facts) {
    my $f = $facts->{$date};
    my $e = $by_id{"d$date"} or do { push @problems, "$date: no section"; next };
    push @problems, "$date: text" unless index($e->{text}, $f->{marker}) >= 0 && $e->{text} =~ /walked by the silver sea/;
    push @problems, "$date: markup not shown as text"
        if $f->{hostile} && index($e->{text}, '<script>window.pwned = 1</script><img src=x onerror=') < 0;
    push @problems, "$date: italic" unless "@{ $e->{em}[0] || [] }" eq 'silver sea italic';
    push @problems, "$date: bold" unless "@{ $e->{strong}[0] || [] }" eq 'lighthouse 700';
    push @problems, "$date: underline" unless "@{ $e->{u}[0] || [] }" eq 'lantern underline';
    my %targets = map { $_ => 1 } @{ $e->{dates} };
    push @problems, "$date: active date" if $f->{links_to} && join(' ', keys %targets) ne "#d$f->{links_to}";
    my @want = map { [1, $pictures->[$_][1], $pictures->[$_][2]] } @{ $f->{pictures} };
    my @got = map { [$_->[0] ? 1 : 0, $_->[1], $_->[2]] } @{ $e->{images} };
    push @problems, "$date: pictures" unless Cpanel::JSON::XS->new->canonical->encode(\@got)
                                          eq Cpanel::JSON::XS->new->canonical->encode(\@want);
    push @problems, "$date: no intensity colour" if $e->{background} =~ /rgba\(0, 0, 0, 0\)/;
}
is "@problems", '', 'every entry shows its text, styles, active date, pictures and colour';
my $with_pictures = grep { @{ $facts->{$_}{pictures} } } keys %$facts;
cmp_ok $with_pictures, '>=', 10, "pictures checked in $with_pictures entries";

# The picture: the top of the page, the years' calendars and the first entries.
my $shot = "$dir/export.png";
browser("--screenshot=$shot", '--window-size=1200,2100', '--hide-scrollbars', "file://$dir/diary.html");
my $image = Image::Magick->new;
is $image->Read($shot), '', 'the browser drew the page';
cmp_ok $image->Get('colors') // 0, '>', 50, 'with the calendars and colours on it';
if ($ENV{NOCTILOG_DOCS}) {
    my $docs = "$FindBin::Bin/../../docs/export.png";
    system('cp', $shot, $docs) == 0 or die "cp: $!";
    diag "wrote $docs";
}

done_testing;
