// SPDX-License-Identifier: MIT
// The compressor: greedy LZ77 over a 4096-byte window.
//
// At every position the stream takes the longest earlier match of 3 to 16
// bytes whose start lies at most 4096 bytes back, the nearest one when several
// are equally long, and otherwise one literal. The console's expander reads
// exactly this parse back, so any search is fine as long as it finds the same
// match.
//
// How this one searches: every position of a block is linked, newest first,
// into four sets of hash lists keyed by its first 3, 4, 6 and 8 bytes, in a
// tight loop of its own one window ahead of the parse. A search asks the
// 4-byte list first, since most matches are short, then only the longer sets
// that the answer so far does not reach, the 8-byte one first, and settles
// with one walk of one list, nearest first, that replaces the best only by a
// strictly longer match. In runs of one byte value the 8-byte walk takes a
// stretch of the run at a time (RunWalk). Why that gives exactly the nearest
// of the longest matches, as a walk over every window position would, is
// set out in "Why the search is exact" at the end of this file.

#include "lzlib/lzlib.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define NLEVELS 4
#define HASHBITS 15
#define HASHSIZE (1 << HASHBITS)

// The slots form a ring of two windows. Positions are linked at most one
// window ahead of the parse, and a slot is reused only by the position 8192
// after its own, when the parse is already more than a window past it.
#define RINGSIZE (2 * LZ_WINDOW)
#define RINGMASK (RINGSIZE - 1)
#define LINKAHEAD LZ_WINDOW

// Prefix length keyed by each set, ascending. Level 0 keys the format's
// shortest match, so its lists hold every candidate that can win.
static constexpr int levellen[NLEVELS] = {3, 4, 6, 8};

// Positions are stamps from a counter that runs on across calls, so entries
// left by an earlier block are older than any window of the current one.
typedef struct list_struct
{
    uint32_t start; // newest linked position with this hash
} list_t;

typedef struct node_struct
{
    uint32_t next; // the position before this slot's one with the same hash
} node_t;

// One compressor's window: its lists and its stamp counter. Each level has
// a ring of its own: a walk follows one level's links, and those of the
// recent window then share as few cache lines as they can.
//
// nextstamp is the first stamp of the next block. Blocks start on a multiple
// of RINGSIZE, so a block's position i has slot i & RINGMASK; 0 is never a
// valid stamp, so a record of zeros is an empty window (its first block
// starts at RINGSIZE). More than a window's worth of unused stamps lies
// between one block and the next (see "Stamps" at the end of the file).
struct lzencoder_struct
{
    list_t hashtable[NLEVELS][HASHSIZE];
    node_t hashtarget[NLEVELS][RINGSIZE];
    uint32_t nextstamp;
};

// The window of encode, which has no record of its own to pass.
static lzencoder_t sharedencoder;

// Eight bytes, the first in the low bits whatever the machine's byte order,
// so that a mask of the low bytes keeps a prefix and the lowest set bit of a
// difference marks the first byte that differs.
static inline uint64_t Load64(const unsigned char* p)
{
    return (uint64_t)p[0] | ((uint64_t)p[1] << 8) | ((uint64_t)p[2] << 16) |
           ((uint64_t)p[3] << 24) | ((uint64_t)p[4] << 32) | ((uint64_t)p[5] << 40) |
           ((uint64_t)p[6] << 48) | ((uint64_t)p[7] << 56);
}

// Multiplicative hashes: the top HASHBITS bits of the key times an odd
// constant, the key being the bytes from Load64 in a 32- or 64-bit word.
// Multiplying by the constant shifted left by k bits is multiplying the key
// shifted left by k, which pushes its top k bits out of the product, so
// Hash3 keeps 3 of 4 bytes and Hash6 6 of 8, and one load gives every
// level's key. A hash depends on its prefix only, and each level has its
// own table; which functions they are changes how many collisions the
// walks drop, never the match they find.
#define HASH32 0x9E3779B1u
#define HASH64 0x9E3779B97F4A7C15ull

