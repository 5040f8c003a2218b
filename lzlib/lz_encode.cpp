// The compressor: greedy LZ77 over a 4096-byte window.
//
// At every position the stream takes the longest earlier match of 3 to 16
// bytes whose start lies at most 4096 bytes back, the nearest one when several
// are equally long, and otherwise one literal. The console's expander reads
// exactly this parse back, so any search is fine as long as it finds the same
// match.
//
// This one keeps the window in several sets of lists. Set l links, newest
// first, the positions by a hash of their first levellen[l] bytes (3, 4, 6
// and 8), so every earlier position that agrees with the current one in at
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

#define NLEVELS 4
#define HASHBITS 15
#define HASHSIZE (1 << HASHBITS)
#define WINDOWMASK (LZ_WINDOW - 1)

// Prefix length keyed by each set, ascending. Level 0 keys the format's
// shortest match, so its lists hold every candidate that can win.
static constexpr int levellen[NLEVELS] = {3, 4, 6, 8};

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

// Hash of the first len bytes at p, given the 16 bytes there as a and b.
// It depends on those bytes only, and the levels keep separate tables, so
// two levels may share the function.
static inline uint32_t LevelHash(uint64_t a, uint64_t b, int len)
{
    if (len < 8)
    {
        return HashKey(a & ((1ull << (8 * len)) - 1));
    }
    if (len == 8)
    {
        return HashKey(a);
    }
    uint64_t tail = len < 16 ? (b & ((1ull << (8 * (len - 8))) - 1)) : b;
    return HashKey(a ^ (tail * 0xC2B2AE3D27D4EB4Full));
}

// Hashes of the prefixes at p, one per level, from the 16 bytes there.
static inline void Hashes(const unsigned char* p, uint32_t* h)
{
    uint64_t a = Load64(p);
    uint64_t b = levellen[NLEVELS - 1] > 8 ? Load64(p + 8) : 0;
    for (int l = 0; l < NLEVELS; l++)
    {
        h[l] = LevelHash(a, b, levellen[l]);
    }
}

// The 3-byte hash alone, for the last bytes of a block, where fewer than 16
// are left; it equals h[0] of Hashes.
static inline uint32_t Hash3(const unsigned char* p)
{
    uint64_t a = (uint64_t)p[0] | ((uint64_t)p[1] << 8) | ((uint64_t)p[2] << 16);
    return HashKey(a);
}

// Enters position stamp into the lists of every level. Its slot's old
// position lies 4096 back and has just left the window, so it is dropped by
// being overwritten.
static inline void addnode(uint32_t stamp, const uint32_t* h)
{
    uint32_t slot = stamp & WINDOWMASK;
    for (int l = 0; l < NLEVELS; l++)
    {
        hashtarget[l][slot].next = hashtable[l][h[l]].start;
        hashtable[l][h[l]].start = stamp;
    }
}

// The same for a position near the block's end, on the 3-byte level only.
static inline void addnode3(uint32_t stamp, uint32_t h0)
{
    hashtarget[0][stamp & WINDOWMASK].next = hashtable[0][h0].start;
    hashtable[0][h0].start = stamp;
}

// Enters the position at p, rem bytes before the block's end, on the levels
// whose prefix fits. A position with fewer than 16 bytes left is only ever
// searched for by positions behind it, which walk the 3-byte level alone.
static inline void Enter(uint32_t stamp, const unsigned char* p, int rem)
{
    if (rem >= LZ_MAXMATCH)
    {
        uint32_t h[NLEVELS];
        Hashes(p, h);
        addnode(stamp, h);
    }
    else if (rem >= LZ_MINMATCH)
    {
        addnode3(stamp, Hash3(p));
    }
}

// Leading bytes that agree between q and p, all 16 of them at most; both
// must have 16 bytes inside the block.
static inline int MatchLength16(const unsigned char* q, const unsigned char* p)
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

// Leading bytes that agree between q and p, at most max.
static inline int MatchLength(const unsigned char* q, const unsigned char* p, int max)
{
    int len = 0;
    while (len < max && q[len] == p[len])
    {
        len++;
    }
    return len;
}

