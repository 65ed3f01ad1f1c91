/*
** markdown_vault.h — rendering a note of a vault: the renderer of markdown.h with the note apps'
** forms added (wiki links and embeds, callouts, tags, "==highlight==", math spans, "^block" ids)
** and raw HTML kept through the allowlist of html_allowlist.h. What a link leads to is asked of
** a markdown_links (vault_render.h answers from the vault's index). Internal to the notes unit.
*/
#ifndef WIKI_MARKDOWN_VAULT_H
#define WIKI_MARKDOWN_VAULT_H

#include <string>
#include <string_view>

#include "notes/html_allowlist.h"

/* Stands for the "!" of "![[...]]" in the body handed to markdown_render_vault (the parser would
** take "![" for an image): vault_render.cpp writes it, the renderer reads it as an embed's mark
** and shows it as "!" anywhere else. */
constexpr char kEmbedMark = '\x1A';
/* Stands on both sides of a footnote reference's id ("[^id]" is written kFootnoteMark id
** kFootnoteMark), so that the parser leaves it whole; shown as "[^id]" where no footnote answers. */
constexpr char kFootnoteMark = '\x1C';

struct markdown_links : html_relative_targets {
    /* Appends the HTML of the wiki link or embed whose text between the brackets is inner. */
    virtual void wiki(std::string_view inner, bool embed, std::string *html) const = 0;
    /* The address of a tag's page (tag as written, without "#"). */
    virtual std::string tag_address(std::string_view tag) const = 0;
    /* Appends the reference to footnote id; false when the note defines no such footnote. */
    virtual bool footnote(std::string_view id, std::string *html) const = 0;
    /* Whether a relative Markdown link's target (as written, fragment and all) names no file of
    ** the vault. */
    virtual bool missing(std::string_view target) const = 0;
};

/* Renders body (a note without its front matter) to *out (replacing it). False when the parser
** fails (a note over 4 GiB, the parser library missing). Throws std::bad_alloc. */
bool markdown_render_vault(std::string_view body, const markdown_links &links, std::string *out);

/* The callout type a "[!type]" names, as its box is coloured: one of the known types, "note" for
** any other. */
std::string_view markdown_callout_class(std::string_view type);

#endif /* WIKI_MARKDOWN_VAULT_H */
