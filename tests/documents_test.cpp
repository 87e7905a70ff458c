// SPDX-License-Identifier: MIT
// What the documents show: the sample runs, held against the program's
// output for the same input, which the driver tests check byte for byte,
// and every example of what a word reads as, of what the next reader gets
// and of the failure messages, run through the program as the document
// writes it.

// GCC 12 warns that std::regex's own std::function members may be used
// uninitialized once the sanitizers' -O1 inlines them: a false alarm in
// the standard library's code, not in this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/base/descriptors.h"
#include "support/base/machine.h"
#include "support/base/temporary.h"
#include "support/base/text.h"
#include "support/oracle/oracle.h"
#include "support/process/expect_run.h"
#include "support/process/process.h"

namespace {

std::string read_source_file(const std::string &name) {
  return file_text(std::string(TESSIVAR_SOURCE_DIR) + "/" + name);
}

// The lines after the line `command` up to the line `end`, each with its
// line feed; "" if `command` is not there.
std::string shown_after(const std::string &text, const std::string &command,
                        const std::string &end) {
  const std::size_t at = text.find("\n" + command + "\n");
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t start = at + command.size() + 2;
  const std::size_t stop = text.find("\n" + end + "\n", start - 1);
  return stop == std::string::npos ? "" : text.substr(start, stop + 1 - start);
}

TEST(Documents, SampleRunsShowWhatTheProgramWrites) {
  const std::string output = read_source_file("tests/data/123.out");
  ASSERT_FALSE(output.empty());
  struct row {
    std::string document;
    std::string command; // the line that starts the sample
    std::string end;     // the line after it
  };
  const row rows[] = {
      {"README.md", "$ echo 123 | build/release/app/tessivar", "```"},
      {"doc/tessivar.1.in", "$ echo 123 | tessivar", ".EE"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.document);
    EXPECT_EQ(shown_after(read_source_file(r.document), r.command, r.end),
              output);
  }
}

const std::string program = program_under_test(TESSIVAR_PATH);

// The program's first result line for `input`.
std::string first_line(const std::string &input) {
  const run_result r = run_program(program, {.input = from_text(input)});
  EXPECT_EQ(r.exit_code, 0);
  const std::string lines =
      r.out.substr(std::min(prompt_text.size(), r.out.size()));
  return lines.substr(0, lines.find('\n'));
}

// The line with every number of more than four digits written short, as
// the documents write eighty nines: its first two digits, an ellipsis and
// its last two (99…99).
std::string shortened(const std::string &line) {
  static const std::regex number("\\d{5,}");
  std::string out;
  std::size_t done = 0;
  for (std::sregex_iterator at(line.begin(), line.end(), number);
       at != std::sregex_iterator(); ++at) {
    const std::string digits = at->str();
    out += line.substr(done, static_cast<std::size_t>(at->position()) - done);
    out += digits.substr(0, 2) + "\u2026" + digits.substr(digits.size() - 2);
    done = static_cast<std::size_t>(at->position() + at->length());
  }
  return out + line.substr(done);
}

// One example a document gives: the word, and what the document says of it.
struct example {
  std::string word;
  std::string value;      // the number it reads as, or ""
  std::string first_line; // the first result line it gives, or ""
};

// Every match of `pattern` in `text` as examples, built by `make`.
template <typename Make>
void collect(std::vector<example> *into, const std::string &text,
             const char *pattern, Make make) {
  const std::regex re(pattern);
  for (std::sregex_iterator at(text.begin(), text.end(), re);
       at != std::sregex_iterator(); ++at) {
    into->push_back(make(*at));
  }
}

// The roff escape of a minus sign, as a plain one.
std::string plain(std::string word) {
  for (std::size_t at; (at = word.find("\\-")) != std::string::npos;) {
    word.erase(at, 1);
  }
  return word;
}

TEST(Documents, EveryExampleOfAWordReadsAsTheDocumentSays) {
  const std::string readme = read_source_file("README.md");
  const std::string page = read_source_file("doc/tessivar.1.in");
  std::vector<example> examples;
  using match = std::smatch;
  // README: `4a2` is 2; `12abc` and `abc` are 0; `-5` is shown as `5`,
  // `4a2` as `2`; `007` prints `007 * 2 = 14`; `00` gives `00 * 2 = 0`.
  collect(&examples, readme, R"re(`([^`\s]+)` is (\d+)\b)re",
          [](const match &m) {
            return example{m[1], m[2], ""};
          });
  collect(&examples, readme, R"re(`([^`\s]+)` and `([^`\s]+)` are (\d+))re",
          [&](const match &m) {
            examples.push_back({m[1], m[3], ""});
            return example{m[2], m[3], ""};
          });
  collect(&examples, readme, R"re(`([^`\s]+)` (?:is shown )?as `(\d+)`)re",
          [](const match &m) {
            return example{m[1], m[2], ""};
          });
  collect(&examples, readme,
          R"re(`([^`\s]+)`\s+(?:prints|gives)\s+`([^`]+ \* 2 = [^`]+)`)re",
          [](const match &m) {
            return example{m[1], "", m[2]};
          });
  // The manual page: .B 4a2 / is 2; .BR abc , / is 0; .B 00 / gives /
  // .B "00 * 2 = 0".
  collect(&examples, page, R"re(\.BR? (\S+)(?: ,)?\nis (\d+))re",
          [](const match &m) {
            return example{plain(m[1]), m[2], ""};
          });
  collect(&examples, page, R"re(\.B (\S+)\ngives\n\.B "([^"]+)")re",
          [](const match &m) {
            return example{m[1], "", m[2]};
          });
  // 4a2, -5, 12abc, abc, 007 and 00 in the README and in the manual page.
  EXPECT_GE(examples.size(), 14U);
  for (const example &e : examples) {
    SCOPED_TRACE("the word " + e.word);
    if (!e.value.empty()) {
      expect_success(run_program(program, {.input = from_text(e.word)}),
                     oracle_output(e.value));
    }
    if (!e.first_line.empty()) {
      EXPECT_EQ(first_line(e.word), e.first_line);
    }
  }

  // Eighty nines, written short: `99…99 * 2 = 99…98`.
  std::smatch nines;
  ASSERT_TRUE(std::regex_search(
      readme, nines,
      std::regex("Eighty nines, for example, give\\s+`([^`]+)`")));
  EXPECT_EQ(shortened(first_line(std::string(80, '9'))), nines[1]);
  std::smatch page_nines;
  ASSERT_TRUE(std::regex_search(
      page, page_nines,
      std::regex("Eighty nines, for example, give\n\\.B \"([^\"]+)\"")));
  EXPECT_EQ(std::regex_replace(std::string(page_nines[1]),
                               std::regex("\\\\\\[u2026\\]"), "…"),
            nines[1]);

  // A longer run: its last 80 digits count.
  std::smatch longer;
  ASSERT_TRUE(std::regex_search(
      readme, longer,
      std::regex("When more than (\\d+) digits end it, the last \\1 count")));
  const std::string last(static_cast<std::size_t>(std::stoi(longer[1])), '3');
  expect_success(run_program(program, {.input = from_text("12" + last)}),
                 oracle_output(last));
  const std::string page_rule =
      "A final run of more than " + std::string(longer[1]) +
      " digits keeps its lowest " + std::string(longer[1]) + ".";
  EXPECT_NE(page.find(page_rule), std::string::npos);

  // What the next reader gets: with a file that starts `123 456`,
  // `{ tessivar; cat; } <file` hands `456` and what follows to `cat`.
  std::smatch next;
  ASSERT_TRUE(std::regex_search(
      readme, next,
      std::regex("With a file that starts\\s+`([^`]+)`,\\s+`\\{ tessivar; "
                 "cat; \\} <file` hands\\s+`([^`]+)` and what follows")));
  const std::string text = std::string(next[1]) + "\nmore\n";
  const int file = temporary_file();
  ASSERT_EQ(write(file, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
  run_program(program, {.in = stdin_kind::given, .in_fd = file});
  char rest[64] = {};
  EXPECT_GT(read(file, rest, sizeof rest - 1), 0);
  EXPECT_TRUE(std::string(rest).starts_with(std::string(next[2]) + "\n"))
      << rest;
  close(file);

  // No input at all.
  EXPECT_NE(readme.find("No input at all counts as an empty word, so the "
                        "lines show 0."),
            std::string::npos);
  EXPECT_NE(page.find("End of input before any token counts as an empty "
                      "token."),
            std::string::npos);
  EXPECT_EQ(first_line(""), "0 * 2 = 0");
}

// The first match of `pattern` in `text`, its white space taken as any run
// of white space, as a document may wrap its lines anywhere; its first group.
std::string found(const std::string &text, const std::string &pattern) {
  std::string loose;
  for (const char c : pattern) {
    loose += c == ' ' ? std::string("\\s+") : std::string(1, c);
  }
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex(loose))) << pattern;
  return m.size() > 1 ? std::regex_replace(m[1].str(), std::regex("\\s+"), " ")
                      : "";
}

// A run of `path` (the program, or its copy with a call made to fail) on
// the standard input `in`, with `environment` beside PATH.
run_result run_on(const std::string &path, int in,
                  std::vector<std::string> environment = {}) {
  return run_program(path, {.in = stdin_kind::given,
                            .in_fd = in,
                            .environment = std::move(environment)});
}

// What the documents say stays for the next reader, run: the flags of a
// non-blocking input, a peek offset, the empty message that ends a
// message socket's input, and a file's offset with O_DIRECT.
TEST(Documents, WhatTheRunLeavesIsAsTheDocumentsSay) {
  for (const std::string name : {"README.md", "doc/tessivar.1.in"}) {
    SCOPED_TRACE(name);
    const std::string text = read_source_file(name);
    found(text, "a non-blocking descriptor stays non-blocking");
    found(text, "off if it was off, and if it was set, still at the same byte "
                "of the input, so lower by the bytes the program took");
    found(text, "the empty message that ends the input of a datagram or "
                "sequenced-packet socket: the next reader gets it too");
    found(text, "just past the (?:character|byte) that ended the "
                "(?:word|token), also for a file opened with");
  }
  // A non-blocking stream socket whose peek offset stands at 5: the run
  // takes "12 " and leaves it at 2.
  descriptor_ends stream;
  ASSERT_EQ(make_socket_pair(SOCK_STREAM, &stream), 0);
  ASSERT_EQ(make_nonblocking(stream.reader), 0);
  const int flags = fcntl(stream.reader, F_GETFL);
  ASSERT_EQ(write(stream.writer, "12 rest", 7), 7);
  // An emulator does not pass the peek offset on to the program it runs.
  const bool offsets =
      !under_emulation() && set_peek_offset(stream.reader, 5) == 0;
  EXPECT_EQ(run_on(program, stream.reader).exit_code, 0);
  EXPECT_EQ(fcntl(stream.reader, F_GETFL), flags);
  int offset = -2;
  if (offsets) {
    EXPECT_EQ(peek_offset_of(stream.reader, &offset), 0);
    EXPECT_EQ(offset, 2);
  }
  close_ends(&stream);

  // The empty message that ended the token stays, and so does the next.
  descriptor_ends messages;
  ASSERT_EQ(make_socket_pair(SOCK_SEQPACKET, &messages), 0);
  for (const std::string m : {"12", "", "rest"}) {
    ASSERT_EQ(send(messages.writer, m.data(), m.size(), 0),
              static_cast<ssize_t>(m.size()));
  }
  EXPECT_EQ(run_on(program, messages.reader).exit_code, 0);
  char next[8];
  EXPECT_EQ(recv(messages.reader, next, sizeof next, MSG_DONTWAIT), 0);
  EXPECT_EQ(recv(messages.reader, next, sizeof next, MSG_DONTWAIT), 4);
  close_ends(&messages);

  // O_DIRECT, from an offset off any block boundary.
  descriptor_ends file;
  const std::string before(5000, 'x');
  if (make_file(before + " 34 rest", before.size(), true, &file) == 0) {
    EXPECT_EQ(run_on(program, file.reader).exit_code, 0);
    EXPECT_EQ(lseek(file.reader, 0, SEEK_CUR),
              static_cast<off_t>(before.size() + 4));
    close_ends(&file);
  }
}

// The limits the documents give a read: the longest message a socket
// without a peek offset is looked at in, and the reason where the whole
// system has reached its limit of open files, each with the input whole.
TEST(Documents, TheReadErrorsAreWhereTheDocumentsSay) {
  const std::string readme = read_source_file("README.md");
  const std::string page = read_source_file("doc/tessivar.1.in");
  const std::string kib = found(
      readme, "a message longer than (\\d+) KiB on a socket that has no peek "
              "offset");
  EXPECT_EQ(found(page, "a message longer than (\\d+) KiB on a socket that "
                        "has no peek offset"),
            kib);
  const std::size_t most = std::stoul(kib) * 1024;
  // Peek offsets refused, as for families that have none.
  const std::vector<std::string> no_peek_offset = {
      concat("TESSIVAR_FAULT=setsockopt:", std::to_string(EOPNOTSUPP))};
  for (const std::size_t length : {most, most + 1}) {
    SCOPED_TRACE(length);
    descriptor_ends messages;
    ASSERT_EQ(make_socket_pair(SOCK_SEQPACKET, &messages), 0);
    const std::string message = concat(std::string(length - 1, '7'), "\n");
    ASSERT_EQ(send(messages.writer, message.data(), message.size(), 0),
              static_cast<ssize_t>(message.size()));
    const run_result r =
        run_on(TESSIVAR_WITH_FAULTS, messages.reader, no_peek_offset);
    const bool longer = length > most;
    EXPECT_EQ(r.exit_code, longer ? 1 : 0);
    EXPECT_EQ(r.err, longer ? concat("tessivar: read error: ",
                                     std::strerror(EMSGSIZE), "\n")
                            : "");
    // Left whole where it was too long to look at.
    std::string left(length + 1, '\0');
    EXPECT_EQ(recv(messages.reader, left.data(), left.size(), MSG_DONTWAIT),
              longer ? static_cast<ssize_t>(length) : -1);
    close_ends(&messages);
  }

  const std::string reason = found(
      readme, "or with \"(Too many open files in system)\" where the whole "
              "system has reached its limit");
  EXPECT_EQ(found(page, "\"(Too many open files in system)\" where the whole "
                        "system has reached its limit"),
            reason);
  EXPECT_EQ(reason, std::strerror(ENFILE));
  // The reasons are the C library's words: the README quotes the GNU C
  // library's, and names musl's where they differ.
  const std::string gnu =
      found(readme, "musl words some of them otherwise: \"[^\"]+\" for "
                    "\"([^\"]+)\"");
  const std::string other =
      found(readme, "musl words some of them otherwise: \"([^\"]+)\"");
  EXPECT_EQ(found(readme, "the run stops with \"([^\"]+)\""), gnu);
  EXPECT_NE(other, gnu);
#if defined(__GLIBC__)
  EXPECT_EQ(std::strerror(EMFILE), gnu);
#else
  EXPECT_EQ(std::strerror(EMFILE), other);
#endif
  descriptor_ends pipe;
  ASSERT_EQ(make_pipe(0, &pipe), 0);
  ASSERT_EQ(write(pipe.writer, "12 rest", 7), 7);
  close(pipe.writer);
  pipe.writer = -1;
  const run_result r =
      run_on(TESSIVAR_WITH_FAULTS, pipe.reader,
             {concat("TESSIVAR_FAULT=pipe2:", std::to_string(ENFILE))});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, concat("tessivar: read error: ", reason, "\n"));
  char left[16] = {};
  EXPECT_EQ(read(pipe.reader, left, sizeof left), 7);
  EXPECT_STREQ(left, "12 rest");
  close_ends(&pipe);
}

// The messages of a failed run, as the README shows them: each is what the
// program writes for that failure.
TEST(Documents, FailureMessagesAreTheProgramsOwn) {
  const std::string readme = read_source_file("README.md");
  const std::string block = shown_after(readme, "such as:\n\n```", "```");
  ASSERT_FALSE(block.empty());
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const run_result full = run_program(
      program, {.input = from_text("12\n"), .out = stdout_kind::dev_full});
  const run_result unreadable =
      run_program(program, {.in = stdin_kind::given, .in_fd = directory});
  close(directory);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(full.err + unreadable.err, block);
}

} // namespace
