// SPDX-License-Identifier: MIT
#include "testlib/wadimage.h"

#include <cstdio>
#include <set>

// Builds WAD images as byte strings, parses them back into directory entries, patches single
// fields of the directory and pulls out maps, texture names and flat names. Numbers go through the
// little-endian helpers and names through 8-byte fields, so the bytes do not depend on the host's
// byte order. The extractors start from ParseWadImage and ignore its error text, because a failed
// parse leaves no entries to walk. The table's order matters: ExtractMaps and MapLumps match lumps
// to names by position.
const char* const kMapEntryNames[kPsxMapLumps] = {
    "MAP01", "THINGS",  "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",    "SSECTORS",
    "NODES", "SECTORS", "REJECT",   "BLOCKMAP", "LEAFS",    "ENDOFWAD"};

// Spells out the text of MSG_PROMPT again, so a change to one does not reach the other.
const char* const kKeyPrompt = "Presione una tecla para continuar ...\n";

std::string LE16(int v)
{
    std::string s(2, '\0');
    s[0] = (char)(v & 0xFF);
    s[1] = (char)((v >> 8) & 0xFF);
    return s;
}

std::string LE32(int32_t v)
{
    // Shifting the unsigned value keeps negatives well defined: -2 is written as FE FF FF FF.
    uint32_t u = (uint32_t)v;
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
    {
        s[i] = (char)((u >> (8 * i)) & 0xFF);
    }
    return s;
}

int16_t GetLE16(const std::string& s, size_t at)
{
    // The unsigned char casts keep a byte of 0x80 or more from sign-extending over the other; only
    // the final cast brings back the sign, so FF FF reads as -1.
    return (int16_t)(uint16_t)((unsigned char)s[at] | ((unsigned char)s[at + 1] << 8));
}

int32_t GetLE32(const std::string& s, size_t at)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; i++)
    {
        u |= (uint32_t)(unsigned char)s[at + i] << (8 * i);
    }
    return (int32_t)u;
}

std::string Name8(const std::string& name)
{
    // Cuts long names and pads short ones with zeros. A name of eight characters fills the field
    // and has no terminator, which TrimName allows for.
    std::string s = name.substr(0, 8);
    s.resize(8, '\0');
    return s;
}

std::string MarkedName(const std::string& name)
{
    std::string n = Name8(name);
    // Name8 has made the string eight bytes long, so the first byte exists even for an empty name.
    n[0] = (char)((unsigned char)n[0] | WADIMAGE_MARK);
    return n;
}

std::string TrimName(const std::string& field)
{
    size_t z = field.find('\0');
    return z == std::string::npos ? field : field.substr(0, z);
}

std::string BuildWad(const std::vector<Lump>& lumps, const std::string& ident)
{
    std::string data;
    std::string dir;
    for (const Lump& l : lumps)
    {
        // The offset is taken before the data is appended. With a 12-byte header, lumps of 5 and 3
        // bytes start at 12 and 17, and the directory at 20. A size other than LUMP_DATA_SIZE is
        // written as given, while offsets still follow the real data.
        dir += LE32((int32_t)(WADIMAGE_HEADER + data.size())) +
               LE32(l.size == LUMP_DATA_SIZE ? (int32_t)l.data.size() : l.size) + Name8(l.name);
        data += l.data;
    }
    std::string id = ident.substr(0, 4);
    id.resize(4, '\0');
    return id + LE32((int32_t)lumps.size()) + LE32((int32_t)(WADIMAGE_HEADER + data.size())) +
           data + dir;
}

std::string BuildWadDirectoryFirst(const std::vector<WadEntry>& entries, const std::string& data)
{
    // Entry offsets count from the start of the data and are moved here past header and directory:
    // with two 16-byte entries the data starts at 44, so a filepos of 5 becomes 49.
    int32_t datapos = WADIMAGE_HEADER + WADIMAGE_ENTRY * (int32_t)entries.size();
    std::string dir;
    for (const WadEntry& e : entries)
    {
        dir += LE32(datapos + e.filepos) + LE32(e.size) + Name8(e.name);
    }
    return "PWAD" + LE32((int32_t)entries.size()) + LE32(WADIMAGE_HEADER) + dir + data;
}

