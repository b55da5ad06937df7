// The growing-buffer arena: memory handed out in stack order. Objects are
// grown at the end of the arena one at a time and then finished; releasing
// an address frees it and everything allocated after it. Tokens, argument
// lists, input blocks, file names and expansions all live in arenas.
#ifndef QD_OBSTACK_H
#define QD_OBSTACK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "copy-bytes.h"

/// One growing-buffer arena. Plain data: `obstack_init` must run before use
/// and `obstack_free(ob, nullptr)` releases every chunk.
struct obstack {
  struct chunk {
    chunk *prev;                   // chunk allocated before this one, or null
    char *limit;                   // one past the last usable byte of this chunk
    alignas(16) char contents[1];  // first usable byte
  };
  chunk *current = nullptr;         // newest chunk, where the growing object lives
  char *object_base = nullptr;      // start of the object being grown
  char *next_free = nullptr;        // one past its last byte
  char *chunk_limit = nullptr;      // limit of `current`
  bool maybe_empty_object = false;  // a mark may point at object_base
};

/// Prepares an empty arena (one chunk allocated).
void obstack_init(obstack *ob);
/// Makes room for at least n more bytes in the growing object (slow path).
void obstack_newchunk(obstack *ob, size_t n);
/// Releases p and everything allocated after it, walking back over chunks
/// (slow path of `obstack_free`); null releases all chunks.
void obstack_free_chunks(obstack *ob, void *p);

/// Releases p and everything allocated after it; null releases all chunks,
/// after which the arena must be initialised again before use. Hot path:
/// an address in the current chunk only moves the free pointer.
inline void obstack_free(obstack *ob, void *p) {
  char *obj = static_cast<char *>(p);
  if (ob->current && obj >= ob->current->contents && obj <= ob->chunk_limit) {
    ob->object_base = ob->next_free = obj;
    ob->maybe_empty_object = true;
    return;
  }
  obstack_free_chunks(ob, p);
}

/// Finishes the growing object and returns its start. The pointer stays
/// valid until it (or something allocated before it) is released.
inline void *obstack_finish(obstack *ob) {
  char *value = ob->object_base;
  char *end = ob->next_free;
  // Set for every object, not only empty ones: the flag matters only while
  // object_base is still the start of its chunk, which after a non-empty
  // object it is not.
  ob->maybe_empty_object = true;
  // The next object starts at the next multiple of 16 bytes, or at the end
  // of the chunk.
  char *next = end + (-reinterpret_cast<uintptr_t>(end) & 15);
  ob->next_free = ob->object_base = next > ob->chunk_limit ? ob->chunk_limit : next;
  return value;
}

/// Free bytes left in the current chunk behind the growing object.
inline size_t obstack_room(const obstack *ob) {
  return static_cast<size_t>(ob->chunk_limit - ob->next_free);
}
/// Size of the object being grown. Its start may move while it grows.
inline size_t obstack_object_size(const obstack *ob) {
  return static_cast<size_t>(ob->next_free - ob->object_base);
}
/// Start of the object being grown (valid until it grows again).
inline void *obstack_base(const obstack *ob) { return ob->object_base; }
/// One past the end of the object being grown.
inline void *obstack_next_free(const obstack *ob) { return ob->next_free; }

/// Appends n bytes to the growing object.
inline void obstack_grow(obstack *ob, const void *p, size_t n) {
  if (obstack_room(ob) < n) obstack_newchunk(ob, n);
  copy_bytes(ob->next_free, p, n);
  ob->next_free += n;
}
/// Appends n bytes and a NUL.
inline void obstack_grow0(obstack *ob, const void *p, size_t n) {
  if (obstack_room(ob) < n + 1) obstack_newchunk(ob, n + 1);
  copy_bytes(ob->next_free, p, n);
  ob->next_free += n;
  *ob->next_free++ = '\0';
}
/// Appends one byte. Hot path: a test and a store.
inline void obstack_1grow(obstack *ob, int c) {
  if (ob->next_free == ob->chunk_limit) obstack_newchunk(ob, 1);
  *ob->next_free++ = static_cast<char>(c);
}
/// Appends a pointer value to the growing object.
inline void obstack_ptr_grow(obstack *ob, const void *p) { obstack_grow(ob, &p, sizeof p); }
/// Grows the object by n uninitialised bytes; a negative n shrinks it (never
/// below its start).
inline void obstack_blank(obstack *ob, ptrdiff_t n) {
  if (n >= 0) {
    if (obstack_room(ob) < static_cast<size_t>(n)) obstack_newchunk(ob, n);
  }
  ob->next_free += n;
}
/// Allocates a finished object of n bytes.
inline void *obstack_alloc(obstack *ob, size_t n) {
  obstack_blank(ob, static_cast<ptrdiff_t>(n));
  return obstack_finish(ob);
}
/// Allocates a finished copy of n bytes.
inline void *obstack_copy(obstack *ob, const void *p, size_t n) {
  obstack_grow(ob, p, n);
  return obstack_finish(ob);
}
/// Allocates a finished copy of n bytes followed by a NUL.
inline char *obstack_copy0(obstack *ob, const void *p, size_t n) {
  obstack_grow0(ob, p, n);
  return static_cast<char *>(obstack_finish(ob));
}

#endif
