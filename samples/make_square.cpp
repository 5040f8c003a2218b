// SPDX-License-Identifier: MIT
// Writes the sample map square.wad and its name files TEXTURES.txt and
// FLATS.txt into a folder (default: the working folder). The build makes it
// as make_square; by hand:
//
//   g++ -std=c++17 -I. -o make_square samples/make_square.cpp testlib/wadimage.cpp
//   ./make_square samples

#include "samples/square_map.h"
#include "testlib/wadimage.h"

#include <cstdio>
#include <string>

static bool Write(const std::string& path, const std::string& bytes)
{
    if (!WriteBytes(path, bytes.data(), bytes.size()))
    {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : ".";
    bool ok = Write(dir + "/square.wad", square::BuildSquareMap()) &&
              Write(dir + "/TEXTURES.txt", NameFile(square::TextureNames())) &&
              Write(dir + "/FLATS.txt", NameFile(square::FlatNames()));
    return ok ? 0 : 1;
}
