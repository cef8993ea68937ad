/*
 * Reads values out of unit file text and splits quoted command lines into words, undoing the
 * escapes. unitValue and unitValues match lines by prefix, whatever section they stand in;
 * parseExecStart takes one such value and reports malformed quoting as a non-fatal test failure
 * while it goes on parsing.
 */
#include "support/unit_files.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvane::test {

std::string unitValue(const std::string& unit, const std::string& key)
{
    const std::vector<std::string> values = unitValues(unit, key);
    return values.empty() ? std::string() : values.front();
}

std::vector<std::string> unitValues(const std::string& unit, const std::string& key)
{
    std::vector<std::string> values;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

std::vector<std::string> parseExecStart(const std::string& value)
{
    std::vector<std::string> argv;
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && value[i] == ' ')
            ++i;
        if (i == value.size())
            break;
        EXPECT_EQ(value[i], '"') << value;
        std::string word;
        for (++i; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\') {
                ++i;
                word += value[i] == 'n' ? '\n' : value[i];
            } else if ((value[i] == '%' || (value[i] == '$' && !argv.empty())) && i + 1 < value.size() &&
                       value[i + 1] == value[i]) {
                // The extra step here and the loop's own pass both characters. Since argv is empty
                // during the first word, "a$$b" "c$$d" gives a$$b and c$d.
                word += value[i++];
            } else {
                EXPECT_TRUE(value[i] != '%' && (value[i] != '$' || argv.empty())) << "unescaped specifier in " << value;
                word += value[i];
            }
        }
        ++i;
        argv.push_back(word);
    }
    return argv;
}

}  // namespace orvane::test
