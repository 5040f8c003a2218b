// The compressor: greedy LZ77 over a 4096-byte window.
//
// At every position the stream takes the longest earlier match of 3 to 16
// bytes whose start lies at most 4096 bytes back, the nearest one when several
// are equally long, and otherwise one literal. The console's expander reads
// exactly this parse back, so any search is fine as long as it finds the same
// match: this one keeps a list per hash of the next three bytes instead of
// one per byte value. A match of 3 or more shares its first three bytes with
// the current position, so such a list holds every candidate that can win;
// walking it nearest first and replacing the best only by a strictly longer
// match gives the nearest of the longest, as the format's own compressor does.

#include "lzlib/lzlib.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define HASHBITS 15
#define HASHSIZE (1 << HASHBITS)
#define WINDOWMASK (LZ_WINDOW - 1)

// Positions are stamps from a counter that runs on across calls, so entries
// left by an earlier block are simply older than the current block's first
// stamp and are never taken, and nothing needs clearing between calls.
typedef struct list_struct
{
    uint32_t start; // newest position with this hash
} list_t;

typedef struct node_struct
{
    uint32_t next; // the position before this slot's one with the same hash
} node_t;

static list_t hashtable[HASHSIZE];
static node_t hashtarget[LZ_WINDOW];

// First stamp of the next block; 0 is never a valid stamp.
static uint32_t nextstamp = 1;

static inline uint32_t Hash3(const unsigned char* p)
{
    uint32_t key = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
    return (key * 2654435761u) >> (32 - HASHBITS);
}

// Enters position stamp, whose bytes start at p, into the window. Its slot's
// old position lies 4096 back and has just left the window, so it is dropped
// by being overwritten.
static inline void addnode(uint32_t stamp, const unsigned char* p)
{
    uint32_t h = Hash3(p);
    hashtarget[stamp & WINDOWMASK].next = hashtable[h].start;
    hashtable[h].start = stamp;
}

// Leading bytes that agree between q and p, at most max (max <= 16).
static inline int MatchLength(const unsigned char* q, const unsigned char* p, int max)
{
    int len = 0;
    if (max == LZ_MAXMATCH)
    {
        uint64_t a, b;
        memcpy(&a, q, 8);
        memcpy(&b, p, 8);
        if (a == b)
        {
            len = 8;
        }
    }
    while (len < max && q[len] == p[len])
    {
        len++;
    }
    return len;
}

unsigned char* encode(unsigned char* input, int inputlen, int* size)
{
    int n = inputlen > 0 ? inputlen : 0;
    size_t bound = (size_t)n + (size_t)n / 8 + 3;
    if (bound > (size_t)INT_MAX)
    {
        return nullptr;
    }
    unsigned char* ostart = (unsigned char*)malloc(bound);
    if (ostart == nullptr)
    {
        return nullptr;
    }

    if (nextstamp > UINT32_MAX - (uint32_t)n - 1)
    {
        memset(hashtable, 0, sizeof(hashtable));
        memset(hashtarget, 0, sizeof(hashtarget));
        nextstamp = 1;
    }
    uint32_t base = nextstamp;
    nextstamp += (uint32_t)n;

    const unsigned char* lookahead = input;
    const unsigned char* end = input + n;
    unsigned char* output = ostart;
    unsigned char* idbyte = nullptr;
    int putidbyte = 0;

    while (lookahead < end)
    {
        if (putidbyte == 0)
        {
            idbyte = output++;
            *idbyte = 0;
        }
        putidbyte = (putidbyte + 1) & 7;

        int lookaheadlen = (end - lookahead < LZ_MAXMATCH) ? (int)(end - lookahead) : LZ_MAXMATCH;
        uint32_t cur = base + (uint32_t)(lookahead - input);
        int encodedlen = 0;
        const unsigned char* encodedpos = nullptr;

        if (lookaheadlen >= LZ_MINMATCH)
        {
            uint32_t low = (cur - base > LZ_WINDOW) ? cur - LZ_WINDOW : base;
            uint32_t cand = hashtable[Hash3(lookahead)].start;
            while (cand >= low)
            {
                const unsigned char* q = input + (cand - base);
                // Only a strictly longer match can win, and it must agree at
                // the byte where the best so far stopped.
                if (q[encodedlen] == lookahead[encodedlen])
                {
                    int samelen = MatchLength(q, lookahead, lookaheadlen);
                    if (samelen > encodedlen)
                    {
                        encodedlen = samelen;
                        encodedpos = q;
                        if (samelen == lookaheadlen)
                        {
                            break;
                        }
                    }
                }
                cand = hashtarget[cand & WINDOWMASK].next;
            }
        }

        if (encodedlen >= LZ_MINMATCH)
        {
            *idbyte = (unsigned char)((*idbyte >> 1) | 0x80);
            int d = (int)(lookahead - encodedpos) - 1;
            *output++ = (unsigned char)(d >> 4);
            *output++ = (unsigned char)(((d & 0x0F) << 4) | (encodedlen - 1));
        }
        else
        {
            encodedlen = 1;
            *idbyte = (unsigned char)(*idbyte >> 1);
            *output++ = *lookahead;
        }

        // Every position enters the window, also those a code covers. The
        // last two cannot start a three-byte match, so they need no entry.
        for (int i = 0; i < encodedlen; i++)
        {
            if (end - lookahead >= LZ_MINMATCH)
            {
                addnode(cur + (uint32_t)i, lookahead);
            }
            lookahead++;
        }
    }

    // The terminator is a code: in a fresh group it is the id byte 01; in a
    // partial group its bit goes in above the tokens, which are then shifted
    // down so the group's first token sits in bit 0.
    if (putidbyte == 0)
    {
        *output++ = 0x01;
    }
    else
    {
        *idbyte = (unsigned char)(((*idbyte >> 1) | 0x80) >> (7 - putidbyte));
    }
    *output++ = 0;
    *output++ = 0;

    *size = (int)(output - ostart);
    return ostart;
}
