// Small text helpers of the start-up sequence.
#include "app/text.h"

namespace quillamar {

// Copies the text and moves only bytes 'A' to 'Z' to lower case by the fixed distance between the
// cases; every other byte, including UTF-8 sequences, is left unchanged.
std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Skips index separators, each time moving start just past the one found. For "a,,b", part 1 is ""
// and part 3 is empty, because only two separators exist.
std::optional<std::string> SplitPart(std::string_view text, char separator, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t part = 0; part < index; ++part) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) return std::nullopt;
        start = at + 1;
    }
    const std::size_t end = text.find(separator, start);
    return std::string(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// Counts every byte that is not a continuation byte, so a two-byte character adds 1.
// SelectWholeText uses this count as a length in characters.
int CharacterCount(std::string_view text) {
    int count = 0;
    for (char c : text) {
        // Continuation bytes 10xxxxxx belong to the character before them.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

} // namespace quillamar