std::string BuildWadDirectoryFirst(const std::vector<Lump>& lumps)
{
    std::vector<WadEntry> entries;
    std::string data;
    for (const Lump& l : lumps)
    {
        entries.push_back({(int32_t)data.size(),
                           l.size == LUMP_DATA_SIZE ? (int32_t)l.data.size() : l.size, l.name});
        data += l.data;
    }
    return BuildWadDirectoryFirst(entries, data);
}

std::string ParseWadImage(const std::string& bytes, Wad* wad)
{
    *wad = Wad();
    if (bytes.size() < WADIMAGE_HEADER)
    {
        return "WAD shorter than its header: " + std::to_string(bytes.size()) + " bytes";
    }
    wad->ident = bytes.substr(0, 4);
    wad->numlumps = GetLE32(bytes, 4);
    wad->infotableofs = GetLE32(bytes, 8);
    // The signs are tested first, as a negative value cast to size_t would turn huge. On failure
    // the header fields stay filled in, but entries is empty.
    if (wad->numlumps < 0 || wad->infotableofs < 0 ||
        (size_t)wad->infotableofs + WADIMAGE_ENTRY * (size_t)wad->numlumps > bytes.size())
    {
        return "directory outside the file";
    }
    for (int i = 0; i < wad->numlumps; i++)
    {
        size_t at = (size_t)wad->infotableofs + WADIMAGE_ENTRY * (size_t)i;
        wad->entries.push_back(
            {GetLE32(bytes, at), GetLE32(bytes, at + 4), bytes.substr(at + 8, 8)});
    }
    return "";
}

std::string EntryData(const std::string& bytes, const WadEntry& e)
{
    if (e.size <= 0 || e.filepos < 0 || (size_t)e.filepos >= bytes.size())
    {
        return "";
    }
    // substr clips a size that runs past the end, so an entry cut short gives the bytes that are
    // there.
    return bytes.substr((size_t)e.filepos, (size_t)e.size);
}

std::string EntryName(const WadEntry& e)
{
    return TrimName(e.name);
}

size_t EntryOffset(const std::string& wad, int i)
{
    // Reads the directory's place from the image's own header, so once SetHeader has moved
    // infotableofs, later edits land at the new place.
    return (size_t)GetLE32(wad, 8) + WADIMAGE_ENTRY * (size_t)i;
}

std::string SetHeader(std::string wad, int32_t numlumps, int32_t infotableofs)
{
    wad.replace(4, 8, LE32(numlumps) + LE32(infotableofs));
    return wad;
}

std::string SetEntry(std::string wad, int i, int32_t filepos, int32_t size)
{
    wad.replace(EntryOffset(wad, i), 8, LE32(filepos) + LE32(size));
    return wad;
}

std::string SetEntrySize(std::string wad, int i, int32_t size)
{
    wad.replace(EntryOffset(wad, i) + 4, 4, LE32(size));
    return wad;
}

std::string SetEntryName(std::string wad, int i, const std::string& name8)
{
    // name8 must be exactly eight bytes: any other length would shift everything behind it and
    // break the offsets.
    wad.replace(EntryOffset(wad, i) + 8, 8, name8);
    return wad;
}

std::string MarkEntry(std::string wad, int i)
{
    size_t at = EntryOffset(wad, i) + 8;
    wad[at] = (char)((unsigned char)wad[at] | WADIMAGE_MARK);
    return wad;
}

