// SPDX-License-Identifier: GPL-3.0-or-later
// Over 500 lines: a format code's parser and its two printers (dates and
// numbers) share the parsed Section and the small helpers above them, and
// the table of built-in codes takes 80 lines; apart they would need a header
// of internals that nothing else uses.
#include "extract/office/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace orv::office {

namespace {

constexpr std::array<const char *, 12> kMonthsDe = {"Januar",    "Februar", "März",     "April",
                                                    "Mai",       "Juni",    "Juli",     "August",
                                                    "September", "Oktober", "November", "Dezember"};
constexpr std::array<const char *, 12> kMonthsShortDe = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                                         "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
constexpr std::array<const char *, 12> kMonthsEn = {"January",   "February", "March",    "April",
                                                    "May",       "June",     "July",     "August",
                                                    "September", "October",  "November", "December"};
constexpr std::array<const char *, 7> kDaysDe = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                                 "Donnerstag", "Freitag", "Samstag"};
constexpr std::array<const char *, 7> kDaysShortDe = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
constexpr std::array<const char *, 7> kDaysEn = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};

// The last day Excel shows as a date: 9999-12-31.
constexpr double kLastSerial = 2958465.0;

bool is_char(char c, char lower)
{
    return c == lower || c == static_cast<char>(lower - 'a' + 'A');
}

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The bytes of the UTF-8 character that begins at `i` (1 for a stray byte).
std::size_t character_at(std::string_view code, std::size_t i)
{
    std::size_t n = 1;
    while (i + n < code.size() && (static_cast<unsigned char>(code[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

std::size_t run_of(std::string_view code, std::size_t i, char lower)
{
    std::size_t j = i;
    while (j < code.size() && is_char(code[j], lower))
        ++j;
    return j - i;
}

void append_padded(std::string &out, long long value, int width)
{
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value);
    (void)ec;
    if (value < 0)
        out += '-';
    for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad)
        out += '0';
    out.append(digits, end);
}

std::string decimal_comma(std::string text)
{
    for (char &c : text) {
        if (c == '.')
            c = ',';
        else if (c == 'e')
            c = 'E';
    }
    return text;
}

std::string chars_of(double value, std::chars_format format, int precision)
{
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (ec != std::errc())
        return {};
    std::string text(buffer, end);
    // A value that rounds to zero shows no sign.
    if (text[0] == '-' && text.find_first_not_of("-0.,eE+") == std::string::npos)
        text.erase(0, 1);
    return text;
}

struct Civil
{
    long long year;
    unsigned month;   // 1 to 12
    unsigned day;     // 0 to 31 (Excel's day 0 is 1900-01-00)
    unsigned weekday; // 0 Sunday
};

// Howard Hinnant's days-to-civil algorithm, days counted from 1970-01-01.
Civil civil_from_days(long long z)
{
    const long long weekday = ((z % 7) + 11) % 7; // 1970-01-01 was a Thursday
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{y + (m <= 2), m, d, static_cast<unsigned>(weekday)};
}

// The calendar day of a serial day number. In the 1900 system Excel counts
// 1900-02-29, which never was, as day 60, so days before it are one off.
Civil civil_from_serial(long long serial, bool date1904)
{
    // Days from 1970-01-01 to 1899-12-30 and to 1904-01-01.
    constexpr long long k1899_12_30 = -25569;
    constexpr long long k1904_01_01 = -24107;
    if (date1904)
        return civil_from_days(k1904_01_01 + serial);
    if (serial == 0)
        return Civil{1900, 1, 0, 6};
    if (serial == 60)
        return Civil{1900, 2, 29, 3};
    return civil_from_days(k1899_12_30 + serial + (serial < 60 ? 1 : 0));
}

} // namespace

const char *NumberFormat::builtin_code(int id)
{
    switch (id) {
    case 0:
        return "General";
    case 1:
        return "0";
    case 2:
        return "0.00";
    case 3:
        return "#,##0";
    case 4:
        return "#,##0.00";
    case 5:
        return "#,##0 \"€\";-#,##0 \"€\"";
    case 6:
        return "#,##0 \"€\";[Red]-#,##0 \"€\"";
    case 7:
        return "#,##0.00 \"€\";-#,##0.00 \"€\"";
    case 8:
        return "#,##0.00 \"€\";[Red]-#,##0.00 \"€\"";
    case 9:
        return "0%";
    case 10:
        return "0.00%";
    case 11:
        return "0.00E+00";
    case 12:
        return "# ?/?";
    case 13:
        return "# ?\?/?\?";
    case 14:
        return "dd.mm.yyyy";
    case 15:
        return "d-mmm-yy";
    case 16:
        return "d-mmm";
    case 17:
        return "mmm-yy";
    case 18:
        return "h:mm AM/PM";
    case 19:
        return "h:mm:ss AM/PM";
    case 20:
        return "h:mm";
    case 21:
        return "h:mm:ss";
    case 22:
        return "dd.mm.yyyy h:mm";
    case 37:
        return "#,##0 ;(#,##0)";
    case 38:
        return "#,##0 ;[Red](#,##0)";
    case 39:
        return "#,##0.00;(#,##0.00)";
    case 40:
        return "#,##0.00;[Red](#,##0.00)";
    case 41:
        return "_-* #,##0_-;-* #,##0_-;_-* \"-\"_-;_-@_-";
    case 42:
        return "_-* #,##0 \"€\"_-;-* #,##0 \"€\"_-;_-* \"-\" \"€\"_-;_-@_-";
    case 43:
        return "_-* #,##0.00_-;-* #,##0.00_-;_-* \"-\"??_-;_-@_-";
    case 44:
        return "_-* #,##0.00 \"€\"_-;-* #,##0.00 \"€\"_-;_-* \"-\"?? \"€\"_-;_-@_-";
    case 45:
        return "mm:ss";
    case 46:
        return "[h]:mm:ss";
    case 47:
        return "mm:ss.0";
    case 48:
        return "##0.0E+0";
    case 49:
        return "@";
    default:
        break;
    }
    // The East Asian date formats.
    if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return "dd.mm.yyyy";
    return nullptr;
}

NumberFormat::NumberFormat(std::string_view code)
{
    if (code.empty() || (code.size() == 7 && starts_with_nocase(code, "general")))
        return; // no sections: the general format
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= code.size(); ++i) {
        if (i < code.size()) {
            const char c = code[i];
            if (c == '"')
                quoted = !quoted;
            if (quoted)
                continue;
            if (c == '\\') {
                ++i;
                continue;
            }
            if (c != ';')
                continue;
        }
        sections_.push_back(parse_section(code.substr(start, i - start)));
        start = i + 1;
        if (sections_.size() == 4)
            break;
    }
    is_date_ = !sections_.empty() && sections_[0].date;
}

NumberFormat::Section NumberFormat::parse_section(std::string_view code)
{
    Section section;
    auto literal = [&](std::string_view text) {
        if (text.empty())
            return;
        if (!section.parts.empty() && section.parts.back().token == Token::Literal)
            section.parts.back().text += text;
        else
            section.parts.push_back(Part{Token::Literal, std::string(text)});
    };
    auto token = [&](Token t, int count = 0) { section.parts.push_back(Part{t, {}, count}); };

    std::size_t i = 0;
    while (i < code.size()) {
        const char c = code[i];
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            literal(code.substr(i + 1, (close == std::string_view::npos ? code.size() : close) - i - 1));
            i = close == std::string_view::npos ? code.size() : close + 1;
        } else if (c == '\\') {
            if (i + 1 < code.size()) {
                literal(code.substr(i + 1, character_at(code, i + 1)));
                i += character_at(code, i + 1);
            }
            ++i;
        } else if (c == '_') {
            literal(" "); // room for the next character
            i += 1 + (i + 1 < code.size() ? character_at(code, i + 1) : 0);
        } else if (c == '*') {
            // Fills the column with the next character.
            i += 1 + (i + 1 < code.size() ? character_at(code, i + 1) : 0);
        } else if (c == '[') {
            const std::size_t close = code.find(']', i);
            const std::string_view inside =
                code.substr(i + 1, (close == std::string_view::npos ? code.size() : close) - i - 1);
            i = close == std::string_view::npos ? code.size() : close + 1;
            if (!inside.empty() && run_of(inside, 0, 'h') == inside.size()) {
                token(Token::ElapsedHours, static_cast<int>(inside.size()));
                section.date = true;
            } else if (!inside.empty() && run_of(inside, 0, 'm') == inside.size()) {
                token(Token::ElapsedMinutes, static_cast<int>(inside.size()));
                section.date = true;
            } else if (!inside.empty() && run_of(inside, 0, 's') == inside.size()) {
                token(Token::ElapsedSeconds, static_cast<int>(inside.size()));
                section.date = true;
            } else if (!inside.empty() && inside[0] == '$') {
                // [$€-407]: a currency symbol and a language.
                const std::size_t dash = inside.find('-');
                literal(inside.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1));
                if (dash != std::string_view::npos) {
                    unsigned long lcid = 0;
                    const std::string_view hex = inside.substr(dash + 1);
                    std::from_chars(hex.data(), hex.data() + hex.size(), lcid, 16);
                    if (lcid != 0 && (lcid & 0x3FF) != 0x07 && (lcid & 0xFFFF) < 0xF000)
                        section.english = true;
                }
            } else if (!inside.empty() && (inside[0] == '<' || inside[0] == '>' || inside[0] == '=')) {
                section.has_condition = true;
            }
            // Anything else in brackets is a colour.
        } else if (is_char(c, 'y')) {
            const std::size_t n = run_of(code, i, 'y');
            token(n <= 2 ? Token::Year2 : Token::Year4);
            section.date = true;
            i += n;
        } else if (is_char(c, 'm')) {
            const std::size_t n = run_of(code, i, 'm');
            token(n == 1   ? Token::Month
                  : n == 2 ? Token::Month2
                  : n == 3 ? Token::MonthShort
                  : n == 4 ? Token::MonthLong
                           : Token::MonthLetter);
            section.date = true;
            i += n;
        } else if (is_char(c, 'd')) {
            const std::size_t n = run_of(code, i, 'd');
            token(n == 1 ? Token::Day : n == 2 ? Token::Day2 : n == 3 ? Token::DayShort : Token::DayLong);
            section.date = true;
            i += n;
        } else if (is_char(c, 'h')) {
            const std::size_t n = run_of(code, i, 'h');
            token(n == 1 ? Token::Hour : Token::Hour2);
            section.date = true;
            i += n;
        } else if (is_char(c, 's')) {
            const std::size_t n = run_of(code, i, 's');
            token(n == 1 ? Token::Second : Token::Second2);
            section.date = true;
            i += n;
        } else if (starts_with_nocase(code.substr(i), "am/pm")) {
            section.parts.push_back(Part{Token::AmPm, "AM/PM"});
            section.twelve_hour = true;
            i += 5;
        } else if (starts_with_nocase(code.substr(i), "a/p")) {
            section.parts.push_back(Part{Token::AmPm, "A/P"});
            section.twelve_hour = true;
            i += 3;
        } else if (starts_with_nocase(code.substr(i), "general")) {
            section.general = true;
            token(Token::Number);
            i += 7;
        } else if (c == '@') {
            section.text = true;
            token(Token::Number);
            ++i;
        } else if (c == '.' && section.date && i + 1 < code.size() && code[i + 1] == '0') {
            const std::size_t n = run_of(code, i + 1, '0');
            token(Token::Fraction, static_cast<int>(n));
            i += 1 + n;
        } else if (c == '0' || c == '#' || c == '?' || (c == '.' && !section.date)) {
            // One run of digit placeholders, with its decimal point,
            // grouping commas and exponent.
            bool after_point = false;
            int decimals = 0;
            while (i < code.size()) {
                const char d = code[i];
                if (d == '0' || d == '#' || d == '?') {
                    decimals += after_point && !section.scientific;
                } else if (d == '.') {
                    after_point = true;
                } else if (d == ',') {
                } else if ((d == 'E' || d == 'e') && i + 1 < code.size() &&
                           (code[i + 1] == '+' || code[i + 1] == '-')) {
                    section.scientific = true;
                    ++i;
                } else {
                    break;
                }
                ++i;
            }
            bool first_number = true;
            for (const Part &part : section.parts)
                first_number = first_number && part.token != Token::Number;
            if (first_number) {
                section.decimals = decimals;
                token(Token::Number);
            }
        } else if (c == '%') {
            section.percent = true;
            token(Token::Percent);
            ++i;
        } else if (c == '/' && !section.date) {
            section.general = true; // a fraction: shown as the general format shows it
            ++i;
        } else {
            const std::size_t n = character_at(code, i);
            literal(code.substr(i, n));
            i += n;
        }
    }

    // "m" and "mm" are minutes right after hours or right before seconds.
    if (section.date) {
        auto is_time_unit = [](Token t) { return t != Token::Literal; };
        for (std::size_t k = 0; k < section.parts.size(); ++k) {
            Part &part = section.parts[k];
            if (part.token != Token::Month && part.token != Token::Month2)
                continue;
            bool minutes = false;
            for (std::size_t b = k; b-- > 0;) {
                if (!is_time_unit(section.parts[b].token))
                    continue;
                const Token t = section.parts[b].token;
                minutes = t == Token::Hour || t == Token::Hour2 || t == Token::ElapsedHours;
                break;
            }
            for (std::size_t a = k + 1; !minutes && a < section.parts.size(); ++a) {
                if (!is_time_unit(section.parts[a].token))
                    continue;
                const Token t = section.parts[a].token;
                minutes = t == Token::Second || t == Token::Second2 || t == Token::ElapsedSeconds;
                break;
            }
            if (minutes)
                part.token = part.token == Token::Month ? Token::Minute : Token::Minute2;
        }
    }
    return section;
}

