// The compressor: greedy LZ77 over a 4096-byte window.
//
// At every position the stream takes the longest earlier match of 3 to 16
// bytes whose start lies at most 4096 bytes back, the nearest one when several
// are equally long, and otherwise one literal. The console's expander reads
// exactly this parse back, so any search is fine as long as it finds the same
// match.
//
// This one keeps the window in several sets of lists. Set l links, newest
// first, the positions by a hash of their first levellen[l] bytes (3, 4, 6, 8
// and 12), so every earlier position that agrees with the current one in at
// least that many bytes is on the current position's list of that set; the
// rest of such a list are hash collisions, which a comparison drops. Walking
// a list nearest first and taking its first real match gives the nearest
// match of at least that length. The search climbs the sets with the length
// found so far: a list that holds no real match proves that no match reaches
// its length, which caps the answer one byte below it. Then one walk of the
// set for the length found, nearest first and replacing the best only by a
// strictly longer match, gives the nearest of the longest, as a walk over every
// window position would, while it skips all the candidates that are too
// short to matter.

#include "lzlib/lzlib.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define NLEVELS 5
#define HASHBITS 15
#define HASHSIZE (1 << HASHBITS)
#define WINDOWMASK (LZ_WINDOW - 1)

// Prefix length keyed by each set, ascending. Level 0 keys the format's
// shortest match, so its lists hold every candidate that can win.
static const int levellen[NLEVELS] = {3, 4, 6, 8, 12};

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

static list_t hashtable[NLEVELS][HASHSIZE];
static node_t hashtarget[NLEVELS][LZ_WINDOW];

// First stamp of the next block; 0 is never a valid stamp.
static uint32_t nextstamp = 1;

// Eight bytes, the first in the low bits whatever the machine's byte order,
// so that a mask of the low bytes keeps a prefix and the lowest set bit of a
// difference marks the first byte that differs.
static inline uint64_t Load64(const unsigned char* p)
{
    return (uint64_t)p[0] | ((uint64_t)p[1] << 8) | ((uint64_t)p[2] << 16) |
           ((uint64_t)p[3] << 24) | ((uint64_t)p[4] << 32) | ((uint64_t)p[5] << 40) |
           ((uint64_t)p[6] << 48) | ((uint64_t)p[7] << 56);
}

static inline uint32_t Load32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline uint32_t HashKey(uint64_t key)
{
    return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - HASHBITS));
}

// Hashes of the prefixes at p for every level whose length fits in the rem
// bytes left; returns how many levels that is. Each hash depends on its
// prefix's bytes only.
static inline int Hashes(const unsigned char* p, long rem, uint32_t* h)
{
    if (rem >= 12)
    {
        uint64_t a = Load64(p);
        uint64_t b = Load32(p + 8);
        h[0] = HashKey(a & 0xFFFFFFull);
        h[1] = HashKey((a & 0xFFFFFFFFull) ^ (1ull << 40));
        h[2] = HashKey((a & 0xFFFFFFFFFFFFull) ^ (2ull << 56));
        h[3] = HashKey(a ^ 0x5555555555555555ull);
        h[4] = HashKey(a ^ (b * 0xC2B2AE3D27D4EB4Full));
        return 5;
    }
    // The last bytes of a block: gather what there is, zeros behind it.
    uint64_t a = 0;
    for (long i = 0; i < rem && i < 8; i++)
    {
        a |= (uint64_t)p[i] << (8 * i);
    }
    int n = 0;
    if (rem >= 3)
    {
        h[n++] = HashKey(a & 0xFFFFFFull);
    }
    if (rem >= 4)
    {
        h[n++] = HashKey((a & 0xFFFFFFFFull) ^ (1ull << 40));
    }
    if (rem >= 6)
    {
        h[n++] = HashKey((a & 0xFFFFFFFFFFFFull) ^ (2ull << 56));
    }
    if (rem >= 8)
    {
        h[n++] = HashKey(a ^ 0x5555555555555555ull);
    }
    return n;
}

// Enters position stamp into the lists of its first n levels. Its slot's old
// position lies 4096 back and has just left the window, so it is dropped by
// being overwritten.
static inline void addnode(uint32_t stamp, const uint32_t* h, int n)
{
    uint32_t slot = stamp & WINDOWMASK;
    for (int l = 0; l < n; l++)
    {
        hashtarget[l][slot].next = hashtable[l][h[l]].start;
        hashtable[l][h[l]].start = stamp;
    }
}

