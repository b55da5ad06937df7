// Ground: small text helpers that every layer may use: the digits of a
// number in any radix.
#ifndef QD_GROUND_TEXT_H
#define QD_GROUND_TEXT_H

#include <cstdint>

/// Text of value in radix 2..36, in a static buffer valid until the next call.
const char *ntoa(int32_t value, int radix);

#endif
