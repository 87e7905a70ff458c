#include "token.h"

#include <cstring>

namespace {

// The white space of the C locale, the bytes that end a token; written out so
// that no locale can change what a token is.
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

} // namespace

void read_token(std::FILE *in, token_tail *tail) {
  tail->length = 0;
  int c = getc_unlocked(in);
  while (is_space(c)) {
    c = getc_unlocked(in);
  }
  while (c != EOF && !is_space(c)) {
    // When the buffer fills, its older half can no longer matter: keep the
    // newer half and go on. Memory stays the same for a token of any size.
    if (tail->length == 2 * BIG_INT_DIGITS) {
      std::memcpy(tail->bytes, tail->bytes + BIG_INT_DIGITS, BIG_INT_DIGITS);
      tail->length = BIG_INT_DIGITS;
    }
    tail->bytes[tail->length++] = static_cast<char>(c);
    c = getc_unlocked(in);
  }
  if (c != EOF) {
    ungetc(c, in);
  }
}
