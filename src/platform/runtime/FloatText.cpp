// SPDX-License-Identifier: MIT
#include "FloatText.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace beamlink {

namespace {

// The program's locale (set from the environment by the toolkit) must not change how numbers
// read or print, so every libc conversion here runs under a "C" locale of its own.
locale_t cLocale() {
    // Created once, on the first call, and kept for the program's life; every CLocaleScope and
    // every strtold_l call below shares this one locale object.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches only the calling thread to the "C" locale (uselocale is per thread) and puts back the
// thread's previous locale when the scope ends, also when the scope is left by an exception.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string quoted(std::string_view text) {
    std::string s = "'";
    s.append(text);
    s += '\'';
    return s;
}

// A finite non-negative value as decimal digits: value = 0.d1d2d3... * 10^exponent, no leading
// zeros in digits; zero has no digits.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// The exact decimal expansion. glibc prints exactly when asked for enough digits, so the
// precision is a bound on the significant digits of m * 2^(e-64) with a 64-bit mantissa m.
Decimal exactDecimal(long double magnitude) {
    Decimal d;
    if (magnitude == 0) {
        return d;
    }
    int binaryExponent = 0;
    std::frexp(magnitude, &binaryExponent);
    // The fraction has at most 64 - e bits past the point, each adding one decimal digit, and the
    // integer part has about e * 0.302 digits (log10 of 2). For example, 1.0 has e = 1, so
    // precision = 4 + 63 + 0 = 67.
    int precision = 4 + (binaryExponent < 64 ? 64 - binaryExponent : 0) +
                    (binaryExponent > 0 ? binaryExponent * 302 / 1000 : 0);

    // Room for the precision digits plus the leading digit, the point, "e", the exponent's sign
    // and digits, and the terminator.
    std::string text(static_cast<std::size_t>(precision) + 16, '\0');
    int length = 0;
    {
        CLocaleScope scope;
        length = std::snprintf(text.data(), text.size(), "%.*Le", precision, magnitude);
    }
    text.resize(static_cast<std::size_t>(length));

    // "d.ddd...e[+-]x"
    auto e = text.find('e');
    d.digits += text[0];
    d.digits.append(text, 2, e - 2);
    // "d.ddd" times 10^x equals "0.dddd" times 10^(x+1). For example, 123.5 prints as
    // "1.235…e+02", which gives digits "1235" and exponent 3.
    d.exponent = std::atoi(text.c_str() + e + 1) + 1;
    // The magnitude is non-zero here, so the first digit is non-zero and this search always finds
    // a digit.
    auto last = d.digits.find_last_not_of('0');
    d.digits.resize(last + 1);
    return d;
}

// Keeps the digits before position `keep` (counted from the first digit, may be <= 0),
// rounding halves away from zero.
void roundAt(Decimal& d, int keep) {
    if (keep >= static_cast<int>(d.digits.size())) {
        return;
    }
    // The value lies below half of the last kept position; for example, 0.0004 at two decimals has
    // exponent -3, so keep is -1 and the value becomes zero.
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    // The digits are exact, so a kept-off first digit of '5' or more means at least half. For
    // example, "1995" with keep 3 becomes "199", the nines are carried, and the result is "2";
    // "999" with keep 2 becomes "1" with the exponent one higher.
    bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(static_cast<std::size_t>(keep));
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
            --i;
        }
        if (i < 0) {
            d.digits.assign(1, '1');
            ++d.exponent;
        } else {
            d.digits.resize(static_cast<std::size_t>(i) + 1);
            ++d.digits[static_cast<std::size_t>(i)];
        }
    }
    // Rounding can leave zeros at the end ("1204" kept to 3 gives "120"), or no digits at all when
    // keep is 0 and no carry happens.
    auto last = d.digits.find_last_not_of('0');
    d.digits.resize(last == std::string::npos ? 0 : last + 1);
}

// Digit `i` of the value's decimal positions: position 0 is the first digit.
char digitAt(const Decimal& d, int i) {
    // Positions before the first digit or past the last digit read as '0', which pads leading and
    // trailing zeros.
    return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(i)]
                                                           : '0';
}

std::string nonFiniteText(long double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    return value < 0 ? "-INF" : "INF";
}

}  // namespace

