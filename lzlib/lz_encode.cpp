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
//
// Runs of one byte value fill the 8-byte lists with long stretches of
// neighbouring positions that all start with eight copies of it. When the
// current position starts that way too, a stretch inside one earlier run is
// taken as a whole: along it the run left at each position grows by one per
// step back, so how far each of them agrees with the current position
// follows from the two run lengths alone, without walking it.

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

// A slot's links for all levels lie side by side, so entering a position
// writes one place of the window table.
static list_t hashtable[NLEVELS][HASHSIZE];
static node_t hashtarget[LZ_WINDOW][NLEVELS];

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

// Multiplicative hash: the top HASHBITS bits of the product. Shifting the
// eight bytes of Load64 left by 64 - 8n keeps just the first n of them, so
// one load gives every level's key. A hash depends on its prefix only, and
// the levels keep separate tables, so they may share the function; which
// function it is changes how many collisions the walks drop, never the
// match they find.
static inline uint32_t HashKey(uint64_t key)
{
    return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - HASHBITS));
}

// Hashes of the prefixes at p, one per level, from the 8 bytes there.
static inline void Hashes(const unsigned char* p, uint32_t* h)
{
    static_assert(NLEVELS == 4 && levellen[0] == 3 && levellen[1] == 4 && levellen[2] == 6 &&
                      levellen[3] == 8,
                  "Hashes knows the prefix lengths");
    uint64_t a = Load64(p);
    h[0] = HashKey(a << 40);
    h[1] = HashKey(a << 32);
    h[2] = HashKey(a << 16);
    h[3] = HashKey(a);
}

// The 3-byte hash alone, for the last bytes of a block, where fewer than 16
// are left; it equals h[0] of Hashes.
static inline uint32_t Hash3(const unsigned char* p)
{
    uint64_t a = ((uint64_t)p[0] << 40) | ((uint64_t)p[1] << 48) | ((uint64_t)p[2] << 56);
    return HashKey(a);
}

// Enters position stamp into the lists of every level. Its slot's old
// position lies 4096 back and has just left the window, so it is dropped by
// being overwritten. The levels' tables are apart, so all four heads are
// read before any is written.
static inline void addnode(uint32_t stamp, const uint32_t* h)
{
    node_t* t = hashtarget[stamp & WINDOWMASK];
    uint32_t o0 = hashtable[0][h[0]].start;
    uint32_t o1 = hashtable[1][h[1]].start;
    uint32_t o2 = hashtable[2][h[2]].start;
    uint32_t o3 = hashtable[3][h[3]].start;
    hashtable[0][h[0]].start = stamp;
    hashtable[1][h[1]].start = stamp;
    hashtable[2][h[2]].start = stamp;
    hashtable[3][h[3]].start = stamp;
    t[0].next = o0;
    t[1].next = o1;
    t[2].next = o2;
    t[3].next = o3;
}

