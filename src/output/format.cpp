// The formatter. Numbers are converted without any division: decimal digits
// come from adding powers of two held as decimal digit strings, hexadecimal
// digits from shifting four bits at a time.
#include "output/format.h"

#include <cstddef>
#include <cstdint>

namespace velta {

namespace {

constexpr const char* HEX_DIGITS_LOWER = "0123456789abcdef";
constexpr const char* HEX_DIGITS_UPPER = "0123456789ABCDEF";

// A leading '0' that no carry ever reaches, then ten working digits: enough
// for every 32-bit value, so no value comes out cut.
constexpr std::size_t DECIMAL_DIGITS = 11;
constexpr int DECIMAL_STEPS = 32;

// The longest number text is a sign and ten digits.
constexpr std::size_t NUMBER_BUFFER_SIZE = 12;

// Adds addend into sum, digit by digit from the right; position 0 of both
// is never touched and the carry out of position 1 is dropped.
void decimal_string_add(const char* addend, char* sum) {
  int carry = 0;
  for (std::size_t i = DECIMAL_DIGITS - 1; i >= 1; --i) {
    int digit = sum[i] + (addend[i] - '0') + carry;
    if (digit > '9') {
      digit -= 10;
      carry = 1;
    } else {
      carry = 0;
    }
    sum[i] = static_cast<char>(digit);
  }
}

// Stores the decimal text of value (not 0) and its NUL at area; the length.
std::size_t number_to_decimal(char* area, std::uint32_t value) {
  char power[DECIMAL_DIGITS + 1];
  char sum[DECIMAL_DIGITS + 1];
  for (std::size_t i = 0; i < DECIMAL_DIGITS; ++i) {
    power[i] = '0';
    sum[i] = '0';
  }
  power[DECIMAL_DIGITS - 1] = '1';
  power[DECIMAL_DIGITS] = '\0';
  sum[DECIMAL_DIGITS] = '\0';

  for (int step = 0; step < DECIMAL_STEPS && value != 0; ++step) {
    if ((value & 1u) != 0) decimal_string_add(power, sum);
    decimal_string_add(power, power);
    value >>= 1;
  }

  std::size_t first = 0;
  while (first < DECIMAL_DIGITS && sum[first] == '0') ++first;
  std::size_t length = 0;
  for (std::size_t i = first; i <= DECIMAL_DIGITS; ++i) area[length++] = sum[i];
  return length - 1;
}

// The text ends at end (which holds the NUL); returns its first character.
char* number_to_text(char* end, int radix, std::uint32_t value) {
  char* text = end;
  if (value == 0) {
    *--text = '0';
    return text;
  }
  if (radix == 16) {
    while (value != 0) {
      *--text = HEX_DIGITS_LOWER[value & 0xFu];
      value >>= 4;
    }
    return text;
  }
  char digits[DECIMAL_DIGITS + 1];
  std::size_t length = number_to_decimal(digits, value);
  text -= length;
  for (std::size_t i = 0; i < length; ++i) text[i] = digits[i];
  return text;
}

char* number_to_hex_upper(char* end, std::uint32_t value) {
  char* text = end;
  do {
    *--text = HEX_DIGITS_UPPER[value & 0xFu];
    value >>= 4;
  } while (value != 0);
  return text;
}

// Stores one character; a full buffer is handed on first, so nothing is
// ever stored at or past end.
inline void put(OutBuffer& out, char c) {
  if (out.cursor >= out.end) {
    if (out.flush != nullptr) {
      out.flush(out);
    }
    out.cursor = out.start;
    if (out.cursor >= out.end) return;  // a buffer without room for any text
  }
  *out.cursor++ = c;
}

inline void put_text_char(OutBuffer& out, char c) {
  if (c == '\n') put(out, '\r');
  put(out, c);
}

struct ArgReader {
  const ArgWord* args;
  std::size_t count;
  std::size_t next;

