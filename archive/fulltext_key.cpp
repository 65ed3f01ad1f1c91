/*
** fulltext_key.cpp — the exact-title key shared by the indexer and the search.
*/
#include "archive/fulltext_key.h"

#include <xapian.h>

#include "archive/fulltext_layout.h"

std::string fulltext_title_key(std::string_view text) {
    std::string key;
    bool pending_space = false;
    Xapian::Utf8Iterator it(text.data(), text.size());
    for (; it != Xapian::Utf8Iterator(); ++it) {
        const unsigned ch = *it;
        if (Xapian::Unicode::is_whitespace(ch)) {
            pending_space = !key.empty();
            continue;
        }
        std::string folded;
        Xapian::Unicode::append_utf8(folded, Xapian::Unicode::tolower(ch));
        const size_t extra = folded.size() + (pending_space ? 1 : 0);
        if (key.size() + extra > fulltext_layout::kFulltextTitleKeyBytes) break;
        if (pending_space) key.push_back(' ');
        key += folded;
        pending_space = false;
    }
    return key.empty() ? std::string() : fulltext_layout::kTitleKeyPrefix + key;
}
