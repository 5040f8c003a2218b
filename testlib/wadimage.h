// SPDX-License-Identifier: MIT
// WAD images as byte strings, for the programs around the tool: the tests,
// the fuzz seeds, the sample map and the benchmarks. Building and reading
// headers and directories, little-endian fields, the names of a map's lumps,
// and the text of the key prompt. Written apart from wad/, so that what the
// tests expect does not come from the code they test.

#ifndef WADIMAGE_H
#define WADIMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Sizes of the header and of a directory entry.
#define WADIMAGE_HEADER 12
#define WADIMAGE_ENTRY 16

// The bit of a name's first byte that marks a lump stored compressed.
#define WADIMAGE_MARK 0x80

// A map's entries by index, the marker first, then its lumps in the games'
// order: the ten of PC Doom, then the two that PSX Doom adds. Lumps are
// found by index. kPcMapLumps and kPsxMapLumps count the entries of a map
// in each form, its marker included.
enum
{
    L_MARKER,
    L_THINGS,
    L_LINEDEFS,
    L_SIDEDEFS,
    L_VERTEXES,
    L_SEGS,
    L_SSECTORS,
    L_NODES,
    L_SECTORS,
    L_REJECT,
    L_BLOCKMAP,
    L_LEAFS,
    L_ENDOFWAD,
    kPsxMapLumps,
    kPcMapLumps = L_LEAFS
};

// The names of a map's entries by index: MAP01 (the marker of the maps the
// tests build), THINGS, ..., ENDOFWAD.
extern const char* const kMapEntryNames[kPsxMapLumps];

// The line of every key wait.
extern const char* const kKeyPrompt;

// Little-endian fields, as the WAD formats store them.
std::string LE16(int v);
std::string LE32(int32_t v);
// The field at byte at of s; the caller keeps at inside s.
int16_t GetLE16(const std::string& s, size_t at);
int32_t GetLE32(const std::string& s, size_t at);

// An 8-byte zero-padded name field (a longer name is cut to 8 bytes).
std::string Name8(const std::string& name);
// The same field with the compressed mark set.
std::string MarkedName(const std::string& name);
// A name field up to its first zero byte.
std::string TrimName(const std::string& field);

// Lump::size of a lump whose directory size is its data's length.
#define LUMP_DATA_SIZE INT32_MIN

struct Lump
{
    std::string name; // up to 8 bytes, padded with zeros
    std::string data;
    // The directory's size, when it is not data's length (a marked lump
    // gives the length of its expansion); LUMP_DATA_SIZE for data's length.
    int32_t size = LUMP_DATA_SIZE;
};

// A map's entries, named by index (kMapEntryNames), from the bytes of each
// entry in index order (at most kPsxMapLumps of them).
std::vector<Lump> MapLumps(const std::vector<std::string>& data);

// A WAD image: header, the lumps' data back to back from offset 12, then the
// directory.
std::string BuildWad(const std::vector<Lump>& lumps, const std::string& ident = "PWAD");

struct WadEntry
{
    int32_t filepos;
    int32_t size;
    std::string name; // the 8 raw name bytes
};

// A WAD image with the directory right behind the header and the lump data
// after it, so that the last lump's bytes end the file (and a size can run
// past the end): each entry's filepos counts from the start of data, and its
// name is cut or padded to 8 bytes.
std::string BuildWadDirectoryFirst(const std::vector<WadEntry>& entries, const std::string& data);
// The same for lumps back to back.
std::string BuildWadDirectoryFirst(const std::vector<Lump>& lumps);

struct Wad
{
    std::string ident;
    int32_t numlumps = 0;
    int32_t infotableofs = 0;
    std::vector<WadEntry> entries;
};

// Reads the header and the directory of bytes into *wad: "" when they lie
// inside the image, else what is wrong.
std::string ParseWadImage(const std::string& bytes, Wad* wad);

// The bytes an entry points at (its stored bytes: for a marked lump, the
// stream and whatever follows it, up to size bytes or the end).
std::string EntryData(const std::string& bytes, const WadEntry& e);

// The entry's name as a string without its zero padding.
std::string EntryName(const WadEntry& e);

// Where entry i's 16 bytes start in a WAD image.
size_t EntryOffset(const std::string& wad, int i);

// Copies of a WAD image with one field set: the header's count and directory
// offset, or entry i's filepos and size, size, or raw 8-byte name.
std::string SetHeader(std::string wad, int32_t numlumps, int32_t infotableofs);
std::string SetEntry(std::string wad, int i, int32_t filepos, int32_t size);
std::string SetEntrySize(std::string wad, int i, int32_t size);
std::string SetEntryName(std::string wad, int i, const std::string& name8);
// Sets the compressed mark of entry i.
std::string MarkEntry(std::string wad, int i);

// The maps of a WAD: each marker with the lumps that follow it up to the next
// marker, as standalone WAD images. A marker is an empty lump followed by
// THINGS.
struct MapWad
{
    std::string name;
    std::string wad;
};
std::vector<MapWad> ExtractMaps(const std::string& wadbytes);

// The unique names of the texture and flat lumps of a WAD: its TEXTURE1 and
// TEXTURE2 entries, and the lumps between F_START and F_END (or FF_START
// and FF_END).
std::vector<std::string> WadTextureNames(const std::string& wadbytes);
std::vector<std::string> WadFlatNames(const std::string& wadbytes);

// A name file: one name per line.
std::string NameFile(const std::vector<std::string>& names);

// The whole file at path, or "" when it cannot be opened.
std::string ReadBytes(const std::string& path);
// Writes n bytes at data to a new file at path; false when any step fails.
bool WriteBytes(const std::string& path, const void* data, size_t n);

#endif
