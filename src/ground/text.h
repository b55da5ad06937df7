// Ground: small text helpers that every layer may use: the digits of a
// number in any radix, the search of a text for one of three bytes, and
// texts shared by reference that grow at their end.
#ifndef QD_GROUND_TEXT_H
#define QD_GROUND_TEXT_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

/// `ntoa_text` for a value of more than one digit.
std::string_view ntoa_text_general(int32_t value, int radix);
/// Text of value in radix 2..36, NUL-terminated in a static buffer valid
/// until the next call of this or `ntoa`. Inline for one digit (a count, a
/// small counter), whose text is a constant.
inline std::string_view ntoa_text(int32_t value, int radix) {
  static constexpr char one_digit[] = {'0', 0, '1', 0, '2', 0, '3', 0, '4', 0,
                                       '5', 0, '6', 0, '7', 0, '8', 0, '9', 0};
  if (static_cast<uint32_t>(value) < 10 && value < radix) return {&one_digit[2 * value], 1};
  return ntoa_text_general(value, radix);
}
/// Text of value in radix 2..36, in a static buffer valid until the next call.
inline const char *ntoa(int32_t value, int radix) { return ntoa_text(value, radix).data(); }

/// The first byte of [p, end) that equals a, b or c, or end, searched
/// eight bytes at a time with the zero-byte test of a word applied to the
/// word xor each byte: the search where the machine has no vector loads,
/// and that of texts too short for them. That test marks every byte that
/// matches, and may mark bytes above a match (by its borrow), never below
/// one: on a little-endian machine the lowest mark is the first match.
/// Elsewhere the word is searched byte by byte.
inline const char *find_any_words(const char *p, const char *end, unsigned char a, unsigned char b,
                                  unsigned char c) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  const uint64_t wa = ones * a;
  const uint64_t wb = ones * b;
  const uint64_t wc = ones * c;
  while (end - p >= 8) {
    uint64_t w;
    memcpy(&w, p, sizeof w);
    uint64_t xa = w ^ wa;
    uint64_t xb = w ^ wb;
    uint64_t xc = w ^ wc;
    uint64_t marks = (((xa - ones) & ~xa) | ((xb - ones) & ~xb) | ((xc - ones) & ~xc)) & highs;
    if (marks) {
      if constexpr (std::endian::native == std::endian::little)
        return p + std::countr_zero(marks) / 8;
      break;
    }
    p += 8;
  }
  for (; p < end; p++) {
    unsigned char x = static_cast<unsigned char>(*p);
    if (x == a || x == b || x == c) return p;
  }
  return end;
}

#ifdef __SSE2__
/// A search of at least 32 bytes with 32-byte loads, where the processor
/// has them (AVX2, looked at once at start-up); null where it has not.
using find_any_function = const char *(*)(const char *p, const char *end, unsigned char a,
                                          unsigned char b, unsigned char c);
extern const find_any_function find_any_wide;

/// Bit i set where byte i of the 16 at p equals a byte of va, vb or vc.
inline unsigned sse2_matches(const char *p, __m128i va, __m128i vb, __m128i vc) {
  __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)),
                              _mm_cmpeq_epi8(w, vc));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

/// `find_any` sixteen bytes at a time (every x86-64 processor has SSE2).
/// The last bytes of a text of 16 bytes or more are looked at in one load
/// that ends at end, its bytes before p (seen already) shifted out.
inline const char *find_any_sse2(const char *p, const char *end, unsigned char a, unsigned char b,
                                 unsigned char c) {
  if (end - p < 16) return find_any_words(p, end, a, b, c);
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
  for (; end - p >= 16; p += 16)
    if (unsigned bits = sse2_matches(p, va, vb, vc)) return p + std::countr_zero(bits);
  if (p == end) return end;
  unsigned bits = sse2_matches(end - 16, va, vb, vc) >> (16 - (end - p));
  return bits ? p + std::countr_zero(bits) : end;
}
#endif

/// The first byte of [p, end) that equals a, b or c, or end. Hot path of
/// the token reader and the bulk readers (quoted strings, markers): with
/// the widest loads the processor has (AVX2 or SSE2 on x86-64), word by
/// word elsewhere. Most searches end within a few bytes: the first 16 are
/// looked at inline, and only a search that goes on beyond them into a
/// long text calls the wide loop.
inline const char *find_any(const char *p, const char *end, unsigned char a, unsigned char b,
                            unsigned char c) {
#ifdef __SSE2__
  if (end - p >= 64 && find_any_wide) {
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    if (unsigned bits = sse2_matches(p, va, vb, vc)) return p + std::countr_zero(bits);
    return find_any_wide(p + 16, end, a, b, c);
  }
  return find_any_sse2(p, end, a, b, c);
#else
  return find_any_words(p, end, a, b, c);
#endif
}

/// The first byte of [p, end) that equals a or b, or end.
inline const char *find_either(const char *p, const char *end, unsigned char a, unsigned char b) {
  return find_any(p, end, a, b, b);
}

/// Room that the bytes of a shared text have moved out of.
struct retired_room;

/// A text shared by several holders, each of which uses its first bytes
/// (a holder is the buffer and a length). Bytes below `high` never change,
/// so that what a holder reads stays as it was; only a holder whose length
/// is `high` may append, and the text grows at its end without copying
/// what it holds. The bytes move as they outgrow their room, and the room
/// they leave is kept with the buffer, unchanged: a pointer to a holder's
/// bytes stays valid, with the bytes it had, as long as the buffer. But
/// only bytes[high] is sure to be a NUL.
struct shared_text {
  char *bytes;            // capacity bytes, owned
  retired_room *retired;  // the rooms the bytes have left, newest first
  size_t capacity;        // bytes allocated
  size_t high;            // the longest text any holder has used
  size_t holders;         // holders alive; the buffer goes with the last
  size_t pins;            // holders that read it as NUL-terminated where it
                          // ends now: while there are any, nothing is appended
  unsigned char lq;       // quotes the balance below was counted under
  unsigned char rq;       //   (lq == rq: not counted yet)
  size_t counted;         // bytes counted from the start
  size_t depth;           // quotes opened and not closed in them
  bool closes_early;      // a right quote among them closes more than was opened
};

/// Makes a buffer with one holder of the NUL-terminated text of length
/// bytes, which it takes over (text was allocated by malloc).
shared_text *shared_text_adopt(char *text, size_t length);
/// One more holder.
inline void shared_text_hold(shared_text *t) { t->holders++; }
/// One holder less; the last frees the buffer.
void shared_text_release(shared_text *t);
/// Appends n bytes after the first `high` (the caller's holder is of
/// length `high`), growing the buffer by doubling; the NUL follows them.
void shared_text_append(shared_text *t, const char *p, size_t n);
/// Whether the first `high` bytes, read between the one-byte quotes lq
/// and rq (distinct), end where they do: no right quote closes more than
/// was opened, and every quote opened is closed. Counted once for each
/// pair of quotes, and from where the count stopped as the text grows.
bool shared_text_balanced(shared_text *t, unsigned char lq, unsigned char rq);

#endif