static inline uint32_t Hash3(uint32_t a32)
{
    return (a32 * (HASH32 << 8)) >> (32 - HASHBITS);
}

static inline uint32_t Hash4(uint32_t a32)
{
    return (a32 * HASH32) >> (32 - HASHBITS);
}

static inline uint32_t Hash6(uint64_t a)
{
    return (uint32_t)((a * (HASH64 << 16)) >> (64 - HASHBITS));
}

static inline uint32_t Hash8(uint64_t a)
{
    return (uint32_t)((a * HASH64) >> (64 - HASHBITS));
}

// Enters positions from to to - 1 of the block of n bytes at input (stamp
// base) into the lists. Each position's slot gets the heads it finds, and
// the position becomes the head of its lists. A position with 8 bytes or
// more left enters every level; one with 3 to 7 left is never searched
// beyond level 0 (only positions after it can take it, and they have fewer
// than 16 bytes left), so it enters level 0 alone.
// Kept out of line: it runs once per window of positions, and inlined into
// the parse it would take registers that the parse loop needs.
__attribute__((noinline)) static void Link(lzencoder_t* z, const unsigned char* input,
                                           uint32_t base, int from, int to, int n)
{
    int full = to < n - 7 ? to : n - 7;
    int i = from;
    if (i < full)
    {
        uint32_t* tab0 = &z->hashtable[0][0].start;
        uint32_t* tab1 = &z->hashtable[1][0].start;
        uint32_t* tab2 = &z->hashtable[2][0].start;
        uint32_t* tab3 = &z->hashtable[3][0].start;
        node_t* t = &z->hashtarget[0][(uint32_t)i & RINGMASK];
        uint32_t stamp = base + (uint32_t)i;
        const unsigned char* end = input + full;
        for (const unsigned char* ip = input + i; ip < end; ip++, t++, stamp++)
        {
            uint64_t a = Load64(ip);
            uint32_t h0 = Hash3((uint32_t)a);
            uint32_t h1 = Hash4((uint32_t)a);
            uint32_t h2 = Hash6(a);
            uint32_t h3 = Hash8(a);
            uint32_t o0 = tab0[h0];
            tab0[h0] = stamp;
            uint32_t o1 = tab1[h1];
            tab1[h1] = stamp;
            uint32_t o2 = tab2[h2];
            tab2[h2] = stamp;
            uint32_t o3 = tab3[h3];
            tab3[h3] = stamp;
            t[0 * RINGSIZE].next = o0;
            t[1 * RINGSIZE].next = o1;
            t[2 * RINGSIZE].next = o2;
            t[3 * RINGSIZE].next = o3;
        }
        i = full;
    }
    int last = to < n - 2 ? to : n - 2;
    for (; i < last; i++)
    {
        uint32_t a32 =
            (uint32_t)input[i] | ((uint32_t)input[i + 1] << 8) | ((uint32_t)input[i + 2] << 16);
        uint32_t h0 = Hash3(a32);
        z->hashtarget[0][(uint32_t)i & RINGMASK].next = z->hashtable[0][h0].start;
        z->hashtable[0][h0].start = base + (uint32_t)i;
    }
}

// A match: its length, 0 for none, and the stamp of its start.
typedef struct
{
    int len;
    uint32_t stamp;
} match_t;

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