std::string NumberFormat::format(double value, bool date1904) const
{
    if (!std::isfinite(value))
        return general_number(value);
    if (sections_.empty())
        return general_number(value);
    std::size_t index = 0;
    bool conditional = false;
    for (const Section &section : sections_)
        conditional = conditional || section.has_condition;
    if (!conditional) {
        if (value < 0 && sections_.size() >= 2 && !sections_[1].text)
            index = 1;
        else if (value == 0 && sections_.size() >= 3 && !sections_[2].text)
            index = 2;
    }
    const Section &section = sections_[index];
    if (section.date)
        return format_date(section, value, date1904);
    return format_number(section, value, index > 0);
}

std::string NumberFormat::format_date(const Section &section, double value, bool date1904) const
{
    if (value < 0 || value > kLastSerial + 1)
        return general_number(value);
    int fraction_digits = 0;
    for (const Part &part : section.parts) {
        if (part.token == Token::Fraction)
            fraction_digits = std::min(part.count, 3);
    }
    const long long scale = fraction_digits == 0   ? 1
                            : fraction_digits == 1 ? 10
                            : fraction_digits == 2 ? 100
                                                   : 1000;
    // Rounded to what is shown, then split: 23:59:59.6 is the next day.
    const long long ticks = std::llround(value * 86400.0 * static_cast<double>(scale));
    const long long ticks_per_day = 86400 * scale;
    const long long serial = ticks / ticks_per_day;
    const long long ticks_of_day = ticks % ticks_per_day;
    const long long seconds_of_day = ticks_of_day / scale;
    const long long total_seconds = ticks / scale;
    const Civil civil = civil_from_serial(serial, date1904);
    const long long hour = seconds_of_day / 3600;
    const long long minute = seconds_of_day / 60 % 60;
    const long long second = seconds_of_day % 60;
    const bool english = section.english;

    std::string out;
    for (const Part &part : section.parts) {
        switch (part.token) {
        case Token::Literal:
            out += part.text;
            break;
        case Token::Year2:
            append_padded(out, civil.year % 100, 2);
            break;
        case Token::Year4:
            append_padded(out, civil.year, 4);
            break;
        case Token::Month:
            append_padded(out, civil.month, 1);
            break;
        case Token::Month2:
            append_padded(out, civil.month, 2);
            break;
        case Token::MonthShort:
            if (english)
                out.append(kMonthsEn[civil.month - 1], 3);
            else
                out += kMonthsShortDe[civil.month - 1];
            break;
        case Token::MonthLong:
            out += (english ? kMonthsEn : kMonthsDe)[civil.month - 1];
            break;
        case Token::MonthLetter:
            out += kMonthsEn[civil.month - 1][0]; // the same letter in both languages
            break;
        case Token::Day:
            append_padded(out, civil.day, 1);
            break;
        case Token::Day2:
            append_padded(out, civil.day, 2);
            break;
        case Token::DayShort:
            if (english)
                out.append(kDaysEn[civil.weekday], 3);
            else
                out += kDaysShortDe[civil.weekday];
            break;
        case Token::DayLong:
            out += (english ? kDaysEn : kDaysDe)[civil.weekday];
            break;
        case Token::Hour:
        case Token::Hour2: {
            long long h = hour;
            if (section.twelve_hour)
                h = h % 12 == 0 ? 12 : h % 12;
            append_padded(out, h, part.token == Token::Hour2 ? 2 : 1);
            break;
        }
        case Token::Minute:
        case Token::Minute2:
            append_padded(out, minute, part.token == Token::Minute2 ? 2 : 1);
            break;
        case Token::Second:
        case Token::Second2:
            append_padded(out, second, part.token == Token::Second2 ? 2 : 1);
            break;
        case Token::Fraction:
            out += ',';
            append_padded(out, ticks_of_day % scale, fraction_digits);
            break;
        case Token::AmPm:
            if (part.text == "A/P")
                out += hour < 12 ? "A" : "P";
            else
                out += hour < 12 ? "AM" : "PM";
            break;
        case Token::ElapsedHours:
            append_padded(out, total_seconds / 3600, part.count);
            break;
        case Token::ElapsedMinutes:
            append_padded(out, total_seconds / 60, part.count);
            break;
        case Token::ElapsedSeconds:
            append_padded(out, total_seconds, part.count);
            break;
        case Token::Number:
        case Token::Percent:
            break;
        }
    }
    return out;
}

std::string NumberFormat::format_number(const Section &section, double value, bool negative_section) const
{
    double shown = negative_section ? std::fabs(value) : value;
    std::string number;
    if (section.text || section.general) {
        number = general_number(shown);
    } else {
        if (section.percent)
            shown *= 100;
        number = decimal_comma(
            chars_of(shown, section.scientific ? std::chars_format::scientific : std::chars_format::fixed,
                     section.decimals));
    }
    std::string out;
    bool number_written = false;
    for (const Part &part : section.parts) {
        if (part.token == Token::Literal) {
            out += part.text;
        } else if (part.token == Token::Percent) {
            out += '%';
        } else if (part.token == Token::Number && !number_written) {
            out += number;
            number_written = true;
        }
    }
    // A section of literal text alone ("-" for zero) shows just that.
    // Padding from "_x" at the ends is width, not text.
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string general_number(double value)
{
    if (std::isnan(value))
        return "#ZAHL!";
    if (std::isinf(value))
        return value > 0 ? "#ZAHL!" : "-#ZAHL!";
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return chars_of(value, std::chars_format::fixed, 0);
    return decimal_comma(chars_of(value, std::chars_format::general, 15));
}

} // namespace orv::office
