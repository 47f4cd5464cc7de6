#pragma once
#include <string>
#include <vector>

namespace tessary::push {

// The lists of the push client's log lines: ["a", "b"] for topics, [1, 0] for granted values,
// [] when empty.
std::string quotedList(const std::vector<std::string>& items);
std::string numberList(const std::vector<int>& items);

}  // namespace tessary::push