// The link of level k in the slot of the position with stamp s.
static inline uint32_t Next(const lzencoder_t* z, uint32_t s, int k)
{
    return z->hashtarget[k][s & RINGMASK].next;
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
// copies of one byte v: the walk of WalkOn from cand on, with the best so
// far and its cap, but a stretch of the list that lies inside one earlier
// run of v is taken as a whole, its best position worked out from the run
// lengths rp (at p) and rq (at the stretch's nearest position q) instead of
// compared one by one ("Runs" at the end of the file says why that is the
// position the plain walk would keep). It saves 3 to 4.5 % of the
// instructions of "-ENCODE" on the Freedoom WADs, and two thirds on data of
// long runs of one byte among short ones.
static match_t RunWalk(const lzencoder_t* z, const unsigned char* input, uint32_t base,
                       uint32_t low, const unsigned char* p, uint32_t cand, int best,
                       uint32_t beststamp, int cap)
{
    unsigned char v = p[0];
    uint64_t v8 = Load64(p);
    int rp = RunLength16(p, v8);
    // The run search stops at the window or the block, whichever is nearer.
    const unsigned char* lowp = input + (low > base ? low - base : 0);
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
            while (s - lowp >= 8)
            {
                uint64_t x = Load64(s - 8) ^ v8;
                if (x != 0)
                {
                    // The bytes above the highest one that differs.
                    s -= __builtin_clzll(x) >> 3;
                    break;
                }
                s -= 8;
            }
            if (s - lowp < 8)
            {
                while (s > lowp && s[-1] == v)
                {
                    s--;
                }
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
            cand = Next(z, base + (uint32_t)(s - input), NLEVELS - 1);
            continue;
        }
        if (TakeLonger(q, p, cand, cap, &best, &beststamp))
        {
            break;
        }
        cand = Next(z, cand, NLEVELS - 1);
    }
    return match_t{best, beststamp};
}

// Walks level k on from its entry first, which agrees with p in best bytes,
// nearest first, for the nearest match strictly longer than best, up to
// cap. Returns the longest match, first's own when none is longer.
static inline match_t WalkOn(const lzencoder_t* z, const unsigned char* input, uint32_t base,
                             uint32_t low, const unsigned char* p, int k, uint32_t first, int best,
                             int cap)
{
    uint32_t beststamp = first;
    if (best < cap)
    {
        uint32_t cand = Next(z, first, k);
        // In a run the 8-byte lists are long and mostly the run itself.
        if (k == NLEVELS - 1 && Load64(p) == 0x0101010101010101ull * p[0])
        {
            return RunWalk(z, input, base, low, p, cand, best, beststamp, cap);
        }
        while (cand >= low)
        {
            if (TakeLonger(input + (cand - base), p, cand, cap, &best, &beststamp))
            {
                break;
            }
            cand = Next(z, cand, k);
        }
    }
    return match_t{best, beststamp};
}

// The nearest real entry of level k from *cand on, one that agrees with p
// in at least levellen[k] bytes: true with its stamp in *cand and how far it
// agrees in *len, false when the list holds none inside the window.
static inline bool FirstReal(const lzencoder_t* z, const unsigned char* input, uint32_t base,
                             uint32_t low, const unsigned char* p, int k, uint32_t* cand, int* len)
{
    uint32_t c = *cand;
    while (c >= low)
    {
        int samelen = MatchLength16(input + (c - base), p);
        if (samelen >= levellen[k])
        {
            *cand = c;
            *len = samelen;
            return true;
        }
        c = Next(z, c, k);
    }
    return false;
}

