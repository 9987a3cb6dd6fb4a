// Character classes of the host's pattern dialect for the hand-written
// matchers: "\w" (Unicode word characters) and "\s" (the host's white space).
#pragma once

namespace pinmark {

// Whether the code point matches \w, exactly as the engine's patterns read it.
bool is_word_char(char32_t cp);

}  // namespace pinmark
