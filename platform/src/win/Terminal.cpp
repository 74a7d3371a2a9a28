/*
 * Reads a line from the console without showing it, and tells whether standard output is a
 * console. Both readSecretLine overloads only find the handles; readQuietly switches the echo off,
 * reads, and restores the mode.
 */
#include "platform/Terminal.h"

#include <windows.h>
#include <io.h>

namespace platform {

namespace {

constexpr std::size_t kLongestLine = 4096;  // the rest of a longer line is read and dropped

bool readQuietly(HANDLE input, HANDLE output, const std::string& prompt, std::string& line) {
  DWORD mode = 0;
  // This fails for a pipe or a file, so nothing is prompted or read there.
  if (!GetConsoleMode(input, &mode)) return false;
  // Line input stays on; only the echo goes.
  if (!SetConsoleMode(input, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
    return false;
  // Drops keys pressed before the prompt, which would otherwise become part of the answer.
  FlushConsoleInputBuffer(input);
  DWORD written = 0;
  if (output != INVALID_HANDLE_VALUE) WriteConsoleA(output, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
  std::string typed;
  bool ended = false;
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadConsoleA(input, &c, 1, &got, nullptr) || got == 0) break;
    // Enter arrives as "\r\n": the first is skipped and the second ends the line.
    if (c == '\r') continue;
    if (c == '\n') {
      ended = true;
      break;
    }
    // Reading goes on past the limit, so the excess is not left for the next reader.
    if (typed.size() < kLongestLine) typed.push_back(c);
  }
  // The loop has no return in it, so the old mode comes back after a failed read too.
  SetConsoleMode(input, mode);
  // The user's Enter was not echoed, so the cursor is moved to a new line here.
  if (output != INVALID_HANDLE_VALUE) WriteConsoleA(output, "\r\n", 2, &written, nullptr);
  // An empty line ended by Enter counts as an answer; an end of input with nothing typed does not,
  // and `line` then keeps its old value.
  const bool ok = ended || !typed.empty();
  if (ok) line.swap(typed);
  return ok;
}

}  // namespace

bool readSecretLine(int terminal, const std::string& prompt, std::string& line) {
  auto input = reinterpret_cast<HANDLE>(_get_osfhandle(terminal));
  // The handle still belongs to the descriptor `terminal`, so it is not closed here.
  if (input == INVALID_HANDLE_VALUE) return false;
  return readQuietly(input, GetStdHandle(STD_ERROR_HANDLE), prompt, line);
}

bool readSecretLine(const std::string& prompt, std::string& line) {
  // The console itself, also when standard input is redirected.
  HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  HANDLE output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  // If the output can't be opened, the line is still read, just without a prompt.
  const bool ok = readQuietly(input, output, prompt, line);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  CloseHandle(input);
  return ok;
}

// A console handle answers GetConsoleMode; a pipe or a file does not.
bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace platform