// Longest match for the position at stamp cur, at p, with at least 16 bytes
// left. Every earlier position of the window has been linked on all levels.
static inline match_t FindMatch(const lzencoder_t* z, const unsigned char* input, uint32_t base,
                                uint32_t cur, const unsigned char* p)
{
    static_assert(NLEVELS == 4, "FindMatch asks four levels");
    uint32_t low = cur - LZ_WINDOW;

    // Most literals have no 3-byte list inside the window at all.
    uint32_t c0 = Next(z, cur, 0);
    if (c0 < low)
    {
        return match_t{0, 0};
    }
    int len1;
    uint32_t c1 = Next(z, cur, 1);
    if (!FirstReal(z, input, base, low, p, 1, &c1, &len1))
    {
        // No match reaches 4 bytes: the nearest 3-byte one, if any.
        uint32_t c = c0;
        int len;
        if (FirstReal(z, input, base, low, p, 0, &c, &len))
        {
            return match_t{LZ_MINMATCH, c};
        }
        return match_t{0, 0};
    }
    // c1, the nearest match of at least 4 bytes, is also the nearest real
    // entry of every level that its length reaches.
    if (len1 >= levellen[3])
    {
        return WalkOn(z, input, base, low, p, 3, c1, len1, LZ_MAXMATCH);
    }
    int len;
    uint32_t c = Next(z, cur, 3);
    if (FirstReal(z, input, base, low, p, 3, &c, &len))
    {
        return WalkOn(z, input, base, low, p, 3, c, len, LZ_MAXMATCH);
    }
    if (len1 >= levellen[2])
    {
        return WalkOn(z, input, base, low, p, 2, c1, len1, levellen[3] - 1);
    }
    c = Next(z, cur, 2);
    if (FirstReal(z, input, base, low, p, 2, &c, &len))
    {
        return WalkOn(z, input, base, low, p, 2, c, len, levellen[3] - 1);
    }
    return WalkOn(z, input, base, low, p, 1, c1, len1, levellen[2] - 1);
}

// Longest match for a position with fewer than 16 bytes left, lookaheadlen
// of them: one walk of the 3-byte level, nearest first, replacing the best
// only by a strictly longer match.
static match_t FindMatchTail(const lzencoder_t* z, const unsigned char* input, uint32_t base,
                             uint32_t cur, const unsigned char* p, int lookaheadlen)
{
    uint32_t low = cur - LZ_WINDOW;
    int best = 0;
    uint32_t beststamp = 0;
    uint32_t cand = Next(z, cur, 0);
    while (cand >= low)
    {
        const unsigned char* q = input + (cand - base);
        if (q[best] == p[best])
        {
            int samelen = MatchLength(q, p, lookaheadlen);
            if (samelen > best)
            {
                best = samelen;
                beststamp = cand;
                if (samelen == lookaheadlen)
                {
                    break;
                }
            }
        }
        cand = Next(z, cand, 0);
    }
    return match_t{best, beststamp};
}

// A stream being written: the next output byte and the group under way.
typedef struct
{
    unsigned char* output;
    unsigned char* idbyte; // the group's id byte
    // The group's bits so far above a marker bit: with k tokens, token j is
    // in bit 16 - k + j and the marker in bit 7 - k, so the low byte turns 0
    // with the eighth token and the group's count needs no counter of its
    // own (one more value that the parse loop would keep in memory).
    unsigned idbits;
} stream_t;

// idbits of a group without tokens.
#define IDMARKER 0x80u

// Writes the token at lookahead: a code of encodedlen bytes at distance
// when encodedlen is 3 or more, else a literal. Returns the bytes it takes.
static inline int PutToken(stream_t* st, const unsigned char* lookahead, uint32_t distance,
                           int encodedlen)
{
    int taken;
    if (encodedlen >= LZ_MINMATCH)
    {
        int d = (int)distance - 1;
        st->idbits = (st->idbits >> 1) | 0x8000u;
        st->output[0] = (unsigned char)(d >> 4);
        st->output[1] = (unsigned char)(((d & 0x0F) << 4) | (encodedlen - 1));
        st->output += 2;
        taken = encodedlen;
    }
    else
    {
        st->idbits >>= 1;
        *st->output++ = *lookahead;
        taken = 1;
    }
    if ((st->idbits & 0xFF) == 0)
    {
        *st->idbyte = (unsigned char)(st->idbits >> 8);
        st->idbyte = st->output++;
        st->idbits = IDMARKER;
    }
    return taken;
}

// Links the next window of positions from linked on; returns the new end.
// The distance to the end is compared, not linked + LINKAHEAD, which passes
// INT_MAX in the last window of a block of more than INT_MAX - LINKAHEAD
// bytes.
static inline int LinkAhead(lzencoder_t* z, const unsigned char* input, uint32_t base, int linked,
                            int n)
{
    int to = n - linked > LINKAHEAD ? linked + LINKAHEAD : n;
    Link(z, input, base, linked, to, n);
    return to;
}

