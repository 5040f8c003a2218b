// SPDX-License-Identifier: MIT
// Writes the sample map square.wad and its name files TEXTURES.txt and
// FLATS.txt into a folder (default: the working folder).
//
//   g++ -std=c++17 -I. -o make_square samples/make_square.cpp
//   ./make_square samples

#include "samples/square_map.h"

#include <cstdio>
#include <string>

static bool Write(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
    {
        fprintf(stderr, "cannot create %s\n", path.c_str());
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (fclose(f) == 0) && ok;
    if (!ok)
    {
        fprintf(stderr, "cannot write %s\n", path.c_str());
    }
    return ok;
}

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : ".";
    bool ok = Write(dir + "/square.wad", square::BuildSquareMap()) &&
              Write(dir + "/TEXTURES.txt", square::NameFile(square::TextureNames())) &&
              Write(dir + "/FLATS.txt", square::NameFile(square::FlatNames()));
    return ok ? 0 : 1;
}
