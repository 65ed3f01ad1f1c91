/*
** fulltext_document.cpp — one page's search document (see fulltext_document.h).
*/
#include "archive/fulltext_document.h"

#include "archive/fulltext_key.h"
#include "archive/fulltext_layout.h"

namespace {

namespace fl = fulltext_layout;

/* The abstract is cut at the last space within its budget, unless that leaves less than this. */
constexpr size_t kAbstractMinCut = fl::kFulltextAbstractBytes / 2;

std::string abstract_of(const std::string &text) {
    if (text.size() <= fl::kFulltextAbstractBytes) return text;
    size_t cut = fl::kFulltextAbstractBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const size_t space = text.rfind(' ', cut);
    if (space != std::string::npos && space >= kAbstractMinCut) cut = space;
    return text.substr(0, cut);
}

} // namespace

Xapian::Document fulltext_page_document(Xapian::TermGenerator &terms, const std::string &path,
                                        const std::string &title, const std::string &heading,
                                        const std::string &text, unsigned title_flags) {
    /* The name of the page without what the site adds to every title ("... - Site 1.2 docs"),
    ** whose words would make every page's name match and lengthen it alike. */
    const std::string &name = heading.empty() ? title : heading;
    Xapian::Document doc;
    terms.set_document(doc);
    terms.set_flags(static_cast<Xapian::TermGenerator::flags>(title_flags));
    terms.index_text(title, fl::kFulltextTitleWeight);
    terms.set_flags(0);
    terms.increase_termpos();
    const Xapian::termpos name_start = terms.get_termpos();
    terms.index_text(name, 1, fl::kTitlePrefix);
    const Xapian::termpos name_words = terms.get_termpos() - name_start;
    terms.increase_termpos();
    terms.index_text(text);

    doc.add_boolean_term(fl::kUniquePrefix + path);
    /* Real (not boolean) terms, so that the search can weight an exact title up: the title as
    ** shown and the page's own name. */
    for (const std::string *shown : {&title, &name}) {
        const std::string key = fulltext_title_key(*shown);
        if (!key.empty()) doc.add_term(key);
    }
    const std::string scoped = fulltext_scoped_name_key(name);
    if (!scoped.empty()) doc.add_term(scoped);
    doc.set_data(path);
    doc.add_value(fl::kSlotTitle, title);
    doc.add_value(fl::kSlotAbstract, abstract_of(text));
    if (name_words > 0)
        doc.add_value(fl::kSlotTitleMatch, Xapian::sortable_serialise(1.0 / name_words));
    return doc;
}
