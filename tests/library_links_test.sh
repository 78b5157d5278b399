#!/bin/sh
# Every link from one of the product's libraries to another is used: the library leaves
# at least one symbol undefined that the one it links defines. A link that nothing needs
# puts a library on a floor it does not stand on, and lets a later call go up or
# sideways without the linker refusing it.
#   library_links_test.sh NM LINKS
# LINKS holds one line per link: the library's name and file, then the linked one's.
set -eu
nm=$1
links=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quintarr-links.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C
unused=0
checked=0
while read -r name file linkName linkFile; do
  # What the library needs from outside itself: its undefined symbols that none of its
  # own members defines.
  "$nm" -P -g --defined-only "$file" | awk 'NF >= 2 && $2 ~ /^[TDBRVWu]$/ {print $1}' | sort -u >"$scratch/own"
  "$nm" -P -u "$file" | awk 'NF >= 2 && $2 ~ /^[Uw]$/ {print $1}' | sort -u | comm -23 - "$scratch/own" >"$scratch/needs"
  # What the linked library gives: its strong definitions (a weak one is an inline
  # function or a template that any library may hold a copy of).
  "$nm" -P -g --defined-only "$linkFile" | awk 'NF >= 2 && $2 ~ /^[TDBR]$/ {print $1}' | sort -u >"$scratch/gives"
  used=$(comm -12 "$scratch/needs" "$scratch/gives" | wc -l)
  checked=$((checked + 1))
  if [ "$used" -eq 0 ]; then
    echo "$name links $linkName and uses none of its symbols"
    unused=$((unused + 1))
  else
    echo "$name uses $used symbols of $linkName"
  fi
done <"$links"
if [ "$checked" -eq 0 ]; then
  echo "no links to check in $links"
  exit 1
fi
[ "$unused" -eq 0 ]