// Leading bytes that agree between q and p, at most max (max <= 16).
static inline int MatchLength(const unsigned char* q, const unsigned char* p, int max)
{
    if (max == LZ_MAXMATCH)
    {
        uint64_t x = Load64(q) ^ Load64(p);
        if (x != 0)
        {
            return __builtin_ctzll(x) >> 3;
        }
        x = Load64(q + 8) ^ Load64(p + 8);
        if (x != 0)
        {
            return 8 + (__builtin_ctzll(x) >> 3);
        }
        return LZ_MAXMATCH;
    }
    int len = 0;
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
    uint32_t h[NLEVELS];

    while (lookahead < end)
    {
        if (putidbyte == 0)
        {
            idbyte = output++;
            *idbyte = 0;
        }
        putidbyte = (putidbyte + 1) & 7;

        long rem = end - lookahead;
        int lookaheadlen = rem < LZ_MAXMATCH ? (int)rem : LZ_MAXMATCH;
        uint32_t cur = base + (uint32_t)(lookahead - input);
        int nlev = Hashes(lookahead, rem, h);
        int encodedlen = 0;
        uint32_t encodedstamp = 0;

        if (nlev > 0)
        {
            uint32_t low = (cur - base > LZ_WINDOW) ? cur - LZ_WINDOW : base;

            // The nearest real match of at least three bytes.
            uint32_t cand = hashtable[0][h[0]].start;
            while (cand >= low)
            {
                int samelen = MatchLength(input + (cand - base), lookahead, lookaheadlen);
                if (samelen >= LZ_MINMATCH)
                {
                    encodedlen = samelen;
                    encodedstamp = cand;
                    break;
                }
                cand = hashtarget[0][cand & WINDOWMASK].next;
            }

            if (encodedlen > 0)
            {
                // Climb: the nearest match at the first level above the best
                // length, until a level has none or the best cannot grow.
                int cap = lookaheadlen;
                int found = 0; // level whose walk gave the best
                int l = 1;
                while (encodedlen < cap)
                {
                    while (l < nlev && levellen[l] <= encodedlen)
                    {
                        l++;
                    }
                    if (l == nlev)
                    {
                        break;
                    }
                    int need = levellen[l];
                    int samelen = 0;
                    cand = hashtable[l][h[l]].start;
                    while (cand >= low)
                    {
                        samelen = MatchLength(input + (cand - base), lookahead, lookaheadlen);
                        if (samelen >= need)
                        {
                            break;
                        }
                        cand = hashtarget[l][cand & WINDOWMASK].next;
                    }
                    if (cand < low)
                    {
                        // No match reaches need bytes.
                        cap = need - 1;
                        break;
                    }
                    encodedlen = samelen;
                    encodedstamp = cand;
                    found = l;
                }

                if (encodedlen < cap)
                {
                    // Every match longer than the best lies on the list of the
                    // highest level it reaches. Nearer entries than the best
                    // on the level that found it fall short of that level.
                    int k = nlev - 1;
                    while (levellen[k] > encodedlen)
                    {
                        k--;
                    }
                    cand = (k == found) ? hashtarget[k][encodedstamp & WINDOWMASK].next
                                        : hashtable[k][h[k]].start;
                    while (cand >= low)
                    {
                        const unsigned char* q = input + (cand - base);
                        if (q[encodedlen] == lookahead[encodedlen])
                        {
                            int samelen = MatchLength(q, lookahead, lookaheadlen);
                            if (samelen > encodedlen)
                            {
                                encodedlen = samelen;
                                encodedstamp = cand;
                                if (samelen == cap)
                                {
                                    break;
                                }
                            }
                        }
                        cand = hashtarget[k][cand & WINDOWMASK].next;
                    }
                }
            }
        }

        if (encodedlen >= LZ_MINMATCH)
        {
            *idbyte = (unsigned char)((*idbyte >> 1) | 0x80);
            int d = (int)(cur - encodedstamp) - 1;
            *output++ = (unsigned char)(d >> 4);
            *output++ = (unsigned char)(((d & 0x0F) << 4) | (encodedlen - 1));
        }
        else
        {
            encodedlen = 1;
            *idbyte = (unsigned char)(*idbyte >> 1);
            *output++ = *lookahead;
        }

        // Every position enters the window, also those a code covers, each
        // on the levels whose prefix still fits in the block.
        addnode(cur, h, nlev);
        lookahead++;
        for (int i = 1; i < encodedlen; i++)
        {
            int m = Hashes(lookahead, end - lookahead, h);
            addnode(cur + (uint32_t)i, h, m);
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
