#include "cli/Messages.h"

#include <unistd.h>

#include <cstring>

#include "text/Hex.h"
#include "text/Utf8.h"

namespace orvanel {

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    const auto first = static_cast<unsigned char>(text[0]);
    if (length == 0 || (length == 1 && (first < 0x20 || first == 0x7F))) {
      out += "\\x";
      AppendHexByte(out, first);
      text.remove_prefix(1);
      continue;
    }
    // U+0080-U+009F are C2 80 to C2 9F.
    if (length == 2 && first == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
      out += "\\u00";
      AppendHexByte(out, static_cast<unsigned char>(text[1]));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

namespace {

// Masks the password of the authority that starts at `start`; returns where it ends.
std::size_t MaskAuthorityAt(std::string& text, std::size_t start) {
  std::size_t end = start;
  while (end < text.size() && std::strchr("/?#\"'<> \t\r\n", text[end]) == nullptr) ++end;
  const std::size_t at = text.rfind('@', end == start ? start : end - 1);
  if (at == std::string::npos || at < start || at >= end) return end;
  const std::size_t colon = text.find(':', start);
  if (colon == std::string::npos || colon + 1 >= at) return end;
  text.replace(colon + 1, at - colon - 1, "***");
  return colon + 1 + 3 + (end - at);
}

// The password an address as a user may write it carries, read leniently: whatever stands
// between the first ':' of its user part and its last '@' ("a:p/w#?@host" has "p/w#?"),
// unless that is a port before a path holding an '@' ("host:8080/@name").
std::string_view PasswordOf(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return {};
  std::size_t start = address.rfind("://", at);
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t colon = address.find(':', start);
  if (colon == std::string_view::npos || colon + 1 >= at) return {};
  const std::string_view password = address.substr(colon + 1, at - colon - 1);
  std::size_t digits = 0;
  while (digits < password.size() && password[digits] >= '0' && password[digits] <= '9') ++digits;
  if (digits > 0 && digits < password.size() && std::strchr("/?#", password[digits])) return {};
  return password;
}

}  // namespace

std::string MaskPasswords(std::string_view text,
                          std::initializer_list<std::string_view> addresses) {
  std::string out(text);
  // The addresses' own passwords, however oddly written, wherever they are quoted.
  for (const std::string_view address : addresses) {
    const std::string_view password = PasswordOf(address);
    if (password.empty()) continue;
    const std::string quoted = ":" + std::string(password) + "@";
    for (std::size_t at = out.find(quoted); at != std::string::npos; at = out.find(quoted, at + 5))
      out.replace(at, quoted.size(), ":***@");
  }
  // Any other "scheme://user:password@host" (a redirect's, say).
  for (std::size_t from = 0;;) {
    const std::size_t scheme_end = out.find("://", from);
    if (scheme_end == std::string::npos) return out;
    MaskAuthorityAt(out, scheme_end + 3);
    from = scheme_end + 3;
  }
}

std::string CannotRead(const std::string& name, int error) {
  return "cannot read " + name + ": " + std::strerror(error);
}

std::string CannotWrite(const std::string& name, int error) {
  return "cannot write " + name + ": " + std::strerror(error);
}

void MessageStream::Raw(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // ignored on purpose: see the class comment
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void MessageStream::Line(std::string_view text) const { Raw(Printable(text) + "\n"); }

void MessageStream::Say(std::string_view text) const {
  Raw("orvanel-extract: " + Printable(text) + "\n");
}

}  // namespace orvanel