unsigned char* encodewith(lzencoder_t* z, unsigned char* input, int inputlen, size_t* size)
{
    int n = inputlen > 0 ? inputlen : 0;
    unsigned char* ostart = (unsigned char*)malloc(LZ_BOUND((size_t)n));
    if (ostart == nullptr)
    {
        return nullptr;
    }
    *size = encodeinto(z, input, inputlen, ostart);
    return ostart;
}

size_t encodeinto(lzencoder_t* z, const unsigned char* input, int inputlen, unsigned char* ostart)
{
    int n = inputlen > 0 ? inputlen : 0;

    // Each block takes its length in stamps, rounded up to the ring, and one
    // ring more as the gap before the next block.
    uint32_t span = (((uint32_t)n + RINGMASK) & ~(uint32_t)RINGMASK) + RINGSIZE;
    if (z->nextstamp == 0)
    {
        z->nextstamp = RINGSIZE;
    }
    if (z->nextstamp > UINT32_MAX - span)
    {
        memset(z->hashtable, 0, sizeof(z->hashtable));
        memset(z->hashtarget, 0, sizeof(z->hashtarget));
        z->nextstamp = RINGSIZE;
    }
    uint32_t base = z->nextstamp;
    z->nextstamp += span;

    // The id byte's bits are gathered in idbits and stored when its group is
    // full: a group of eight tokens is always followed by another token, the
    // terminator at least, so the next group's id byte is reserved at once.
    stream_t st;
    st.output = ostart;
    st.idbyte = st.output++;
    st.idbits = IDMARKER;

    // Positions with 16 bytes left, then the last few, where a match is
    // bounded by what remains.
    int pos = 0;
    int linked = 0;
    int fastend = n - (LZ_MAXMATCH - 1);
    while (pos < fastend)
    {
        if (pos >= linked)
        {
            linked = LinkAhead(z, input, base, linked, n);
        }
        int stop = linked < fastend ? linked : fastend;
        while (pos < stop)
        {
            uint32_t cur = base + (uint32_t)pos;
            match_t m = FindMatch(z, input, base, cur, input + pos);
            pos += PutToken(&st, input + pos, cur - m.stamp, m.len);
        }
    }
    while (pos < n)
    {
        if (pos >= linked)
        {
            linked = LinkAhead(z, input, base, linked, n);
        }
        int rem = n - pos;
        uint32_t cur = base + (uint32_t)pos;
        match_t m = {0, 0};
        if (rem >= LZ_MINMATCH)
        {
            m = FindMatchTail(z, input, base, cur, input + pos, rem);
        }
        pos += PutToken(&st, input + pos, cur - m.stamp, m.len);
    }
    // The terminator is a code, the group's last token: with k tokens before
    // it (the marker's bit is 7 - k), its bit goes in as bit 15 and the
    // group is shifted down so that its first token sits in bit 0 and the
    // terminator in bit k; in a fresh group that is the id byte 01.
    int k = 7 - __builtin_ctz(st.idbits);
    *st.idbyte = (unsigned char)(((st.idbits >> 1) | 0x8000u) >> (15 - k));
    *st.output++ = 0;
    *st.output++ = 0;

    return (size_t)(st.output - ostart);
}

unsigned char* encode(unsigned char* input, int inputlen, int* size)
{
    size_t len;
    unsigned char* stream = encodewith(&sharedencoder, input, inputlen, &len);
    if (stream == nullptr)
    {
        return nullptr;
    }
    if (len > (size_t)INT_MAX)
    {
        free(stream);
        return nullptr;
    }
    *size = (int)len;
    return stream;
}

