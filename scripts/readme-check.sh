#!/usr/bin/env bash
# Runs the README's console blocks and compares what they print with what
# the README says they print, so that the walkthrough can't drift from the
# programs.
#
#   scripts/readme-check.sh BUILD_DIR [README]
#
# A console block is a fence opened with ```console.  In it, a line that
# starts with "$ " is a command; the lines after it, up to the next command
# or the end of the block, are what it prints (standard output and standard
# error together, as on a terminal).  A line "..." stands for any number of
# lines.  Where the README shows a question of the module answered
# ("Continue extraction? y"), the answer is typed on standard input and
# shown after the question, as a terminal echoes it; a command without
# answers reads from /dev/null.  Dates and times (2024-05-06 07:08:09,
# 24-05-06 07:08:09) are compared as "DATE".  The blocks run in order, in one
# shell, in a fresh directory where `build` is BUILD_DIR and BUILD_DIR is at
# the head of PATH; a block's state (files, $?) carries over to the next.
set -euo pipefail

build=$(cd "${1:?usage: readme-check.sh BUILD_DIR [README]}" && pwd)
readme=$(cd "$(dirname "${2:-$(dirname "$0")/../README.md}")" && pwd)/$(basename "${2:-README.md}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/readme-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/run" "$scratch/io"
ln -s "$build" "$scratch/run/build"

# The commands, their answers and their expected output, one set of files
# per command; and the script that runs them.
perl - "$readme" "$scratch/io" <<'PERL'
use strict; use warnings;
my ($readme, $io) = @ARGV;
open my $in, '<', $readme or die "$readme: $!";
my ($in_block, $n, @commands) = (0, 0);
my $prompts = qr/(?:Continue extraction\? |Create this directory\? |Overwrite\? |Enter the install directory: )/;
my $line_no = 0;
while (my $l = <$in>) {
    $line_no++;
    if (!$in_block) { $in_block = 1 if $l =~ /^```console\s*$/; next; }
    if ($l =~ /^```\s*$/) { $in_block = 0; next; }
    if ($l =~ /^\$ (.*)$/) { push @commands, { cmd => $1, line => $line_no, out => '' }; next; }
    die "$readme:$line_no: output before the first command of a block\n" unless @commands;
    $commands[-1]{out} .= $l;
}
die "$readme: no console block\n" unless @commands;
open my $script, '>', "$io/script.sh" or die;
for my $c (@commands) {
    $n++;
    my @answers = $c->{out} =~ /$prompts([^\n]*)\n/g;
    open my $f, '>', "$io/$n.cmd" or die; print $f "$c->{line}: \$ $c->{cmd}\n"; close $f;
    open $f, '>', "$io/$n.expected" or die; print $f $c->{out}; close $f;
    open $f, '>', "$io/$n.answers" or die; print $f map { "$_\n" } @answers; close $f;
    my $stdin = @answers ? "\"\$io/$n.answers\"" : '/dev/null';
    print $script "{ $c->{cmd}\n} >\"\$io/$n.actual\" 2>&1 <$stdin\n";
}
print $script "echo $n >\"\$io/count\"\n";
PERL

(cd "$scratch/run" && io="$scratch/io" PATH="$build:$PATH" HOME="$scratch/run" TERM=dumb LC_ALL=C.UTF-8 TZ=UTC \
   bash --norc --noprofile -c '. "$io/script.sh"' bash) || true
[ -e "$scratch/io/count" ] || { echo "readme-check: the commands did not run to their end" >&2; exit 1; }

# Compare: the actual output rendered as a terminal shows it (backspaces
# applied, answers echoed after their questions), dates masked on both sides.
perl - "$scratch/io" "$readme" <<'PERL'
use strict; use warnings;
my ($io, $readme) = @ARGV;
sub slurp { open my $f, '<', $_[0] or die "$_[0]: $!"; local $/; my $s = <$f>; close $f; $s // '' }
sub mask { my $s = shift; $s =~ s/\b(?:\d\d)?\d\d-\d\d-\d\d \d\d:\d\d(?::\d\d)?/DATE/g; $s }
my $prompts = qr/(?:Continue extraction\? |Create this directory\? |Overwrite\? |Enter the install directory: )/;
my $count = slurp("$io/count") + 0;
my $failed = 0;
for my $n (1 .. $count) {
    my $cmd = slurp("$io/$n.cmd");
    my $expected = slurp("$io/$n.expected");
    my $actual = slurp("$io/$n.actual");
    1 while $actual =~ s/[^\x08\n]\x08//;
    my @answers = split /\n/, slurp("$io/$n.answers");
    my $pos = 0;
    for my $a (@answers) {
        last unless substr($actual, $pos) =~ /$prompts/;
        my $at = $pos + $+[0];
        substr($actual, $at, 0) = "$a\n";
        $pos = $at + length($a) + 1;
    }
    $actual .= "\n" if length($actual) && $actual !~ /\n\z/;
    my ($e, $a) = (mask($expected), mask($actual));
    my $re = join '', map { $_ eq "...\n" ? '(?:[^\n]*\n)*?' : quotemeta($_) } ($e =~ /([^\n]*\n)/g);
    next if $a =~ /\A$re\z/;
    $failed++;
    print STDERR "$readme:$cmd";
    print STDERR "--- the README says:\n$expected--- it prints:\n$actual---\n";
}
if ($failed) { print STDERR "readme-check: $failed of $count commands print other than the README says\n"; exit 1; }
print "readme-check: $count commands print what the README says\n";
PERL