std::vector<MapWad> ExtractMaps(const std::string& wadbytes)
{
    std::vector<MapWad> maps;
    Wad w;
    ParseWadImage(wadbytes, &w);
    for (size_t i = 0; i + kPcMapLumps <= w.entries.size(); i++)
    {
        // Finds a map by the THINGS entry behind its marker, so the marker may have any name.
        if (EntryName(w.entries[i + 1]) != kMapEntryNames[L_THINGS])
        {
            continue;
        }
        std::vector<Lump> lumps;
        lumps.push_back({EntryName(w.entries[i]), ""});
        bool ok = true;
        for (int k = L_THINGS; k < kPcMapLumps; k++)
        {
            const WadEntry& e = w.entries[i + (size_t)k];
            // One name out of order drops the whole candidate; no partial map is returned.
            if (EntryName(e) != kMapEntryNames[k])
            {
                ok = false;
                break;
            }
            lumps.push_back({EntryName(e), EntryData(wadbytes, e)});
        }
        if (ok)
        {
            maps.push_back({EntryName(w.entries[i]), BuildWad(lumps)});
        }
    }
    return maps;
}

std::vector<std::string> WadTextureNames(const std::string& wadbytes)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    Wad w;
    ParseWadImage(wadbytes, &w);
    for (const WadEntry& e : w.entries)
    {
        std::string n = EntryName(e);
        if (n != "TEXTURE1" && n != "TEXTURE2")
        {
            continue;
        }
        std::string d = EntryData(wadbytes, e);
        if (d.size() < 4)
        {
            continue;
        }
        int count = GetLE32(d, 0);
        // The lump holds a count, then one 4-byte offset per texture. The second test stops at the
        // end of the data whatever the count says: k = 2 needs bytes 12 to 15, so at least 16.
        for (int k = 0; k < count && 4 + 4 * (size_t)k + 4 <= d.size(); k++)
        {
            size_t off = (size_t)GetLE32(d, 4 + 4 * (size_t)k);
            if (off + 8 > d.size())
            {
                continue;
            }
            // Each offset leads to a record that begins with the texture's 8-byte name.
            std::string tn = d.substr(off, 8);
            size_t z = tn.find('\0');
            if (z != std::string::npos)
            {
                tn = tn.substr(0, z);
            }
            // insert tells whether the name is new, so duplicates are dropped and the order of
            // first appearance is kept.
            if (!tn.empty() && seen.insert(tn).second)
            {
                names.push_back(tn);
            }
        }
    }
    return names;
}

std::vector<std::string> WadFlatNames(const std::string& wadbytes)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    Wad w;
    ParseWadImage(wadbytes, &w);
    bool inside = false;
    for (const WadEntry& e : w.entries)
    {
        std::string n = EntryName(e);
        if (n == "F_START" || n == "FF_START")
        {
            inside = true;
            continue;
        }
        if (n == "F_END" || n == "FF_END")
        {
            inside = false;
            continue;
        }
        // Inner markers such as F1_START match neither test above; being empty, they are skipped
        // here without ending the range.
        if (inside && e.size > 0 && seen.insert(n).second)
        {
            names.push_back(n);
        }
    }
    return names;
}

std::string NameFile(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
    {
        s += n + "\n";
    }
    return s;
}

std::string ReadBytes(const std::string& path)
{
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
    {
        // A file that cannot be opened gives the same empty string as an empty file.
        return s;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    {
        s.append(buf, n);
    }
    fclose(f);
    return s;
}

bool WriteBytes(const std::string& path, const void* data, size_t n)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
    {
        return false;
    }
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    // fclose comes first so that the file is closed even after a failed write, and its result
    // counts because buffered bytes may only reach the disk then.
    return fclose(f) == 0 && ok;
}

std::vector<Lump> MapLumps(const std::vector<std::string>& data)
{
    std::vector<Lump> lumps;
    // Names go by position and data past kPsxMapLumps is dropped: eleven strings give MAP01 to
    // BLOCKMAP, a twelfth adds LEAFS.
    for (size_t k = 0; k < data.size() && k < (size_t)kPsxMapLumps; k++)
    {
        lumps.push_back({kMapEntryNames[k], data[k]});
    }
    return lumps;
}
