// SPDX-License-Identifier: MIT
// The start-up floor: the least a dynamically linked C program can do that
// reads a token and writes the eighteen lines for the input 123 with stdio.
#include <stdio.h>
#include <unistd.h>

static const char lines[] = "Tessivar\n"
                            "\n"
                            "Please enter a number: 123 * 2 = 246\n"
                            "246 * 3 = 738\n"
                            "738 * 4 = 2952\n"
                            "2952 * 5 = 14760\n"
                            "14760 * 6 = 88560\n"
                            "88560 * 7 = 619920\n"
                            "619920 * 8 = 4959360\n"
                            "4959360 * 9 = 44634240\n"
                            "44634240 / 9 = 4959360\n"
                            "4959360 / 8 = 619920\n"
                            "619920 / 7 = 88560\n"
                            "88560 / 6 = 14760\n"
                            "14760 / 5 = 2952\n"
                            "2952 / 4 = 738\n"
                            "738 / 3 = 246\n"
                            "246 / 2 = 123\n";

int main(void) {
  char token[128];
  if (read(STDIN_FILENO, token, sizeof token) < 0) {
    return 1;
  }
  fputs(lines, stdout);
  return 0;
}
