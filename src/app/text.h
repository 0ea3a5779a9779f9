// Small text helpers of the start-up sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillamar {

// Only ASCII letters are lowered: the one text compared against the result is
// "/sleepnow", and no other letter lowers to one of its letters.
std::string LowerCase(std::string_view text);

// Part `index` of text cut at every separator (empty parts kept); empty when
// the text has fewer parts.
std::optional<std::string> SplitPart(std::string_view text, char separator, std::size_t index);

// Characters (UTF-8 code points) in text.
int CharacterCount(std::string_view text);

} // namespace quillamar
