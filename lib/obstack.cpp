// Chunk management of the growing-buffer arena.
#include "obstack.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "xalloc.h"

namespace {

constexpr size_t kDefaultChunk = 4064;

obstack::chunk *new_chunk(size_t contents_size, obstack::chunk *prev) {
  size_t header = offsetof(obstack::chunk, contents);
  if (contents_size > SIZE_MAX - header) xalloc_die();
  auto *c = static_cast<obstack::chunk *>(xmalloc(header + contents_size));
  c->prev = prev;
  c->limit = c->contents + contents_size;
  return c;
}

}  // namespace

void obstack_init(obstack *ob) {
  ob->current = new_chunk(kDefaultChunk, nullptr);
  ob->object_base = ob->next_free = ob->current->contents;
  ob->chunk_limit = ob->current->limit;
  ob->maybe_empty_object = false;
}

void obstack_newchunk(obstack *ob, size_t n) {
  size_t obj_size = obstack_object_size(ob);
  if (n > SIZE_MAX / 2 - obj_size - 256) xalloc_die();
  // Room for as much again as the object holds, so that growing an object
  // to any size copies it a bounded number of times over.
  size_t size = 2 * obj_size + n + 100;
  if (size < kDefaultChunk) size = kDefaultChunk;
  obstack::chunk *old = ob->current;
  obstack::chunk *c = new_chunk(size, old);
  if (obj_size) memcpy(c->contents, ob->object_base, obj_size);
  // An old chunk that held nothing but the growing object is empty now,
  // unless a released or empty object leaves a mark pointing into it.
  if (ob->object_base == old->contents && !ob->maybe_empty_object) {
    c->prev = old->prev;
    free(old);
  }
  ob->current = c;
  ob->object_base = c->contents;
  ob->next_free = c->contents + obj_size;
  ob->chunk_limit = c->limit;
  ob->maybe_empty_object = false;
}

void obstack_free_chunks(obstack *ob, void *p) {
  char *obj = static_cast<char *>(p);
  obstack::chunk *c = ob->current;
  while (c && !(obj >= c->contents && obj <= c->limit)) {
    obstack::chunk *prev = c->prev;
    free(c);
    c = prev;
  }
  if (c) {
    ob->current = c;
    ob->object_base = ob->next_free = obj;
    ob->chunk_limit = c->limit;
    ob->maybe_empty_object = true;
  } else {
    assert(obj == nullptr && "obstack_free of an address outside the arena");
    ob->current = nullptr;
    ob->object_base = ob->next_free = ob->chunk_limit = nullptr;
  }
}
