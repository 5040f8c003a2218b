// SPDX-License-Identifier: MIT
// The reference compressor, written for clarity rather than speed: every
// step below is one step of the parse as the stream format defines it.

#include "oracle.h"

#include <cstdlib>

#define WINDOW 4096
#define MAXMATCH 16
#define MINMATCH 3

typedef struct node_struct
{
    const unsigned char* pointer; // the byte at this slot's position; null: empty
    struct node_struct* prev;     // entered later (towards start); null at start
    struct node_struct* next;     // entered earlier (towards end); null at end
    int pad;
} node_t;

typedef struct list_struct
{
    node_t* start; // newest position with this byte value
    node_t* end;   // oldest
} list_t;

// The window of one call: a list per byte value, and a slot per window
// position (position modulo 4096).
typedef struct
{
    list_t hashtable[256];
    node_t hashtarget[WINDOW];
} window_t;

// Enters position pos (its byte at pointer) into the window, dropping the
// position 4096 before it, which holds the same slot and is the oldest node of
// its list.
static void addnode(window_t* w, const unsigned char* pointer, int pos)
{
    node_t* target = &w->hashtarget[pos % WINDOW];
    if (target->pointer != nullptr)
    {
        list_t* list = &w->hashtable[*target->pointer];
        if (target->prev != nullptr)
        {
            list->end = target->prev;
            target->prev->next = nullptr;
        }
        else
        {
            list->start = nullptr;
            list->end = nullptr;
        }
    }

    list_t* list = &w->hashtable[*pointer];
    target->pointer = pointer;
    target->prev = nullptr;
    target->next = list->start;
    if (list->start != nullptr)
    {
        list->start->prev = target;
    }
    else
    {
        list->end = target;
    }
    list->start = target;
}

void OracleEncode(const unsigned char* in, int n, std::vector<unsigned char>* out)
{
    window_t* w = (window_t*)calloc(1, sizeof(window_t));

    out->clear();
    int inputlen = n > 0 ? n : 0;
    const unsigned char* lookahead = in;
    size_t idbyte = 0; // index of the current id byte in *out
    int putidbyte = 0;

    while (inputlen > 0)
    {
        if (putidbyte == 0)
        {
            idbyte = out->size();
            out->push_back(0);
        }
        putidbyte = (putidbyte + 1) % 8;

        int lookaheadlen = inputlen < MAXMATCH ? inputlen : MAXMATCH;

        // Walk the list of the current byte value, nearest first.
        int encodedlen = 0;
        const unsigned char* encodedpos = nullptr;
        for (node_t* node = w->hashtable[*lookahead].start; node != nullptr; node = node->next)
        {
            int samelen = 0;
            while (samelen < lookaheadlen && node->pointer[samelen] == lookahead[samelen])
            {
                samelen++;
            }
            if (samelen > encodedlen)
            {
                encodedlen = samelen;
                encodedpos = node->pointer;
            }
            if (samelen == lookaheadlen)
            {
                break;
            }
        }

        if (encodedlen >= MINMATCH)
        {
            (*out)[idbyte] = (unsigned char)(((*out)[idbyte] >> 1) | 0x80);
            int d = (int)(lookahead - encodedpos);
            out->push_back((unsigned char)((d - 1) >> 4));
            out->push_back((unsigned char)((((d - 1) & 0x0F) << 4) | (encodedlen - 1)));
        }
        else
        {
            encodedlen = 1;
            (*out)[idbyte] = (unsigned char)((*out)[idbyte] >> 1);
            out->push_back(*lookahead);
        }

        for (int i = 0; i < encodedlen; i++)
        {
            addnode(w, lookahead, (int)(lookahead - in));
            lookahead++;
        }
        inputlen -= encodedlen;
    }

    // The terminator is a code token: alone in a new group, or its bit above
    // the last group's tokens, which then move down to start at bit 0.
    if (putidbyte == 0)
    {
        out->push_back(0x01);
    }
    else
    {
        (*out)[idbyte] = (unsigned char)((((*out)[idbyte] >> 1) | 0x80) >> (7 - putidbyte));
    }
    out->push_back(0);
    out->push_back(0);

    free(w);
}

std::string OracleStream(const std::string& data)
{
    std::vector<unsigned char> s;
    OracleEncode((const unsigned char*)data.data(), (int)data.size(), &s);
    return std::string(s.begin(), s.end());
}
