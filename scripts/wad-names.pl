#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# Writes TEXTURES.txt and FLATS.txt, one name a line, from a WAD's own lists:
# the texture names of TEXTURE1 and then TEXTURE2, and the flats between
# F_START (or FF_START) and F_END (or FF_END), each name once, in the WAD's
# order. A name's line, counted from 0, is the number that -DOOM2FINAL gives
# it, so the lists must come from the game the map is made for.
#   perl scripts/wad-names.pl GAME.WAD [FOLDER]     (FOLDER: . by default)
use strict;
use warnings;

my ($wadpath, $folder) = @ARGV;
die "usage: perl wad-names.pl GAME.WAD [FOLDER]\n" unless defined $wadpath && @ARGV <= 2;
$folder = '.' unless defined $folder;

open(my $in, '<:raw', $wadpath) or die "cannot open $wadpath: $!\n";
my $wad = do { local $/; <$in> };
close($in);
die "$wadpath is no WAD\n" if length($wad) < 12 || substr($wad, 0, 4) !~ /^[IP]WAD$/;
my ($count, $dirpos) = unpack('V V', substr($wad, 4, 8));
die "$wadpath has a directory outside the file\n" if $dirpos + 16 * $count > length($wad);

# A name field up to its first zero byte.
sub field { my ($bytes) = @_; $bytes =~ s/\0.*//s; return $bytes; }

my (@textures, @flats, %seentex, %seenflat);
my $inflats = 0;
for my $i (0 .. $count - 1) {
    my ($pos, $size, $raw) = unpack('V V a8', substr($wad, $dirpos + 16 * $i, 16));
    my $name = field($raw);
    if ($name eq 'F_START' || $name eq 'FF_START') { $inflats = 1; next; }
    if ($name eq 'F_END' || $name eq 'FF_END') { $inflats = 0; next; }
    next if $pos + $size > length($wad);
    if ($inflats) {
        # Markers of flat groups (F1_START ...) hold no bytes.
        push @flats, $name if $size > 0 && !$seenflat{$name}++;
        next;
    }
    next unless ($name eq 'TEXTURE1' || $name eq 'TEXTURE2') && $size >= 4;
    my $lump = substr($wad, $pos, $size);
    my $n = unpack('V', $lump);
    for my $k (0 .. $n - 1) {
        last if 4 + 4 * $k + 4 > $size;
        my $at = unpack('V', substr($lump, 4 + 4 * $k, 4));
        next if $at + 8 > $size;
        my $tex = field(substr($lump, $at, 8));
        push @textures, $tex if $tex ne '' && !$seentex{$tex}++;
    }
}

for my $list ([ 'TEXTURES.txt', \@textures ], [ 'FLATS.txt', \@flats ]) {
    my ($file, $names) = @$list;
    open(my $out, '>:raw', "$folder/$file") or die "cannot write $folder/$file: $!\n";
    print $out "$_\n" for @$names;
    close($out) or die "cannot write $folder/$file: $!\n";
    printf STDERR "%s: %d names%s\n", $file, scalar(@$names),
        @$names > 2048 ? ' (vorlan uses the first 2048)' : '';
}
