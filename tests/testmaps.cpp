// SPDX-License-Identifier: MIT
// The maps the tests build and the layout every map mode's output has.
#include "testutil.h"

#include <gtest/gtest.h>

// Builds the WADs and map lumps that tests feed in or expect, and checks the layout of a WAD. The
// check walks header, directory and lump data in file order and returns a message for the first
// mismatch, or an empty string when all fits. Lumps must be packed from byte 12 in directory
// order, with the directory straight after them and ending the file.
std::string CheckWadLayout(const std::string& bytes, bool psxentries)
{
    if (bytes.size() < 12)
    {
        return "file of " + std::to_string(bytes.size()) + " bytes has no header";
    }
    int32_t count = GetLE32(bytes, 4);
    int32_t dirpos = GetLE32(bytes, 8);
    // The sum is done in 64 bits, since 16 times a large count would overflow int32_t.
    if (count < 0 || dirpos < 12 || (long long)dirpos + 16LL * count != (long long)bytes.size())
    {
        return "directory of " + std::to_string(count) + " entries at " + std::to_string(dirpos) +
               " does not end the file of " + std::to_string(bytes.size()) + " bytes";
    }
    // The two closing entries point back to 12, which would fail the packing check below, so the
    // loop leaves them out.
    int32_t plain = psxentries ? count - 2 : count;
    if (plain < 0)
    {
        return "fewer entries than LEAFS and ENDOFWAD";
    }
    // Lumps of 5 and 3 bytes must start at 12 and 17, with the directory at 20.
    long long pos = 12;
    for (int32_t i = 0; i < plain; i++)
    {
        size_t at = (size_t)dirpos + 16 * (size_t)i;
        int32_t filepos = GetLE32(bytes, at);
        int32_t size = GetLE32(bytes, at + 4);
        if (filepos != pos || size < 0)
        {
            return "entry " + std::to_string(i) + " at " + std::to_string(filepos) + " size " +
                   std::to_string(size) + ", expected at " + std::to_string(pos);
        }
        pos += size;
    }
    if (pos != dirpos)
    {
        return "lump data ends at " + std::to_string(pos) + ", directory at " +
               std::to_string(dirpos);
    }
    if (psxentries)
    {
        // The explicit length 8 keeps the padding NULs, which a plain literal would lose.
        static const std::string tail = LE32(12) + LE32(0) + std::string("LEAFS\0\0\0", 8) +
                                        LE32(12) + LE32(0) + std::string("ENDOFWAD", 8);
        if (bytes.substr(bytes.size() - 32) != tail)
        {
            return "last two entries are not LEAFS and ENDOFWAD at 12 with size 0";
        }
    }
    return "";
}

std::string BuildOutputWad(const std::vector<Lump>& lumps, bool psxentries,
                           const std::string& ident)
{
    std::string w = BuildWad(lumps, ident);
    if (psxentries)
    {
        // Only the count needs patching: the new entries go after the existing directory, so its
        // position holds.
        w.replace(4, 4, LE32((int32_t)lumps.size() + 2));
        w += LE32(12) + LE32(0) + Name8("LEAFS") + LE32(12) + LE32(0) + Name8("ENDOFWAD");
    }
    return w;
}

std::vector<Lump> MapLumps(bool psx, const std::string& sidedefs, const std::string& vertexes,
                           const std::string& sectors)
{
    std::vector<Lump> lumps;
    int count = psx ? kPsxMapLumps : kPcMapLumps;
    for (int k = 0; k < count; k++)
    {
        std::string data;
        if (k == 3)
        {
            data = sidedefs;
        }
        else if (k == 4)
        {
            data = vertexes;
        }
        else if (k == 8)
        {
            data = sectors;
        }
        else if (k != 0 && k != 12)
        {
            // Length and bytes both depend on k: lump 1 gets 12 bytes starting 37, 48, 59.
            for (int i = 0; i < 7 + 5 * k; i++)
            {
                data += (char)((k * 37 + i * 11) & 0xFF);
            }
        }
        lumps.push_back({kMapEntryNames[k], data});
    }
    return lumps;
}

std::vector<Lump> RecordMapLumps(const std::string& mode)
{
    // Every mode but -PC2PSX gets the PSX lump set.
    bool psx = mode != "-PC2PSX";
    // 60 bytes fit both sidedef forms: what they hold tells them apart, names
    // of 's' or texture numbers 0x0202.
    char side = mode == "-FINAL2DOOM" ? '\x02' : 's';
    return MapLumps(psx, std::string(60, side), std::string(16, 'v'),
                    std::string(psx ? 56 : 52, 'e'));
}