// The same for a position near the block's end, on the 3-byte level only.
static inline void addnode3(uint32_t stamp, uint32_t h0)
{
    hashtarget[stamp & WINDOWMASK][0].next = hashtable[0][h0].start;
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

// One step of a nearest-first walk: the candidate at q (stamp cand) replaces
// the best only when it agrees with p in strictly more bytes, so the nearest
// of equally long matches is kept. A longer match must agree at the byte where
// the best so far stopped, which rejects most candidates at once. True when
// the best has reached cap and no farther candidate can do better.
static inline bool TakeLonger(const unsigned char* q, const unsigned char* p, uint32_t cand,
                              int cap, int* best, uint32_t* beststamp)
{
    if (q[*best] != p[*best])
    {
        return false;
    }
    int samelen = MatchLength16(q, p);
    if (samelen <= *best)
    {
        return false;
    }
    *best = samelen;
    *beststamp = cand;
    return samelen == cap;
}

// Leading bytes at q equal to the byte whose eight copies are v8, at most 16.
static inline int RunLength16(const unsigned char* q, uint64_t v8)
{
    uint64_t x = Load64(q) ^ v8;
    if (x != 0)
    {
        return __builtin_ctzll(x) >> 3;
    }
    x = Load64(q + 8) ^ v8;
    if (x != 0)
    {
        return 8 + (__builtin_ctzll(x) >> 3);
    }
    return LZ_MAXMATCH;
}

// The final walk of the 8-byte level for a position p that starts with eight
// copies of one byte v: the walk of FindMatch from cand on, with the best so
// far and its cap, but a stretch of the list that lies inside one earlier
// run of v is taken as a whole.
//
// With rp the run of v at p and rx the run at a position x, both counted to
// at most 16, p and x agree in min(rp, rx) bytes when the two differ, since
// at that offset one of them holds v and the other does not; only when they
// are equal below 16 can they agree further, and a comparison tells how far.
// Going back from a position q inside a run, rx grows by one per step, so
// the nearest position of a stretch that agrees the most follows from rq and
// rp: the walk, which takes only a strictly longer match, would have kept
// exactly that one.
static int RunWalk(const unsigned char* input, uint32_t base, uint32_t low, const unsigned char* p,
                   uint32_t cand, int best, uint32_t beststamp, int cap, uint32_t* matchstamp)
{
    unsigned char v = p[0];
    uint64_t v8 = Load64(p);
    int rp = RunLength16(p, v8);
    const unsigned char* lowp = input + (low - base);
    while (cand >= low)
    {
        const unsigned char* q = input + (cand - base);
        if (Load64(q) == v8)
        {
            // q and every position back to s, the start of its run or of
            // the window, begin with eight copies of v. They share the hash,
            // and each entered the list right after the one before it, so
            // they are the list's next entries, one step back each.
            const unsigned char* s = q;
            while (s - lowp >= 8 && Load64(s - 8) == v8)
            {
                s -= 8;
            }
            while (s > lowp && s[-1] == v)
            {
                s--;
            }
            int rq = RunLength16(q, v8);
            int span = (int)(q - s);
            int rbottom = rq + span < LZ_MAXMATCH ? rq + span : LZ_MAXMATCH;
            // top: the most that a position of the stretch agrees with p;
            // at: the nearest position that agrees that much.
            int top;
            const unsigned char* at;
            if (rp == LZ_MAXMATCH)
            {
                // Each agrees as far as its own run goes.
                top = rbottom;
                at = q - (rbottom > rq ? rbottom - rq : 0);
            }
            else if (rq > rp)
            {
                // Every run here is longer than p's: rp bytes each.
                top = rp;
                at = q;
            }
            else if (rp - rq <= span)
            {
                // The one position whose run is as long as p's agrees at
                // least rp bytes, the nearer ones less, the farther ones rp.
                at = q - (rp - rq);
                top = MatchLength16(at, p);
            }
            else
            {
                // Every run here is shorter than p's; the oldest is longest.
                top = rbottom;
                at = s;
            }
            if (top > best)
            {
                best = top;
                beststamp = base + (uint32_t)(at - input);
                if (best == cap)
                {
                    break;
                }
            }
            cand = hashtarget[(base + (uint32_t)(s - input)) & WINDOWMASK][NLEVELS - 1].next;
            continue;
        }
        if (TakeLonger(q, p, cand, cap, &best, &beststamp))
        {
            break;
        }
        cand = hashtarget[cand & WINDOWMASK][NLEVELS - 1].next;
    }
    *matchstamp = beststamp;
    return best;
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
        cand = hashtarget[cand & WINDOWMASK][0].next;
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
            cand = hashtarget[cand & WINDOWMASK][l].next;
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
        cand = (k == found) ? hashtarget[beststamp & WINDOWMASK][k].next : hashtable[k][h[k]].start;
        // In a run the 8-byte lists are long and mostly the run itself.
        if (k == NLEVELS - 1 && Load64(p) == 0x0101010101010101ull * p[0])
        {
            return RunWalk(input, base, low, p, cand, best, beststamp, cap, matchstamp);
        }
        while (cand >= low)
        {
            if (TakeLonger(input + (cand - base), p, cand, cap, &best, &beststamp))
            {
                break;
            }
            cand = hashtarget[cand & WINDOWMASK][k].next;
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
        cand = hashtarget[cand & WINDOWMASK][0].next;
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
