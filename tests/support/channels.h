// SPDX-License-Identifier: MIT
// Descriptors of every kind standard input can be, made for the reader's
// tests, and what a test needs to feed them and to see what they have left.
#ifndef TESSIVAR_TESTS_CHANNELS_H
#define TESSIVAR_TESTS_CHANNELS_H

#include <cstddef>
#include <string>
#include <vector>

#include "descriptors.h"

struct channel {
  int reader = -1;
  int writer = -1; // fed by a thread while the token is read
};

using pieces = std::vector<std::string>;

// Writes all of `piece`, in as many writes as it takes; a write that fails
// fails the test.
void expect_written(int fd, const std::string &piece);

// Each piece as one write, which a message socket keeps as one message.
void write_message(int fd, const std::string &piece);

// A pipe made with pipe2 `flags` (O_NONBLOCK, or O_DIRECT for packets).
channel pipe_channel(int flags);

// A pair of Unix sockets of `type`, with room for a long message.
channel socket_channel(int type);

// A file holding the pieces, read from its start.
channel file_channel(const pieces &input);

// The same opened O_DIRECT, standing where an earlier reader left it, off
// any block boundary; none where the file system takes no O_DIRECT.
channel direct_file_channel(const pieces &input);

// The same at offset 0, where nobody has read it yet.
channel direct_file_channel_at_start(const pieces &input);

// A file holding `bytes` opened O_DIRECT, standing at `offset`; none where
// the file system takes no O_DIRECT.
channel direct_file_channel_at(const std::string &bytes, std::size_t offset);

// A pseudo-terminal: its slave side to read, its master side to type into;
// none where no pseudo-terminal can be opened.
channel terminal_channel(line_mode line);

// The other way round: the master side to read, what the raw slave side
// writes arriving there unchanged, after a status byte to each read in
// packet mode.
channel terminal_master_channel(bool packet_mode = false);

// A stream socket whose peek offset is on and still at 0.
channel peek_offset_at_zero_channel();

// `count` digits that do not repeat in short runs.
std::string digits(std::size_t count);

// What is left on `fd` once `expected` bytes have come or nothing more
// comes for a while: the end of input is not seen on every kind.
std::string rest_of(int fd, std::size_t expected);

// A loopback TCP connection whose peer has reset it; none where no
// connection to the loopback address can be made.
channel reset_tcp_channel();

// `text` in place on the channel, its writing end closed; a channel that
// could not be made stays as it is.
channel holding(channel c, const std::string &text);

// A watch on a new folder in which two files have been made: the events
// of their making are the input.
channel inotify_channel(const std::string &first, const std::string &second);

// The name in the next inotify event on `fd`, or "" if none is there.
std::string next_event_name(int fd);

#endif
