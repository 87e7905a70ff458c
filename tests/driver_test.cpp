// The built program, run through pipes as a user's shell would run it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/expect_run.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/record.h"

namespace {

const std::string program = TESSIVAR_PATH;

std::string read_file(const std::string &name) {
  std::ifstream file(std::string(TESSIVAR_TEST_DATA) + "/" + name,
                     std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

run_result run_with_input(std::string input) {
  return run_program(program, {.input = from_text(std::move(input))});
}

TEST(Driver, WorkedExample) {
  expect_success(run_with_input(read_file("123.in")), read_file("123.out"));
}

TEST(Driver, UsesTheDigitsAtTheEndOfTheFirstToken) {
  const std::string nines80(80, '9');
  struct row {
    std::string name;
    std::string input;
    std::string digits; // the run of digits the output is made from
  };
  const row rows[] = {
      {"leading zeros", "007\n", "007"},
      {"sign", "-5\n", "5"},
      {"letter inside", "4a2\n", "2"},
      {"no trailing digits", "12abc\n", ""},
      {"second token unused", "123 456\n", "123"},
      {"second line unused", "31\n77\n", "31"},
      {"blank lines and spaces before", "\n\n   \t 42\n", "42"},
      {"zero", "0\n", "0"},
      {"empty input", "", ""},
      {"only white space", " \n\t\r\n", ""},
      {"eighty nines", nines80 + "\n", nines80},
      {"no line end", "123", "123"},
      {"more than eighty digits", concat("4", nines80), nines80},
      {"digits beyond the first eighty bytes",
       concat(std::string(100, 'x'), "65"), "65"},
      {"long run cut at the top",
       concat(std::string(90, '1'), "2", std::string(79, '3')),
       concat("2", std::string(79, '3'))},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    expect_success(run_with_input(r.input), oracle_output(r.digits));
  }
}

TEST(Driver, EightyNinesOverflowAndDoNotReturn) {
  const std::string nines80(80, '9');
  const run_result r = run_with_input(nines80);
  ASSERT_EQ(r.exit_code, 0);
  const std::string first = "Please enter a number: " + nines80 +
                            " * 2 = " + std::string(79, '9') + "8\n";
  EXPECT_NE(r.out.find(first), std::string::npos);
  EXPECT_FALSE(r.out.ends_with(" / 2 = " + nines80 + "\n"));
}

TEST(Driver, ShowsZeroForAnEmptyValue) {
  const run_result r = run_with_input("abc");
  EXPECT_NE(r.out.find("Please enter a number: 0 * 2 = 0\n"),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n0 / 2 = 0\n"));
}

TEST(Driver, ClosedInputCountsAsAnEmptyToken) {
  expect_success(run_program(program, {.in = stdin_kind::closed}),
                 oracle_output(""));
}

TEST(Driver, LostOutputFailsWithTheReason) {
  struct row {
    std::string name;
    stdout_kind out;
    int error;
  };
  const row rows[] = {
      {"full device", stdout_kind::dev_full, ENOSPC},
      {"closed descriptor", stdout_kind::closed, EBADF},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const run_result result =
        run_program(program, {.input = from_text("123\n"), .out = r.out});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, std::string("tessivar: write error: ") +
                              std::strerror(r.error) + "\n");
  }
}

} // namespace