lzencoder_t* newencoder(void)
{
    // calloc hands out fresh pages as they are, unmapped: their first access
    // in the linking loop is a read, which maps the shared zero page, and the
    // store after it a copy-on-write fault that flushes the mappings of every
    // thread of the process. A store into each page first makes them pages
    // of their own, zeroed by the system; a block that calloc clears itself
    // stays zero all the same.
    lzencoder_t* z = (lzencoder_t*)calloc(1, sizeof(lzencoder_t));
    if (z == nullptr)
    {
        return nullptr;
    }
    volatile unsigned char* page = (volatile unsigned char*)z;
    for (size_t at = 0; at < sizeof(lzencoder_t); at += 4096)
    {
        page[at] = 0;
    }
    return z;
}

void freeencoder(lzencoder_t* z)
{
    free(z);
}

// Why the search is exact
// =======================
//
// The parse needs, at each position p, the nearest of the longest matches
// in the window; the search below finds the same one as a walk over every
// window position, nearest first, that keeps a candidate only when it is
// strictly longer than the best so far.
//
// Lists. Set l links, newest first, the positions by a hash of their first
// levellen[l] bytes (3, 4, 6 and 8). Every earlier position that agrees with
// p in at least that many bytes has the same hash, so it is on p's list of
// that set; the rest of such a list are hash collisions, which a comparison
// drops. An entry that agrees in at least levellen[l] bytes is a real one.
//
// Linking ahead. Which positions are in the window does not depend on the
// parse: every position enters it, also those that a code covers. So the
// lists are built ahead of the parse, one window's worth of positions at a
// time, and each position's slot keeps, for every level, the nearest earlier
// position with its hash: the head of its own list as it stood when it
// entered. A search needs nothing but its own position's slot to start its
// walks, and it sees exactly the positions before it. A slot is reused only
// by the position one ring (two windows) after its own, when the parse is
// already more than a window past the old one.
//
// Stamps. Positions are stamps from a counter that runs on across blocks.
// Between one block's last stamp and the next block's first lie more than a
// window's worth of unused stamps, so a window that reaches back past its
// block's start covers stamps of no position: whatever an earlier block left
// in the tables is older than any window and is never taken, the tables need
// no clearing between blocks, and a window's lowest stamp needs no clamping
// to the block.
//
// The longest set. The nearest real entry of the 8-byte list is the nearest
// match of at least 8 bytes. When there is one, every longer match is on
// that list behind it, so one walk on from it, nearest first, replacing the
// best only by a strictly longer match, gives the nearest of the longest.
//
// Caps. A list that holds no real entry inside the window proves that no
// match reaches its length, which caps the answer one byte below it, and
// the search goes on with the next shorter set, whose walk stops early when
// it reaches the cap. Below the 4-byte set the cap is 3, so the nearest real
// 3-byte entry is the answer itself.
//
// The 4-byte set first. Most matches are short, so the search asks the
// 4-byte set first. When it holds no real entry the answer is 3 bytes or a
// literal. When it does, that entry is the nearest match of at least 4
// bytes, and so also the nearest real entry of every longer set that its
// length reaches; only the sets above what it reaches need asking, longest
// first.
//
// Runs. Runs of one byte value fill the 8-byte lists with long stretches of
// neighbouring positions that all start with eight copies of it, and RunWalk
// takes such a stretch as a whole when p starts that way too. With rp the
// run of v at p and rx the run at a position x, both counted to at most 16,
// p and x agree in min(rp, rx) bytes when the two differ, since at that
// offset one of them holds v and the other does not; only when they are
// equal below 16 can they agree further, and a comparison tells how far.
// Going back from a position q inside a run, rx grows by one per step, so
// the nearest position of the stretch that agrees the most follows from rq
// and rp alone, and the plain walk, which takes only a strictly longer
// match, would have kept exactly that one. The stretch's positions all share
// the hash and entered the list one right after another, so they are the
// list's next entries, and the walk goes on behind the stretch's oldest.
//
// The tests hold the compressor to this byte for byte against a reference
// compressor that walks the window position by position, on every Freedoom
// lump and on random and structured blocks, and the codec fuzzer checks
// every input it makes against that reference too.
