// SPDX-License-Identifier: MIT
// The record's operations and its arithmetic, case by case.
#include "big_int.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "chain.h"
#include "scan.h"
#include "support/base/text.h"
#include "support/oracle/oracle.h"
#include "support/process/capture.h"
#include "support/records/record.h"

namespace {

// Runs tables of cases against the record's operations: a loop builds a record, calls one
// operation and compares digits, length or printed text with an expected string. Records that
// receive a result are mostly prefilled with other digits, so that a position left uncleared shows
// up. Products and quotients share check_arithmetic, which takes some long expected values from
// the oracle functions. Where asserts are kept, calls that break a contract go through
// run_contract, so that the abort ends a child process and the test itself goes on.
const std::string nines80(80, '9');
std::string zeros(std::size_t n) { return std::string(n, '0'); }
// 10^79, the smallest number that needs all 80 positions: its 1 sits in digits[0], so a carry out
// of it is lost.
const std::string one_then_zeros80 = concat("1", zeros(79));

TEST(StrToBigInt, TakesTheRunOfDigitsAtTheEnd) {
  struct row {
    std::string text;
    std::int32_t returned;
    std::string digits;
  };
  // The row with a zero byte gives its length, 5, because the constructor from a plain C string
  // would stop at that byte. Its literal is split so that \0 does not take in the 34 as further
  // octal digits, just as \xff is split from the 9 after it. The characters / and : are the
  // neighbours of 0 and 9 in ASCII, so they catch a digit range that is one too wide.
  const row rows[] = {
      {"123", 3, "123"},
      {"007", 3, "007"},
      {"4a2", 1, "2"},
      {"-5", 1, "5"},
      {"+5", 1, "5"},
      {"12abc", 0, ""},
      {"", 0, ""},
      {"abc", 0, ""},
      {"0", 1, "0"},
      {concat("x", nines80), 80, nines80},
      {std::string("12\0"
                   "34",
                   5),
       2, "34"},
      {"9\xff", 0, ""},
      {"\xb9\xff"
       "9",
       1, "9"},
      {"/:9", 1, "9"},
      {"9/", 0, ""},
      {"9:", 0, ""},
      // A run longer than the record keeps its lowest 80 digits.
      {concat("5", nines80), 80, nines80},
      {concat(std::string(200, '1'), "2", std::string(79, '3')), 80,
       concat("2", std::string(79, '3'))},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("text \"" + r.text + "\"");
    // The sevens must all be gone afterwards: one left above the stored run would break the rule
    // that unused positions hold 0.
    big_int record = filled_record(7);
    EXPECT_EQ(strtobig_int(r.text.data(),
                           static_cast<std::int32_t>(r.text.size()), &record),
              r.returned);
    EXPECT_EQ(record.length, r.returned);
    EXPECT_EQ(digits_of(record), r.digits);
    EXPECT_EQ(broken_invariant(record), "");
  }
}

TEST(StrToBigInt, ReadsOnlyTheGivenLength) {
  struct row {
    std::int32_t length;
    std::string digits;
  };
  // Length 2 must give 12, although more digits follow in memory. For 0, -1 and INT_MIN the loop's
  // test i > 0 fails at once, so no byte is read and the record stays cleared.
  const row rows[] = {{2, "12"}, {0, ""}, {-1, ""}, {INT_MIN, ""}, {4, "1234"}};
  // The text starts inside a longer string, so that a byte read before it
  // is a digit and would show.
  static const char whole[] = "91234";
  const char *const text = whole + 1;
  for (const row &r : rows) {
    SCOPED_TRACE("length " + std::to_string(r.length));
    big_int record = filled_record(7);
    strtobig_int(text, r.length, &record);
    EXPECT_EQ(digits_of(record), r.digits);
    EXPECT_EQ(broken_invariant(record), "");
  }
}

TEST(ResetBigInt, FullClearsForEveryCountOutsideTwoToEighty) {
  // Counts 0 and 1 both start clearing at position 79. The others are out of range and become 0
  // before the subtraction, as 80 - INT_MIN would overflow.
  for (std::int32_t count : {-1, 0, 1, 81, INT_MIN, INT_MAX}) {
    SCOPED_TRACE("count " + std::to_string(count));
    big_int record = filled_record(9);
    reset_big_int(&record, count);
    EXPECT_EQ(record.length, 0);
    EXPECT_EQ(positions_of(record), std::string(BIG_INT_DIGITS, '0'));
  }
}

TEST(ResetBigInt, CountsFromTwoLeaveTheLowestPositions) {
  struct row {
    std::int32_t count;
    int first_kept; // positions from here to 79 keep their old value
  };
  // Positions 0 through 80 - count are cleared, so the first one kept is 81 - count. A count of 3
  // clears 0 to 77 and keeps 78 and 79; a count of 80 clears position 0 alone.
  const row rows[] = {{2, 79}, {3, 78}, {80, 1}};
  for (const row &r : rows) {
    SCOPED_TRACE("count " + std::to_string(r.count));
    big_int record = filled_record(9);
    reset_big_int(&record, r.count);
    EXPECT_EQ(record.length, 0);
    const auto kept = static_cast<std::size_t>(BIG_INT_DIGITS - r.first_kept);
    EXPECT_EQ(positions_of(record),
              concat(std::string(BIG_INT_DIGITS - kept, '0'),
                     std::string(kept, '9')));
  }
}

TEST(SetBigIntLength, CountsFromTheTopNonZeroPosition) {
  big_int record = filled_record(0);
  // A wrong length on purpose, which must be replaced: the top non-zero position is 78, and 80 -
  // 78 = 2.
  record.length = 55;
  record.digits[78] = 4;
  record.digits[79] = 2;
  set_big_int_length(&record);
  EXPECT_EQ(record.length, 2);

  // The zeros between this 1 and the 42 now lie inside the number, so the length is 80 - 0 = 80.
  record.digits[0] = 1;
  set_big_int_length(&record);
  EXPECT_EQ(record.length, 80);

  // Leading zeros that a text put into the length are not counted again.
  record = record_of("0042");
  set_big_int_length(&record);
  EXPECT_EQ(record.length, 2);
}

TEST(SetBigIntLength, LeavesTheLengthOfZero) {
  big_int record = filled_record(0);
  // No position is non-zero, so the loop ends without writing a length and the 5 stays. This is
  // why multiply and divide need the length of 0 that reset_big_int sets beforehand: a zero result
  // keeps it.
  record.length = 5;
  set_big_int_length(&record);
  EXPECT_EQ(record.length, 5);
}

TEST(CopyBigInt, CopiesEveryPositionIntoAnIndependentRecord) {
  const big_int source = record_of("9876");
  // Copying just the four used positions would leave threes above them, which the invariant check
  // would report.
  big_int copy = filled_record(3);
  copy_big_int(&source, &copy);
  EXPECT_EQ(copy.length, 4);
  EXPECT_EQ(broken_invariant(copy), "");
  EXPECT_EQ(digits_of(copy), "9876");

  // The digits are an array inside the record, so the assignment duplicates them and a write to
  // the copy cannot reach the source.
  copy.digits[79] = 1;
  EXPECT_EQ(digits_of(source), "9876");
}

TEST(PrintBigInt, WritesExactlyTheDigits) {
  struct row {
    std::string text;
    std::string printed;
  };
  // Text without digits at its end gives length 0, which prints as a single 0, while 007 has
  // length 3 and keeps its zeros.
  const row rows[] = {
      {"123", "123"}, {"007", "007"}, {"0", "0"},
      {"", "0"},      {"abc", "0"},   {nines80, nines80},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("text \"" + r.text + "\"");
    const big_int record = record_of(r.text);
    EXPECT_EQ(capture_stdout([&] { print_big_int(&record); }), r.printed);
    // Given a stream, the digits go there and nowhere else.
    std::string given;
    EXPECT_EQ(capture_stdout([&] {
                given = capture_stream(
                    [&](std::FILE *stream) { print_big_int(&record, stream); });
              }),
              "");
    EXPECT_EQ(given, r.printed);
  }
}

// Operations that fill a record must work in a result that held anything.
template <typename K> struct arithmetic_row {
  std::string source;
  // The operand's type differs between the two operations: a signed factor for multiply, an
  // unsigned divisor for divide.
  K k;
  std::string expected;
};

// Runs each row over a result filled with 0 and again with 9. Both operations add what is parked
// in result->digits[i] to the digit they work on, so a nine that was not cleared would count as a
// carry: 123 * 4 would begin with 4 * 3 + 9 instead of 4 * 3.
template <typename K>
void check_arithmetic(void (*operation)(const big_int *, K, big_int *),
                      const char *symbol,
                      const std::vector<arithmetic_row<K>> &rows) {
  for (const arithmetic_row<K> &r : rows) {
    SCOPED_TRACE(r.source + symbol + std::to_string(r.k));
    const big_int source = record_of(r.source);
    for (std::int32_t fill : {0, 9}) {
      SCOPED_TRACE("result filled with " + std::to_string(fill));
      big_int result = filled_record(fill);
      operation(&source, r.k, &result);
      EXPECT_EQ(broken_invariant(result), "");
      // A zero result has length 0, so digits_of gives an empty string where value_of gives 0.
      EXPECT_EQ(value_of(result), r.expected);
      // The length never counts leading zeros after arithmetic.
      EXPECT_EQ(digits_of(result), r.expected == "0" ? "" : r.expected);
    }
  }
}

// 99 * 9 reaches the largest carry: 81 stores 1 and parks 8, then 81 + 8 = 89 stores 9 and parks
// 8, giving 891. Eighty nines times 2 is 2 * 10^80 - 2, whose leading 1 falls off the top and
// leaves 79 nines and an 8.
TEST(Multiply, FormsTheProductModuloTenToTheEighty) {
  check_arithmetic<std::int32_t>(
      multiply, " * ",
      {
          {"123", 4, "492"},
          {"5", 2, "10"},
          {"007", 2, "14"},
          {"", 7, "0"},
          {"0", 9, "0"},
          {"123", 0, "0"},
          {"0042", 1, "42"},
          {"99", 9, "891"},
          {nines80, 2, concat(std::string(79, '9'), "8")},
          {nines80, 9, oracle_product(nines80, 9)},
          {one_then_zeros80, 9, concat("9", zeros(79))},
          // Overflow can leave nothing at all.
          {concat("2", zeros(79)), 5, "0"},
          {concat("5", zeros(79)), 2, "0"},
          {std::string(79, '9'), 9, oracle_product(std::string(79, '9'), 9)},
      });
}

// 123 / 7 goes from the top down: 1 gives 0 and parks 10, 2 + 10 = 12 gives 1 and parks 50, and 3
// + 50 = 53 gives 7 with its remainder 4 dropped, so 17. With the divisor 214748365, the dividend
// 429496729 is one short of twice the divisor and must still give 1.
TEST(Divide, FormsTheTruncatedQuotient) {
  check_arithmetic<std::uint32_t>(
      divide, " / ",
      {
          {"123", 7, "17"},
          {"5", 9, "0"},
          {"", 3, "0"},
          {"0", 2, "0"},
          {"44634240", 9, "4959360"},
          {"0099", 9, "11"},
          {"10", 1, "10"},
          {nines80, 2, oracle_quotient(nines80, 2)},
          {one_then_zeros80, 7, oracle_quotient(one_then_zeros80, 7)},
          // Both ends of the divisors allowed: 1, and the largest whose
          // parked remainder still fits a position.
          {nines80, 1, oracle_quotient(nines80, 1)},
          {nines80, 214748365, oracle_quotient(nines80, 214748365)},
          {one_then_zeros80, 214748365,
           oracle_quotient(one_then_zeros80, 214748365)},
          {"214748364", 214748365, "0"},
          {"214748365", 214748365, "1"},
          {"429496729", 214748365, "1"},
      });
}

#ifndef NDEBUG
#if defined(TESSIVAR_INSTRUMENTED)
extern "C" void __gcov_dump(); // NOLINT(bugprone-reserved-identifier)
#endif

// Runs `call` in a child process. In a coverage build the child's counts
// are written when an assert stops it, as they are not at an abort, so
// that each assert's failing side counts as taken.
ending run_contract(const std::function<void()> &call) {
  return run_in_child([&] {
#if defined(TESSIVAR_INSTRUMENTED)
    // The default action is put back before SIGABRT is raised again, so that the child still ends
    // by that signal, which the tests check. The lambda captures nothing, as it must to convert to
    // the plain function pointer that signal takes.
    std::signal(SIGABRT, [](int) {
      __gcov_dump();
      std::signal(SIGABRT, SIG_DFL);
      std::raise(SIGABRT);
    });
#endif
    call();
  });
}
#endif

#ifndef NDEBUG
// Factors and divisors outside the contracts are stopped by assertions in
// builds that keep them.
TEST(Arithmetic, RefusesOperandsOutsideTheContract) {
  const big_int source = record_of("12");
  big_int same = record_of("12");
  // Can stay uninitialised, because the asserts on the operands come before the first access to
  // the result.
  big_int result;
  struct row {
    std::string name;
    std::function<void()> call;
    std::string message; // part of the assertion's text
  };
  const row rows[] = {
      {"factor 10", [&] { multiply(&source, 10, &result); }, "factor"},
      {"factor -1", [&] { multiply(&source, -1, &result); }, "factor"},
      {"divisor 0", [&] { divide(&source, 0, &result); }, "divisor"},
      {"divisor 214748366", [&] { divide(&source, 214748366, &result); },
       "divisor"},
      {"in place", [&] { multiply(&same, 2, &same); }, "source != result"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const ending e = run_contract(r.call);
    EXPECT_EQ(e.signal, SIGABRT);
    // The signal alone would not tell which assert fired, so the text on standard error must name
    // the expected one.
    EXPECT_NE(e.err.find(r.message), std::string::npos) << e.err;
  }
}
#endif

TEST(Arithmetic, DividingUndoesMultiplyingWhileTheProductFits) {
  for (const std::string &start :
       {std::string("007"), std::string("1"), std::string(79, '9'),
        std::string("12345")}) {
    // Starts at 1, since a product by 0 cannot be undone and divide does not accept 0. The longest
    // start, 79 nines, still fits in 80 digits when multiplied by 9.
    for (std::int32_t k = 1; k <= 9; ++k) {
      SCOPED_TRACE(start + " and " + std::to_string(k));
      const big_int source = record_of(start);
      big_int product;
      big_int back;
      multiply(&source, k, &product);
      divide(&product, static_cast<unsigned>(k), &back);
      // Compares values, not digits: 007 is read with length 3, but comes back as 7 with length 1.
      EXPECT_EQ(value_of(back), value_of(source));
    }
  }
}

// Each contract that an assert guards, broken: the call must stop the
// program, naming the assert; at the edges of each range, it must not.
TEST(Contracts, EachAssertStopsABrokenCall) {
#ifdef NDEBUG
  GTEST_SKIP() << "asserts are compiled out of this build";
#else
  // A position that holds no digit, below one that does, so that the
  // operation walks past it.
  const auto holding = [](std::int32_t units) {
    big_int r = record_of("11");
    r.digits[BIG_INT_DIGITS - 1] = units;
    return r;
  };
  const big_int twelve = record_of("12");
  const big_int one = record_of("1");
  // Times 9, the units give 891 and park 89, far above the 8 allowed. Divided by 2, the 1 parks
  // 10, and 99 + 10 = 109 gives a quotient digit of 54.
  const big_int too_big = holding(99);
  // Times 9, the units give -180 and park -18, which the assert meets at the next position up.
  const big_int negative = holding(-20);
  struct row {
    std::string name;
    std::function<void()> call;
    std::string assert_text;
  };
  const std::vector<row> rows = {
      {"multiply in place",
       [&] {
         big_int r = record_of("12");
         multiply(&r, 2, &r);
       },
       "source != result"},
      {"factor below 0",
       [&] {
         big_int r;
         multiply(&twelve, -1, &r);
       },
       "factor >= 0 && factor <= 9"},
      {"factor above 9",
       [&] {
         big_int r;
         multiply(&twelve, 10, &r);
       },
       "factor >= 0 && factor <= 9"},
      {"a carry above 8",
       [&] {
         big_int r;
         multiply(&too_big, 9, &r);
       },
       "result->digits[i] >= 0 && result->digits[i] <= 8"},
      {"a carry below 0",
       [&] {
         big_int r;
         multiply(&negative, 9, &r);
       },
       "result->digits[i] >= 0 && result->digits[i] <= 8"},
      {"divide in place",
       [&] {
         big_int r = record_of("12");
         divide(&r, 2, &r);
       },
       "source != result"},
      {"divisor 0",
       [&] {
         big_int r;
         divide(&twelve, 0, &r);
       },
       "divisor >= 1 && divisor <= 214748365"},
      {"divisor above 214748365",
       [&] {
         big_int r;
         divide(&twelve, 214748366, &r);
       },
       "divisor >= 1 && divisor <= 214748365"},
      {"a quotient digit above 9",
       [&] {
         big_int r;
         divide(&too_big, 2, &r);
       },
       "q <= 9"},
      {"a line's k below 0", [&] { print_step(&one, '*', -1, &one, stdout); },
       "k >= 0 && k <= 9"},
      {"a line's k above 9", [&] { print_step(&one, '*', 10, &one, stdout); },
       "k >= 0 && k <= 9"},
      {"a token scanned on after its end",
       [&] {
         token_tail tail{};
         // The last true marks the scan as already ended, so the call must stop before it looks at
         // the byte.
         token_scan scan = {&tail, true, true};
         scan_token(&scan, "1", 1);
       },
       "!scan->ended"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const ending e = run_contract(r.call);
    EXPECT_EQ(e.signal, SIGABRT);
    EXPECT_NE(e.err.find(r.assert_text), std::string::npos) << e.err;
  }

  // The edges of each range are kept.
  big_int r;
  multiply(&twelve, 0, &r);
  EXPECT_EQ(value_of(r), "0");
  multiply(&twelve, 9, &r);
  EXPECT_EQ(value_of(r), "108");
  divide(&twelve, 1, &r);
  EXPECT_EQ(value_of(r), "12");
  // Exactly twice the largest divisor, so the quotient is 2 with nothing left over.
  const big_int large = record_of("429496730");
  divide(&large, 214748365, &r);
  EXPECT_EQ(value_of(r), "2");
  const big_int eighteen = holding(8);
  multiply(&eighteen, 9, &r);
  EXPECT_EQ(value_of(r), "162");
  // The 1 parks 10, and 9 + 10 = 19 gives 9, the largest quotient digit that the assert lets
  // through.
  const big_int nineteen = holding(9);
  divide(&nineteen, 2, &r);
  EXPECT_EQ(value_of(r), "9");
  const big_int zero = record_of("0");
  const big_int nine = record_of("9");
  const std::string lines = capture_stream([&](std::FILE *stream) {
    print_step(&zero, '*', 0, &zero, stream);
    print_step(&nine, '/', 9, &one, stream);
  });
  EXPECT_EQ(lines, "0 * 0 = 0\n9 / 9 = 1\n");
#endif
}

} // namespace
