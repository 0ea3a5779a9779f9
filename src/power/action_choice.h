// The five actions of the list: what each is called in a message to the user.
#pragma once

#include <optional>
#include <string_view>

namespace quillamar {

// The plain words for an action name, as a message to the user calls the
// request ("Power off" for "Shutdown"), and what the request does to the
// user ("The computer will be powered off"); empty for any other text.
struct ActionPhrases {
    std::string_view words;
    std::string_view outcome;
};
std::optional<ActionPhrases> PhrasesFor(std::string_view actionName);

} // namespace quillamar
