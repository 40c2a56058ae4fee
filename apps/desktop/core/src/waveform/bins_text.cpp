// The bins text: compact JSON of [[[min, max], ...], ...] with each float in its
// shortest round-trip decimal form, and its strict reader.
//
// Number form (that of the cached rows the front end and earlier versions wrote): the
// shortest digits d1..dn with the decimal point after kk digits (value = 0.d1..dn x
// 10^kk) are written plain while -6 < kk <= 13 ("1.0", "0.5", "0.000001", "12340.0"),
// and with an exponent otherwise ("3e-8", "1.5e-7", "1e14").

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "corvantis/desktop/waveform.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

namespace corvantis::desktop {
namespace {

// Splits a nonzero finite float's shortest decimal into sign, significant digits and point
// position, so that write_bin_number can pick the plain or the exponent form by comparing `point`
// with the number of digits.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading or trailing zero
  int point = 0;       // kk: the value is 0.<digits> x 10^point
};

// std::to_chars in scientific format with no precision gives the shortest digits that read back as
// the same float. For -125.0f that is "-1.25e+02": the sign sets `negative`, the digits without
// the dot give "125", the exponent is 2, and `point` becomes 3, since -125 = -0.125 x 10^3. Only
// write_bin_number calls this, and only after it has handled zero and non-finite values.
ShortestDigits shortest_digits(float value) {
  char buffer[32];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  ShortestDigits out;
  std::size_t i = 0;
  if (text[i] == '-') {
    out.negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] != '.') out.digits.push_back(text[i]);
  }
  int exponent = 0;
  std::size_t e = i + 1;
  // to_chars writes the exponent's sign as '+', but integer from_chars does not accept a leading
  // '+', so it is stepped over first.
  if (e < text.size() && text[e] == '+') ++e;
  std::from_chars(text.data() + e, text.data() + text.size(), exponent);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.point = exponent + 1;
  return out;
}

}  // namespace

// Appends one number in the bins text form. A non-finite value becomes null. A zero keeps its
// sign, because the accumulator's tie rule can leave -0.0 as a minimum or maximum.
void write_bin_number(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0.0f) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const ShortestDigits d = shortest_digits(value);
  const int length = static_cast<int>(d.digits.size());
  const int point = d.point;
  if (d.negative) out.push_back('-');
  // 12340.0f has digits "1234" and point 5, so this writes "1234", then one '0', then ".0", giving
  // "12340.0".
  if (point >= length && point <= 13) {  // whole: digits, zeros, ".0"
    out += d.digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 13) {  // point inside the digits
    out.append(d.digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(point));
  } else if (point > -6 && point <= 0) {  // 0.000ddd
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else {  // d[.ddd]e<exponent>
    // The printed exponent is point - 1. 1.5e-7f has digits "15" and point -6, which gives
    // "1.5e-7". 1e14f has point 15, which is above 13, so it gives "1e14".
    out.push_back(d.digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
}

// Writes bins, then channels, then [min,max] pairs, with no spaces. An empty list gives "[]". The
// 48 bytes per bin only sizes the reservation and limits nothing.
std::string write_bins_text(const WaveformBinList& bins) {
  std::string out;
  out.reserve(bins.size() * 48 + 2);
  out.push_back('[');
  for (std::size_t b = 0; b < bins.size(); ++b) {
    if (b > 0) out.push_back(',');
    out.push_back('[');
    for (std::size_t c = 0; c < bins[b].size(); ++c) {
      if (c > 0) out.push_back(',');
      out.push_back('[');
      write_bin_number(out, bins[b][c][0]);
      out.push_back(',');
      write_bin_number(out, bins[b][c][1]);
      out.push_back(']');
    }
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

namespace {

// A recursive-descent reader over a borrowed view. `pos_` is the only cursor, and whitespace is
// skipped before each token.
class BinsReader {
 public:
  explicit BinsReader(std::string_view text) : text_(text) {}

  // Each pair must hold exactly two numbers. The channel count of one bin is not compared with
  // another's, and "[[]]" reads as one bin with no pairs. Any text other than whitespace after the
  // closing bracket refuses the whole input. number() does not accept `null`, so a text holding a
  // non-finite value written by write_bin_number does not read back.
  std::optional<WaveformBinList> read() {
    WaveformBinList bins;
    const bool read_all = list([&] {
      WaveformBin bin;
      if (!list([&] {
            PeakPair pair{};
            if (!take('[') || !number(pair[0]) || !take(',') || !number(pair[1]) || !take(']')) {
              return false;
            }
            bin.push_back(pair);
            return true;
          })) {
        return false;
      }
      bins.push_back(std::move(bin));
      return true;
    });
    skip_space();
    if (!read_all || pos_ != text_.size()) return std::nullopt;
    return bins;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool take(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  // "[" [element ("," element)*] "]"
  template <typename Element>
  bool list(Element element) {
    // "[]" is accepted. "[x,]" fails because a comma always calls element() again.
    if (!take('[')) return false;
    if (peek(']')) return take(']');
    do {
      if (!element()) return false;
    } while (take(','));
    return take(']');
  }
  // Returns how many ASCII digits were consumed, which may be 0, so callers can require at least
  // one.
  std::size_t digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ - start;
  }
  // A JSON number, read as the nearest 32-bit float; out of its range is refused.
  bool number(float& value) {
    // This walks the JSON number grammar before converting. A leading '+' is refused, and so are
    // ".5" and "1.". After a leading '0' no further digits are taken, so "01" ends after the "0"
    // and the following take() fails on '1'.
    skip_space();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return false;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // from_chars converts the same span that was scanned. Out-of-range input such as "1e39"
    // reports an error and is refused. "-0.0" reads as negative zero.
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
  }

  // This is a view into the caller's text, so the text must outlive the reader. read_bins_text
  // uses a temporary reader, which meets this.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Gives nullopt on any syntax error or trailing text, and gives no partial list.
std::optional<WaveformBinList> read_bins_text(std::string_view text) {
  return BinsReader(text).read();
}

}  // namespace corvantis::desktop