  ArgWord take() {
    ArgWord word = (args != nullptr && next < count) ? args[next] : 0;
    ++next;
    return word;
  }
  std::uint16_t take16() { return static_cast<std::uint16_t>(take()); }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits, taken in 16 bits as the width and precision are.
std::int16_t read_number(const char*& p) {
  std::uint16_t number = 0;
  while (is_digit(*p)) {
    number = static_cast<std::uint16_t>(number * 10u + static_cast<unsigned>(*p - '0'));
    ++p;
  }
  return static_cast<std::int16_t>(number);
}

}  // namespace

void format_text(OutBuffer& out, const char* format, const ArgWord* args, std::size_t arg_count) {
  ArgReader reader{args, arg_count, 0};
  const char* p = format;

  while (*p != '\0') {
    if (*p != '%') {
      put_text_char(out, *p++);
      continue;
    }

    // Reading a conversion: -, 0 (only directly after the %), width or *,
    // . and precision or *, l, and the conversion character.
    const char* after_percent = ++p;
    bool left = false;
    char pad = ' ';
    std::int16_t width = 0;
    std::int16_t precision = 0x7FFF;
    bool is_long = false;

    if (*p == '-') {
      left = true;
      ++p;
    }
    if (*after_percent == '0') pad = '0';
    if (*p == '*') {
      width = static_cast<std::int16_t>(reader.take16());
      ++p;
    } else {
      width = read_number(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        precision = static_cast<std::int16_t>(reader.take16());
        ++p;
      } else {
        precision = read_number(p);
      }
    }
    if (*p == 'l') {
      is_long = true;
      ++p;
    }
    const char conversion = *p;
    if (conversion == '\0') break;  // the format ended inside a conversion
    ++p;

    // Fetching the value.
    std::uint32_t value = 0;
    const char* string_arg = nullptr;
    bool negative = false;
    const bool numeric =
        conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X';
    if (conversion == 's') {
      string_arg = reinterpret_cast<const char*>(reader.take());
    } else if (numeric && is_long) {
      std::uint32_t low = reader.take16();
      std::uint32_t high = reader.take16();
      value = (high << 16) | low;
    } else if (conversion == 'd') {
      value = static_cast<std::uint32_t>(
          static_cast<std::int32_t>(static_cast<std::int16_t>(reader.take16())));
    } else {
      value = reader.take16();
    }
    if (conversion == 'd' && (value & 0x80000000u) != 0) {
      negative = true;
      value = 0u - value;
    }

    // Making the text.
    char number_buffer[NUMBER_BUFFER_SIZE];
    char* const number_end = number_buffer + NUMBER_BUFFER_SIZE - 1;
    *number_end = '\0';
    const char* text = nullptr;
    std::int32_t n = 0;
    switch (conversion) {
      case 'd':
      case 'u': {
        char* digits = number_to_text(number_end, 10, value);
        if (negative) *--digits = '-';
        text = digits;
        break;
      }
      case 'x':
        text = number_to_text(number_end, 16, value);
        break;
      case 'X':
        text = number_to_hex_upper(number_end, value);
        break;
      case 's':
        // A missing string argument is shown as an empty text.
        text = string_arg != nullptr ? string_arg : "";
        break;
      case 'c':
        number_end[-1] = static_cast<char>(value & 0xFFu);
        text = number_end - 1;
        break;
      default:
        number_end[-1] = conversion;
        text = number_end - 1;
        break;
    }
    if (conversion == 's') {
      const char* q = text;
      while (*q != '\0' && q - text < 0x7FFF) ++q;
      n = static_cast<std::int32_t>(q - text);
    } else {
      n = static_cast<std::int32_t>(number_end - text);
    }

    // Output filled to the width.
    if (n > precision) n = precision;
    std::int32_t fill = width;
    if (!left) {
      while (fill > n) {
        put(out, pad);
        --fill;
      }
    }
    for (std::int32_t i = 0; i < precision && text[i] != '\0'; ++i) {
      put_text_char(out, text[i]);
    }
    if (left) {
      while (fill > n) {
        put(out, ' ');
        --fill;
      }
    }
  }

  // end leaves room for the NUL.
  *out.cursor = '\0';
}

}  // namespace velta
