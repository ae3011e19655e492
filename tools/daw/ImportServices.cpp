/*
 * Folds letter case so bundle identifiers can be matched.
 */
#include "daw/ImportServices.h"

namespace ravelto::daw {

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Independent of locale; bytes of multi-byte UTF-8 characters pass unchanged.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace ravelto::daw
