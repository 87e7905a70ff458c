// SPDX-License-Identifier: MIT
#include "support/reader_check/reader_check.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/base/machine.h"
#include "support/base/text.h"
#include "support/reader_harness/reader_run.h"
#include "support/reader_model/reader_model.h"
#include "support/reader_model/reader_plan.h"
#include "support/records/tail_check.h"

namespace {

// The units, the first few of them with the start of their bytes.
std::string shown(const std::vector<std::string> &units) {
  std::string text;
  for (std::size_t u = 0; u < units.size(); ++u) {
    const std::string &unit = units[u];
    // With ten units, eight are shown and then "[and 2 more]", which keeps a failure's text short.
    if (u == 8) {
      text.append("[and ").append(std::to_string(units.size() - u));
      text.append(" more]");
      break;
    }
    text.append("[").append(std::to_string(unit.size())).append(" bytes");
    // An empty unit shows as "[0 bytes]", so that an empty message left behind can be told from no
    // units at all, which shows as "nothing".
    if (!unit.empty()) {
      text.append(": \"").append(unit, 0, 24).append("\"");
    }
    text.append("]");
  }
  return text.empty() ? "nothing" : text;
}

std::string flags_shown(int flags) {
  return (flags & O_NONBLOCK) != 0 ? std::to_string(flags) + " (non-blocking)"
                                   : std::to_string(flags);
}

// What the next reader gets, as the kind lets it be compared: the units of
// a message socket each alone, and all else as its bytes, since a read of
// the rest of a packet-mode pipe takes its packets one at a time or several.
std::vector<std::string> comparable(const plan &p,
                                    std::vector<std::string> rest) {
  if (traits_of(p.kind->made).unit == unit_kind::message) {
    return rest;
  }
  // Wrapped as one string even when there are no bytes, the shape in which run_plan hands back
  // what is left of any kind but messages. Packets "ab" and "c" are thus compared as "abc".
  return {joined(rest)};
}

} // namespace

reader_verdict check_plan(const plan &p, const reader_options &options) {
  // A plan with no kind gives an empty verdict; everything below reads through p.kind.
  if (p.kind == nullptr) {
    return {};
  }
  // p.start has two uses: in a file it is where reading begins, and for a kind with its peek
  // offset set it is that offset before the run. Long messages count as walkable only if the
  // machine, the kind and the injected faults all allow it.
  const reader_input input = {
      .unit = traits_of(p.kind->made).unit,
      .units = units_handed_out(p),
      .start = traits_of(p.kind->made).file ? p.start : 0,
      .walks_long_messages = peek_offsets_settable() &&
                             p.kind->refused != refusal::peek_offsets &&
                             !options.faults.no_peek_offsets,
      .peek_offset = p.kind->peek_offset_set ? static_cast<int>(p.start) : -1};
  // ENFILE is also the error that faults_for puts into pipe2 for this kind, so the promised status
  // and the one read can agree.
  const reader_promise promise =
      p.kind->refused == refusal::open_files
          ? promised_without_descriptors(input, ENFILE)
          : promised(input);
  // The run needs the promise too: its needs_end tells the writer whether to end the input, and
  // the size of its rest tells the collector how many bytes to expect.
  const reader_run run = run_plan(p, promise, options);
  // Asked before the general test below, which would turn a kind this machine lacks into a
  // mismatch. Both return before the comparisons, as no read has taken place.
  if (cannot_be_made_here(run.make_error)) {
    return {.not_made = std::string(p.kind->name)
                            .append(" (")
                            .append(std::strerror(run.make_error))
                            .append(")")};
  }
  if (run.make_error != 0) {
    return {.mismatch = std::string(p.kind->name)
                            .append(": not made: ")
                            .append(std::strerror(run.make_error))};
  }
  const read_outcome &read = run.read;
  std::string mismatch;
  if (run.kind_error != 0 || run.seen_as != p.kind->seen_as) {
    mismatch.append("kind ")
        .append(std::to_string(static_cast<int>(run.seen_as)))
        .append(" (")
        .append(std::strerror(run.kind_error))
        .append("), not ")
        .append(std::to_string(static_cast<int>(p.kind->seen_as)))
        .append("; ");
  }
  if (read.error != promise.error) {
    mismatch.append("status ").append(std::strerror(read.error)).append("; ");
  }
  // A failed read has no value to show.
  if (promise.error == 0 && digits_kept(read.tail) != promise.value) {
    mismatch.append("value ").append(digits_kept(read.tail)).append(", not ");
    mismatch.append(promise.value).append("; ");
  }
  // The promised error decides whether value and tail are compared, not the one read: a read that
  // fails unexpectedly reports its status and may report these as well.
  if (const std::string tail = tail_mismatch(read.tail, promise.token);
      promise.error == 0 && !tail.empty()) {
    mismatch.append(tail).append("; ");
  }
  const std::vector<std::string> expected_rest = comparable(p, promise.rest);
  if (run.rest != expected_rest) {
    mismatch.append("left ").append(shown(run.rest)).append(", not ");
    mismatch.append(shown(expected_rest)).append("; ");
  }
  if (run.flags_after != run.flags_before) {
    mismatch.append("flags ").append(flags_shown(run.flags_after));
    mismatch.append(", not ")
        .append(flags_shown(run.flags_before))
        .append("; ");
  }
  // flags_before is taken once the descriptor is made and before the read, so this tests the
  // harness's own setup.
  if (options.nonblocking && (run.flags_before & O_NONBLOCK) == 0) {
    mismatch.append("not made non-blocking; ");
  }
  // Off is -1 on both sides, so a descriptor without an offset agrees with the model.
  if (run.peek_offset_after != promise.peek_offset) {
    mismatch.append("peek offset ")
        .append(std::to_string(run.peek_offset_after))
        .append(", not ")
        .append(std::to_string(promise.peek_offset))
        .append("; ");
  }
  for (const std::string &change : read.descriptors_changed) {
    mismatch.append("descriptor ").append(change).append("; ");
  }
  // After such a failure the reader may have been given less than the model assumed, so other
  // differences in the same text may follow from it.
  if (run.feed_error != 0) {
    mismatch.append("the writer's ")
        .append(run.feed_failure)
        .append(" failed: ")
        .append(std::strerror(run.feed_error))
        .append("; ");
  }
  // The counts are handed back whether or not anything differs.
  reader_verdict verdict{.calls = read.calls, .injected = read.injected};
  if (!mismatch.empty()) {
    verdict.mismatch = std::string(p.kind->name).append(": ").append(mismatch);
  }
  return verdict;
}

reader_verdict check_reader(const std::uint8_t *data, std::size_t size) {
  return check_plan(decode(data, size));
}
