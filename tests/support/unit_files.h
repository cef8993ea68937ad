// systemd unit files read back as systemd reads them, for tests that check
// or run what the program's timers would start.
#pragma once

#include <string>
#include <vector>

namespace orvane::test {

// The value of the first "Key=" line of a unit file; empty when none.
std::string unitValue(const std::string& unit, const std::string& key);
// Every value of a "Key=" line of a unit file, in order.
std::vector<std::string> unitValues(const std::string& unit, const std::string& key);
// An ExecStart= (or Environment=) value as its words: double-quoted words
// with C escapes, "%%" for "%", "$$" for "$" after the program.
std::vector<std::string> parseExecStart(const std::string& value);

}  // namespace orvane::test
