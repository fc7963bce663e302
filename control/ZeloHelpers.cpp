/*
 * Stateless helpers for naming threads, sleeping and handling text. EscapeText and UnescapeText
 * are a pair, but the round trip is not exact: backspace comes back as carriage return, form feed
 * as tab, and NUL bytes are lost.
 */
#include "control/ZeloHelpers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

void SetCurrentThreadName(const char* name) {
  // The std::string selects the overload from core; passing the pointer on would call this
  // function again without end.
  SetCurrentThreadName(std::string(name ? name : ""));
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  if (delimiter.empty()) {
    if (!text.empty()) pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  // For "a//b/" the starts are 0, 2, 3 and 5: they give a, an empty piece, b and an empty tail,
  // and the empty ones are dropped.
  while (start <= text.size()) {
    const size_t at = text.find(delimiter, start);
    const size_t end = at == std::string::npos ? text.size() : at;
    if (end > start) pieces.push_back(text.substr(start, end - start));
    if (at == std::string::npos) break;
    start = at + delimiter.size();
  }
  return pieces;
}

void SleepMilliseconds(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SleepSeconds(double seconds) {
  // The negated test also returns for NaN, which a plain "<= 0" would let through.
  if (!(seconds > 0)) return;
  // The cap keeps the value within int64_t, as a larger double has no defined conversion.
  // Fractions are cut: 0.0015 s sleeps 1 ms, 0.0004 s not at all.
  SleepMilliseconds(static_cast<int64_t>(std::min(seconds * 1000.0, 9.0e15)));
}

void SleepNanoseconds(int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
}

std::string EscapeText(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size() + 2);
  if (quoted) out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
      case '/':
      case '\\':
        out += '\\';
        out += c;
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
      case '\b':
        out += "\\r";
        break;
      case '\t':
      case '\f':
        out += "\\t";
        break;
      case '\0':
        break;
      default:
        out += c;
    }
  }
  if (quoted) out += '"';
  return out;
}

std::string UnescapeText(std::string_view text, size_t* consumed) {
  std::string out;
  size_t i = 0;
  const bool quoted = !text.empty() && text[0] == '"';
  if (quoted) i = 1;
  while (i < text.size()) {
    const char c = text[i];
    if (quoted && c == '"') {
      ++i;
      break;
    }
    // The pair is taken together, so an escaped quote does not end the text. A lone backslash at
    // the very end is copied as it is.
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[i + 1];
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  if (consumed) *consumed = i;
  return out;
}

bool RemoveString(std::vector<std::string>& list, const std::string& text) {
  const auto it = std::find(list.begin(), list.end(), text);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}
