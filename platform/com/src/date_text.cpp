/*
 * Converts DATE numbers to month-first text and back, to whole seconds. FormatDate splits a value
 * into a day count and a time of day, then prints the parts that matter. ParseDate walks a Reader
 * over the text once, picks a layout from the character after the first number, and lets toDate
 * check the calendar fields and join day and time. Both directions treat the fraction as a
 * magnitude, so a negative day with a time lies further from zero than the bare day.
 */
#include "date_text.h"

#include "win32/calendar.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace ocom::detail {
namespace {

constexpr double kFirstDay = -657434.0;  // 100-01-01
constexpr double kLastDay = 2958465.0 + 86399.0 / 86400.0;  // 9999-12-31 23:59:59
constexpr long kDaysFrom1970 = 25569;  // 1899-12-30 is 25569 days before 1970-01-01

// A small cursor over the text.
struct Reader {
    const std::string& text;
    size_t at = 0;

    bool done() const { return at == text.size(); }
    void skipSpaces()
    {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    }
    // Reads at most maxDigits digits and leaves a further one for the next check to reject.
    // Callers ask for no more than four, so the long can't overflow. With no digit it returns
    // false and stores 0.
    bool number(long* value, size_t maxDigits)
    {
        size_t start = at;
        long v = 0;
        while (at < text.size() && at - start < maxDigits && std::isdigit(static_cast<unsigned char>(text[at])))
            v = v * 10 + (text[at++] - '0');
        *value = v;
        return at > start;
    }
    bool literal(char c)
    {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
};

// Shared by all layouts. It may stop before the end of the text, so the caller must still check
// that nothing follows. After a failure the cursor is not put back.
bool readTime(Reader& r, double* fraction)
{
    long hour = 0, minute = 0, second = 0;
    if (!r.number(&hour, 2) || !r.literal(':') || !r.number(&minute, 2))
        return false;
    if (r.literal(':') && !r.number(&second, 2))
        return false;
    r.skipSpaces();
    bool hasMeridiem = false, pm = false;
    if (r.at < r.text.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(r.text[r.at])));
        if ((c == 'A' || c == 'P') && r.at + 1 < r.text.size() &&
            std::toupper(static_cast<unsigned char>(r.text[r.at + 1])) == 'M') {
            hasMeridiem = true;
            pm = c == 'P';
            r.at += 2;
        }
    }
    if (hasMeridiem) {
        if (hour < 1 || hour > 12)
            return false;
        // The modulo turns 12 into 0 before the PM offset: 12 AM gives 0, 12 PM gives 12 and 1 PM
        // gives 13.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    *fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
    return true;
}

bool toDate(long year, long month, long day, double fraction, DATE* date)
{
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > static_cast<long>(owin32::daysInMonth(year, static_cast<unsigned>(month))))
        return false;
    // Before day 0 the time is subtracted: 1899-12-29 06:00 is day -1 with fraction 0.25, stored
    // as -1.25.
    long days =
        static_cast<long>(owin32::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
        kDaysFrom1970;
    *date = days >= 0 ? days + fraction : days - fraction;
    return true;
}

}  // namespace

// The lower limit reaches almost a day below kFirstDay because times on that first day make the
// value more negative, as in -657434.75 for 18:00.
bool IsValidDate(DATE date) { return std::isfinite(date) && date > kFirstDay - 1.0 && date <= kLastDay; }

std::string FormatDate(DATE date)
{
    if (!IsValidDate(date))
        return "";
    double whole = std::trunc(date);
    long days = static_cast<long>(whole);
    // Rounding can yield a full 86400 seconds, which must carry into the next day. 1.999999
    // becomes day 2 at midnight and prints as 1/1/1900.
    long seconds = std::lround(std::fabs(date - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += 1;
    }
    char dateText[32] = "";
    char timeText[32] = "";
    // Zero days with zero seconds meets both conditions, so DATE 0 prints date and time together.
    if (days != 0 || seconds == 0) {
        const owin32::CivilDate civil = owin32::civilFromDays(days - kDaysFrom1970);
        std::snprintf(dateText, sizeof dateText, "%u/%u/%lld", civil.month, civil.day,
                      static_cast<long long>(civil.year));
    }
    if (seconds != 0 || days == 0) {
        long hour = seconds / 3600;
        std::snprintf(timeText, sizeof timeText, "%ld:%02ld:%02ld %s", hour % 12 == 0 ? 12 : hour % 12,
                      seconds / 60 % 60, seconds % 60, hour < 12 ? "AM" : "PM");
    }
    if (*dateText && *timeText)
        return std::string(dateText) + " " + timeText;
    return *dateText ? dateText : timeText;
}

// Writes the result only on success. Years are taken literally, so 1/2/24 means year 24 and toDate
// refuses it.
bool ParseDate(const std::string& text, DATE* date)
{
    Reader r{text};
    r.skipSpaces();
    size_t start = r.at;
    long first = 0;
    if (!r.number(&first, 4))
        return false;
    double fraction = 0;
    long year = 0, month = 0, day = 0;
    const size_t firstDigits = r.at - start;
    if (r.literal('-')) {  // YYYY-MM-DD
        year = first;
        if (firstDigits != 4 || !r.number(&month, 2) || !r.literal('-') || !r.number(&day, 2))
            return false;
        if (!r.done() && (r.literal('T') || r.literal(' '))) {
            r.skipSpaces();
            if (!readTime(r, &fraction))
                return false;
        }
    } else if (r.literal('/')) {  // M/D/YYYY
        month = first;
        if (!r.number(&day, 2) || !r.literal('/') || !r.number(&year, 4))
            return false;
        r.skipSpaces();
        if (!r.done() && !readTime(r, &fraction))
            return false;
    } else {  // a time alone
        // The first number was read with up to four digits; going back lets readTime apply its own
        // two-digit limit to the hour.
        r.at = start;
        if (!readTime(r, &fraction))
            return false;
        r.skipSpaces();
        if (!r.done())
            return false;
        *date = fraction;
        return true;
    }
    r.skipSpaces();
    return r.done() && toDate(year, month, day, fraction, date);
}

}  // namespace ocom::detail