// Longest match for the position at stamp cur, at p, with at least 16 bytes
// left; its start through *matchstamp. Every earlier position of the window
// has been entered on all levels.
static inline int FindMatch(const unsigned char* input, uint32_t base, uint32_t cur,
                            const unsigned char* p, const uint32_t* h, uint32_t* matchstamp)
{
    uint32_t low = (cur - base > LZ_WINDOW) ? cur - LZ_WINDOW : base;

    // The nearest real match of at least three bytes.
    int best = 0;
    uint32_t beststamp = 0;
    uint32_t cand = hashtable[0][h[0]].start;
    while (cand >= low)
    {
        int samelen = MatchLength16(input + (cand - base), p);
        if (samelen >= LZ_MINMATCH)
        {
            best = samelen;
            beststamp = cand;
            break;
        }
        cand = hashtarget[0][cand & WINDOWMASK].next;
    }
    if (best == 0)
    {
        return 0;
    }

    // Climb: the nearest match at the first level above the best length,
    // until a level has none or the best cannot grow.
    int cap = LZ_MAXMATCH;
    int found = 0; // level whose walk gave the best
    for (int l = 1; l < NLEVELS && best < cap; l++)
    {
        int need = levellen[l];
        if (need <= best)
        {
            continue;
        }
        int samelen = 0;
        cand = hashtable[l][h[l]].start;
        while (cand >= low)
        {
            samelen = MatchLength16(input + (cand - base), p);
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
        best = samelen;
        beststamp = cand;
        found = l;
    }

    if (best < cap)
    {
        // Every match longer than the best lies on the list of the highest
        // level it reaches. Entries nearer than the best on the level that
        // found it fall short of that level.
        int k = NLEVELS - 1;
        while (levellen[k] > best)
        {
            k--;
        }
        cand = (k == found) ? hashtarget[k][beststamp & WINDOWMASK].next : hashtable[k][h[k]].start;
        while (cand >= low)
        {
            const unsigned char* q = input + (cand - base);
            if (q[best] == p[best])
            {
                int samelen = MatchLength16(q, p);
                if (samelen > best)
                {
                    best = samelen;
                    beststamp = cand;
                    if (samelen == cap)
                    {
                        break;
                    }
                }
            }
            cand = hashtarget[k][cand & WINDOWMASK].next;
        }
    }
    *matchstamp = beststamp;
    return best;
}

// Longest match for a position with fewer than 16 bytes left, lookaheadlen
// of them: one walk of the 3-byte level, nearest first, replacing the best
// only by a strictly longer match.
static int FindMatchTail(const unsigned char* input, uint32_t base, uint32_t cur,
                         const unsigned char* p, int lookaheadlen, uint32_t* matchstamp)
{
    uint32_t low = (cur - base > LZ_WINDOW) ? cur - LZ_WINDOW : base;
    int best = 0;
    uint32_t cand = hashtable[0][Hash3(p)].start;
    while (cand >= low)
    {
        const unsigned char* q = input + (cand - base);
        if (q[best] == p[best])
        {
            int samelen = MatchLength(q, p, lookaheadlen);
            if (samelen > best)
            {
                best = samelen;
                *matchstamp = cand;
                if (samelen == lookaheadlen)
                {
                    break;
                }
            }
        }
        cand = hashtarget[0][cand & WINDOWMASK].next;
    }
    return best;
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

    // The id byte's bits are gathered in idbits and stored when its group is
    // full: a group of eight tokens is always followed by another token, the
    // terminator at least, so the next group's id byte is reserved at once.
    unsigned char* output = ostart;
    unsigned char* idbyte = output++;
    unsigned idbits = 0;
    int putidbyte = 0;

    int pos = 0;
    while (pos < n)
    {
        const unsigned char* lookahead = input + pos;
        int rem = n - pos;
        uint32_t cur = base + (uint32_t)pos;
        uint32_t matchstamp = 0;
        int encodedlen;
        uint32_t h[NLEVELS];

        if (rem >= LZ_MAXMATCH)
        {
            Hashes(lookahead, h);
            encodedlen = FindMatch(input, base, cur, lookahead, h, &matchstamp);
            addnode(cur, h);
        }
        else
        {
            encodedlen = rem >= LZ_MINMATCH
                             ? FindMatchTail(input, base, cur, lookahead, rem, &matchstamp)
                             : 0;
            if (rem >= LZ_MINMATCH)
            {
                addnode3(cur, Hash3(lookahead));
            }
        }

        if (encodedlen >= LZ_MINMATCH)
        {
            idbits = (idbits >> 1) | 0x80;
            int d = (int)(cur - matchstamp) - 1;
            *output++ = (unsigned char)(d >> 4);
            *output++ = (unsigned char)(((d & 0x0F) << 4) | (encodedlen - 1));
            // Every position enters the window, also those a code covers.
            for (int i = 1; i < encodedlen; i++)
            {
                Enter(cur + (uint32_t)i, lookahead + i, rem - i);
            }
        }
        else
        {
            encodedlen = 1;
            idbits >>= 1;
            *output++ = *lookahead;
        }
        pos += encodedlen;

        if (++putidbyte == 8)
        {
            *idbyte = (unsigned char)idbits;
            idbyte = output++;
            idbits = 0;
            putidbyte = 0;
        }
    }

    // The terminator is a code: in a fresh group it is the id byte 01; in a
    // partial group its bit goes in above the tokens, which are then shifted
    // down so the group's first token sits in bit 0.
    if (putidbyte == 0)
    {
        *idbyte = 0x01;
    }
    else
    {
        *idbyte = (unsigned char)(((idbits >> 1) | 0x80) >> (7 - putidbyte));
    }
    *output++ = 0;
    *output++ = 0;

    *size = (int)(output - ostart);
    return ostart;
}
