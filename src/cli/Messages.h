#pragma once

#include <cerrno>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvanel {

// Text as it may be shown on a terminal: control characters (C0, DEL and the C1 range
// U+0080-U+009F, which terminals read as commands) and bytes that are not UTF-8 are
// written as escapes (\x1b, \u009b, \xff), so that nothing a list or a page says can drive
// the terminal.
std::string Printable(std::string_view text);

// The password of every "scheme://user:password@host" in `text` replaced with "***";
// also the passwords of `addresses` wherever the text quotes them, however they are
// written ("user:p/w@host/page", "ftp://u:pw@host" read as "http://ftp://u:pw@host").
std::string MaskPasswords(std::string_view text,
                          std::initializer_list<std::string_view> addresses = {});

// The messages that several parts say alike.
std::string CannotRead(const std::string& name, int error = errno);
std::string CannotWrite(const std::string& name, int error = errno);
inline constexpr std::string_view kNothingChanged = "; nothing was changed";

// Standard error of a run (or the stream a test gives in its place). Errors writing it
// are ignored on purpose: there is nowhere left to report them.
class MessageStream {
 public:
  explicit MessageStream(int fd) : fd_(fd) {}
  // "orvanel-extract: TEXT", shown Printable, as a line.
  void Say(std::string_view text) const;
  // TEXT shown Printable, as a line.
  void Line(std::string_view text) const;
  // Bytes as they are (the progress line's own control sequences).
  void Raw(std::string_view bytes) const;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace orvanel
