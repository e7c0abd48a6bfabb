// What the request paths share (screening requests, queries and page sessions): the check of a
// screenset name and the release of a screenset hold.
#pragma once

namespace tessera {

struct LibraryContext;
struct ThreadSlotTable;
struct Screenset;

// A name a request can take: present, at most 1021 characters, naming an existing directory.
bool nameIsUsable(const char *name);
// Gives a screenset hold back under the lock.
void giveBack(ThreadSlotTable &table, LibraryContext &context, Screenset &screenset);

} // namespace tessera
