// Ground: number-to-text conversion, the wide search of a text for
// bytes chosen at start-up, and shared texts. Uses nothing but the
// allocator of lib/.
#include "ground/text.h"

#include <cstdlib>
#include <cstring>

#include "xalloc.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif

std::string_view ntoa_text_general(int32_t value, int radix) {
  static char buf[256];
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint32_t uvalue = value < 0 ? -static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char *s = &buf[sizeof buf - 1];
  *s = '\0';
  if (radix == 10) {
    // Decimal, nearly every number written: two digits at a time, by
    // division by a constant and a table of the pairs.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    while (uvalue >= 100) {
      s -= 2;
      memcpy(s, &pairs[2 * (uvalue % 100)], 2);
      uvalue /= 100;
    }
    if (uvalue >= 10) {
      s -= 2;
      memcpy(s, &pairs[2 * uvalue], 2);
    } else {
      *--s = static_cast<char>('0' + uvalue);
    }
  } else {
    do {
      *--s = digits[uvalue % radix];
      uvalue /= radix;
    } while (uvalue > 0);
  }
  if (value < 0) *--s = '-';
  return std::string_view(s, static_cast<size_t>(&buf[sizeof buf - 1] - s));
}

#ifdef __SSE2__
namespace {

/// Bit i set where byte i of the 32 at p equals a byte of va, vb or vc.
__attribute__((target("avx2"))) inline uint32_t avx2_matches(const char *p, __m256i va, __m256i vb,
                                                             __m256i vc) {
  __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  __m256i hits =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(w, va), _mm256_cmpeq_epi8(w, vb)),
                      _mm256_cmpeq_epi8(w, vc));
  return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
}

/// `find_any` 32 bytes at a time, for processors with AVX2; the last bytes
/// in one load that ends at end, as `find_any_sse2` does with 16.
__attribute__((target("avx2"))) const char *find_any_avx2(const char *p, const char *end,
                                                          unsigned char a, unsigned char b,
                                                          unsigned char c) {
  if (end - p < 32) return find_any_sse2(p, end, a, b, c);
  const __m256i va = _mm256_set1_epi8(static_cast<char>(a));
  const __m256i vb = _mm256_set1_epi8(static_cast<char>(b));
  const __m256i vc = _mm256_set1_epi8(static_cast<char>(c));
  for (; end - p >= 32; p += 32)
    if (uint32_t bits = avx2_matches(p, va, vb, vc)) return p + std::countr_zero(bits);
  if (p == end) return end;
  uint32_t bits = avx2_matches(end - 32, va, vb, vc) >> (32 - (end - p));
  return bits ? p + std::countr_zero(bits) : end;
}

find_any_function choose_find_any_wide() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? find_any_avx2 : nullptr;
}

}  // namespace

const find_any_function find_any_wide = choose_find_any_wide();
#endif

struct retired_room {
  char *bytes;          // the room, as the bytes left it
  retired_room *older;  // the room they had left before, or null
};

shared_text *shared_text_adopt(char *text, size_t length) {
  auto *t = static_cast<shared_text *>(xmalloc(sizeof(shared_text)));
  *t = shared_text{text, nullptr, length + 1, length, 1, 0, 0, 0, 0, 0, false};
  return t;
}

void shared_text_release(shared_text *t) {
  if (--t->holders > 0) return;
  free(t->bytes);
  while (retired_room *r = t->retired) {
    t->retired = r->older;
    free(r->bytes);
    free(r);
  }
  free(t);
}

void shared_text_append(shared_text *t, const char *p, size_t n) {
  size_t need = t->high + n + 1;
  if (need > t->capacity) {
    size_t capacity = t->capacity * 2;
    if (capacity < need) capacity = need;
    char *bytes = static_cast<char *>(xmalloc(capacity));
    memcpy(bytes, t->bytes, t->high);
    // The room left behind may still be read through a holder's pointer.
    auto *r = static_cast<retired_room *>(xmalloc(sizeof(retired_room)));
    *r = retired_room{t->bytes, t->retired};
    t->retired = r;
    t->bytes = bytes;
    t->capacity = capacity;
  }
  memcpy(t->bytes + t->high, p, n);
  t->high += n;
  t->bytes[t->high] = '\0';
}

bool shared_text_balanced(shared_text *t, unsigned char lq, unsigned char rq) {
  if (t->lq != lq || t->rq != rq || t->lq == t->rq) {
    t->lq = lq;
    t->rq = rq;
    t->counted = 0;
    t->depth = 0;
    t->closes_early = false;
  }
  const char *p = t->bytes + t->counted;
  const char *end = t->bytes + t->high;
  while (!t->closes_early && (p = find_either(p, end, lq, rq)) < end) {
    if (static_cast<unsigned char>(*p) == lq)
      t->depth++;
    else if (t->depth == 0)
      t->closes_early = true;
    else
      t->depth--;
    p++;
  }
  t->counted = t->high;
  return !t->closes_early && t->depth == 0;
}
