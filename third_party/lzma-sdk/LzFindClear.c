/* The SDK's match finder with one change: its hash table is cleared by one
   memset. The SDK's own loop stores entry by entry (each store may alias the
   table's length, so the compiler cannot turn it into memset), and for a
   1 MiB dictionary that clear costs about as much as encoding a small strip.
   Everything else, the result included, is the SDK's. */
#include <string.h>

#include "LzFind.h"

/* A function-like macro renames only the SDK's definition; the vtable's
   plain reference to MatchFinder_Init still names the one below. */
#define MatchFinder_Init(p) MatchFinder_InitByLoop(p)
#include "LzFind.c"
#undef MatchFinder_Init

void MatchFinder_Init(CMatchFinder *p)
{
  memset(p->hash, 0, (size_t)p->hashSizeSum * sizeof(CLzRef)); /* kEmptyHashValue */
  p->cyclicBufferPos = 0;
  p->buffer = p->bufferBase;
  p->pos = p->streamPos = p->cyclicBufferSize;
  p->result = SZ_OK;
  p->streamEndWasReached = 0;
  MatchFinder_ReadBlock(p);
  MatchFinder_SetLimits(p);
}
