// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::office {

// A spreadsheet number format (the format codes of OOXML, "0.00", "dd.mm.yyyy",
// "#,##0 €;[Red]-#,##0 €"), reduced to what a search needs of a cell's shown
// value:
//
// - General: up to 15 significant digits, as a formula bar shows them.
// - Numbers: rounded to the decimals the format shows, percent as percent,
//   with the format's literal text ("€", "kg"), but without thousands
//   separators, so that 1234567 is found as one word.
// - Dates and times: as the format writes them, month and day names in
//   German unless the format names another language; the two formats whose
//   look depends on the system (14, the short date, and 22) as a German
//   system shows them: 31.12.2024 and 31.12.2024 13:45.
// - Decimal comma, as on a German system.
class NumberFormat
{
public:
    // A format code; "General" or empty for the general format.
    explicit NumberFormat(std::string_view code);

    // The code of a built-in format id (0 to 49 and the East Asian date
    // formats); nullptr for an id without one.
    static const char *builtin_code(int id);

    bool is_date() const { return is_date_; }
    // The value as this format shows it; `date1904` for workbooks that count
    // days from 1904.
    std::string format(double value, bool date1904) const;

private:
    enum class Token {
        Literal,
        Year2,
        Year4,
        Month,
        Month2,
        MonthShort,
        MonthLong,
        MonthLetter,
        Day,
        Day2,
        DayShort,
        DayLong,
        Hour,
        Hour2,
        Minute,
        Minute2,
        Second,
        Second2,
        Fraction, // fractional seconds, digits in `count`
        AmPm,     // "AM/PM" or "A/P" (in `text`)
        ElapsedHours,
        ElapsedMinutes,
        ElapsedSeconds,
        Number, // the digits of a numeric section
        Percent,
    };
    struct Part
    {
        Token token;
        std::string text;
        int count = 0;
    };
    struct Section
    {
        std::vector<Part> parts;
        bool date = false;
        bool general = false;
        bool text = false; // "@": the value as it is
        bool percent = false;
        bool scientific = false;
        bool twelve_hour = false;
        bool english = false;
        int decimals = 0;
        bool has_condition = false;
    };

    static Section parse_section(std::string_view code);
    std::string format_date(const Section &section, double value, bool date1904) const;
    std::string format_number(const Section &section, double value, bool negative_section) const;

    std::vector<Section> sections_;
    bool is_date_ = false;
};

// A number as the general format shows it (up to 15 significant digits,
// decimal comma).
std::string general_number(double value);

} // namespace orv::office
