// SPDX-License-Identifier: MIT
// Reading the token from a socket without taking more than it uses.
#ifndef TESSIVAR_APP_INPUT_SOCKETS_H
#define TESSIVAR_APP_INPUT_SOCKETS_H

#include "scan.h"

// A socket's peek offset, where one is set, is left where the reads of
// what the token used would have moved it, as if the program had never
// peeked; one that is off stays off.

// Peeks at a stream socket from the head of its queue, then reads what the
// token used. Returns 0 or errno.
int read_stream_socket(int fd, token_scan *scan);

// Looks at each message of a datagram or sequenced-packet socket, then
// takes it whole, until one holds the separator. An empty message is the
// end of input, as it is for any reader, and stays. Returns 0 or errno:
// EMSGSIZE for a message too long to look at whole.
int read_message_socket(int fd, token_scan *scan);

#endif
