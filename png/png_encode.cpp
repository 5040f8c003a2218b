// SPDX-License-Identifier: MIT
// A picture's PNG bytes, from stb_image_write (Debian's libstb-dev): its
// PNG writer alone, without its file functions, into a block in memory.

#include "png/png_picture.h"

#include <cstdlib>
#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

// A block that grows as chunks arrive: size bytes of the room allocated at data are filled.
typedef struct
{
    unsigned char* data;
    long long size;
    long long room;
    bool failed;
} pngbytes_t;

static void Append(void* context, void* data, int size)
{
    pngbytes_t* b = (pngbytes_t*)context;
    // After one lost chunk the rest are dropped too, since appending them would leave a gap.
    if (b->failed || size <= 0)
    {
        return;
    }
    if (b->size + size > b->room)
    {
        // Doubling keeps reallocations few: with 65536 bytes held and 70000 arriving, 135536 are
        // needed and room goes from 65536 to 262144.
        long long room = b->room > 0 ? b->room : 65536;
        while (room < b->size + size)
        {
            room *= 2;
        }
        // Held apart from b->data, because a failed realloc leaves the old block allocated and
        // Png_Encode still has to free it.
        unsigned char* grown = (unsigned char*)realloc(b->data, (size_t)room);
        if (grown == nullptr)
        {
            b->failed = true;
            return;
        }
        b->data = grown;
        b->room = room;
    }
    memcpy(b->data + b->size, data, (size_t)size);
    b->size += size;
}

unsigned char* Png_Encode(const picture_t* pic, int* size)
{
    pngbytes_t b = {nullptr, 0, 0, false};
    int ok =
        stbi_write_png_to_func(Append, &b, pic->width, pic->height, 3, pic->rgb, pic->width * 3);
    // Append returns nothing to the writer, so its failure shows only in b.failed; the size must
    // also fit the caller's int.
    if (ok == 0 || b.failed || b.size > INT32_MAX)
    {
        free(b.data);
        return nullptr;
    }
    *size = (int)b.size;
    return b.data;
}
