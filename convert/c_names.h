// SPDX-License-Identifier: MIT
// Texture and flat names: the PSX Final Doom map format refers to them by
// number, the other formats by an 8-byte name. A name's number is its
// position in TEXTURES.txt or FLATS.txt, counted from 0.

#ifndef C_NAMES_H
#define C_NAMES_H

// The final format's numbers are slots of fixed tables of this many names.
#define MAXNAMES 2048

// Number a lookup gives for a name that no slot holds.
#define NAME_NOT_FOUND MAXNAMES

// 16-bit number that stands for no texture or flat, written as "-".
#define NAME_NONE 0xFFFF

// Each slot: up to 8 characters, zero-padded to its 9 bytes. Slots that the
// files do not fill hold "-".
extern char Textures[MAXNAMES][9];
extern char Flats[MAXNAMES][9];

// For the summary of a run: names looked up by GetTextureNum and
// GetFlatNum, and those of them that no slot holds.
extern long long numlookups;
extern long long lookupsmissed;

// Fills both tables from TEXTURES.txt and FLATS.txt in the working folder.
// Ends the run when a file is missing or holds a name of more than 8
// characters.
void LoadNameTables(void);

// Fills both tables as LoadNameTables does, for a report, without ending
// the run: null when both files were read, else why not, in words (the file
// missing, unreadable, or holding a name of more than 8 characters), and the
// lookups that ignore case then find nothing. Reads the files again when
// they were loaded before.
const char* C_TryLoadNameTables(void);

// How many names TEXTURES.txt and FLATS.txt filled the tables with; 0 while
// the tables are not loaded.
int C_TextureCount(void);
int C_FlatCount(void);

// The first texture slot among those the file filled whose name equals
// name with case ignored (ASCII letters), as the console looks names up, or
// NAME_NOT_FOUND; name as for GetTextureNum. Prints nothing and waits for
// no key.
int C_FindTextureAnyCase(const char* name);

// The same over the flats.
int C_FindFlatAnyCase(const char* name);

// Number of the first texture slot that holds name, or NAME_NOT_FOUND. Prints
// a trace line and waits for a key.
int GetTextureNum(const char* name);

// The same over the flats.
int GetFlatNum(const char* name);

// Prints on stderr, for each list, how many lookups found no name and the
// first few such names, each once, and which of them the list holds but for
// case, each line about mapfile, the map whose names were looked up. Prints
// nothing when every lookup found its name.
void C_ReportMisses(const char* mapfile);

// The 8 name bytes to write for a 16-bit number of table: its slot, or "-"
// for NAME_NONE and for numbers that have no slot.
const char* C_SlotName(const char (*table)[9], unsigned number);

#endif