bool TextToFloat(std::string_view text, std::string_view separators, long double& value) {
    std::size_t i = 0;
    std::size_t end = text.size();
    // Only plain spaces are trimmed; a tab makes the text fail.
    while (i < end && text[i] == ' ') {
        ++i;
    }
    while (end > i && text[end - 1] == ' ') {
        --end;
    }

    // Validated here and rebuilt in the one form strtold reads under any locale.
    std::string normal;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        normal += text[i++];
    }
    bool mantissa = false;
    bool separatorSeen = false;
    std::string digits;
    for (; i < end; ++i) {
        char c = text[i];
        if (isDigit(c)) {
            digits += c;
            mantissa = true;
        } else if (!separatorSeen && separators.find(c) != std::string_view::npos) {
            digits += '.';
            separatorSeen = true;
            mantissa = true;
        } else {
            break;
        }
    }
    if (!mantissa) {
        return false;
    }
    // A '0' after the sign changes no value, and it makes "-,5" read as "-0.5" and a lone "," read
    // as "0.".
    normal += '0';  // keeps a lone separator readable as 0
    normal += digits;

    if (i < end && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        std::string exponent = "e";
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            exponent += text[i++];
        }
        bool exponentDigits = false;
        for (; i < end && isDigit(text[i]); ++i) {
            exponent += text[i];
            exponentDigits = true;
        }
        // An 'E' with no digits after it is accepted and then dropped, so "1e+" reads as 1.
        if (exponentDigits) {
            normal += exponent;
        }
    }
    if (i != end) {
        return false;
    }

    char* stop = nullptr;
    long double result = strtold_l(normal.c_str(), &stop, cLocale());
    // Overflow is rejected; an underflow to zero or to a denormal is kept. "inf" and "nan" cannot
    // reach this call, because the normal form holds only digits.
    if (*stop != '\0' || std::isinf(result)) {
        return false;
    }
    value = result;
    return true;
}

long double StrToFloat(std::string_view text, std::string_view separators) {
    long double value = 0;
    if (!TextToFloat(text, separators, value)) {
        throw EConvertError(quoted(text) + " is not a valid floating point value");
    }
    return value;
}

std::int32_t StrToInt(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The limit for a negative number is 2147483648, so INT32_MIN fits. Because the limit is
    // checked after each digit, the value is at most 2^31 before a multiply, and the 64-bit
    // multiply never overflows.
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    // An empty text or a lone sign has no digits and fails.
    bool ok = i < text.size();
    for (; ok && i < text.size(); ++i) {
        ok = isDigit(text[i]);
        if (ok) {
            magnitude = magnitude * 10 + (text[i] - '0');
            ok = magnitude <= limit;
        }
    }
    if (!ok) {
        throw EConvertError(quoted(text) + " is not a valid integer value");
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::string FormatFixed(long double value, int width, int precision, char decimalSeparator) {
    std::string text;
    if (!std::isfinite(value)) {
        text = nonFiniteText(value);
    } else {
        if (precision < 0) {
            precision = 0;
        }
        Decimal d = exactDecimal(std::fabs(value));
        // The value is first rounded to 18 significant digits and then to `precision` decimals.
        // For example, digits "2345" with exponent 1 and precision 2 give keep 3, which rounds to
        // "235", printed as "2.35".
        roundAt(d, 18);
        roundAt(d, d.exponent + precision);

        // signbit alone would print "-0.00" for -0.001; checking the digits drops the minus from
        // any value that rounds to zero.
        if (std::signbit(value) && !d.digits.empty()) {
            text += '-';
        }
        if (d.exponent <= 0) {
            text += '0';
        }
        // Integer digits past the stored ones come out as '0': digits "12" with exponent 4 print
        // as "1200".
        for (int i = 0; i < d.exponent; ++i) {
            text += digitAt(d, i);
        }
        if (precision > 0) {
            text += decimalSeparator;
            for (int i = 0; i < precision; ++i) {
                text += digitAt(d, d.exponent + i);
            }
        }
    }
    // A width that is negative or not larger than the text adds nothing; a non-finite text is
    // padded too.
    if (width > static_cast<int>(text.size())) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

std::string FloatToStr(long double value, char decimalSeparator) {
    if (!std::isfinite(value)) {
        return nonFiniteText(value);
    }
    Decimal d = exactDecimal(std::fabs(value));
    roundAt(d, 15);
    // Rounding at 15 never clears a non-zero value, so only zero, including -0.0, gets here, and
    // it prints without a sign.
    if (d.digits.empty()) {
        return "0";
    }

    std::string text = std::signbit(value) ? "-" : "";
    const int count = static_cast<int>(d.digits.size());
    // The decimal exponent of d.ddd form is exponent - 1.
    const int exponent = d.exponent - 1;
    // For example, 1e15 has digits "1" and exponent 15, giving "1E15"; 0.000001 gives "1E-6";
    // 0.00001 has exponent -5 and stays plain.
    if (exponent >= 15 || exponent < -5) {
        text += d.digits[0];
        if (count > 1) {
            text += decimalSeparator;
            text.append(d.digits, 1);
        }
        text += 'E';
        text += std::to_string(exponent);
        return text;
    }
    if (d.exponent <= 0) {
        text += '0';
    }
    // For example, 0.00123 has digits "123" and exponent -2, so after the "0" the loop adds
    // nothing; the loop below then reads positions -2 to 2 and gives "0.00123".
    for (int i = 0; i < d.exponent; ++i) {
        text += digitAt(d, i);
    }
    if (count > d.exponent) {
        text += decimalSeparator;
        for (int i = d.exponent; i < count; ++i) {
            text += digitAt(d, i);
        }
    }
    return text;
}

}  // namespace beamlink
