# SPDX-License-Identifier: MIT
# make -j8 WAD=freedoom2.wad: console/MAP01.wad ... from every map of WAD;
# pc/ holds the maps taken out, psx/ the PSX Doom maps before compression.
export VORLAN_BATCH = 1
WAD = freedoom2.wad
MAPS := $(sort $(shell vorlan -MAP00 $(WAD) maps.tmp | sed -n 's/.* sus mapas: //p'))

all: $(MAPS:%=console/%.wad)

console/%.wad: $(WAD)
	@mkdir -p pc psx console
	vorlan -$* $(WAD) pc/$*.wad > /dev/null
	vorlan -PC2PSX pc/$*.wad psx/$*.wad > /dev/null
	vorlan -LEAFS psx/$*.wad psx/$*.wad > /dev/null
	vorlan -ENCODE psx/$*.wad $@ > /dev/null
