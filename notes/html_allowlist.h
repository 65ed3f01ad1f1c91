/*
** html_allowlist.h — the safe subset of HTML a rendered note may hold, as code hosting sites
** render Markdown: the fragment is parsed by a real HTML parser (gumbo) and written anew with
** only allowlisted tags and attributes, every element closed where the parser closes it. Other
** tags vanish and keep their text; script, style and the like vanish with their content;
** comments vanish; link targets must be http, https, mailto, a page anchor or relative (images:
** http, https or relative). Internal to the notes unit.
*/
#ifndef WIKI_HTML_ALLOWLIST_H
#define WIKI_HTML_ALLOWLIST_H

#include <string>
#include <string_view>

/* Turns a relative target (no scheme, not starting with "/" or "#") written in the HTML into the
** address to write; false drops the attribute. image says whether it is an image's source. */
struct html_relative_targets {
    virtual ~html_relative_targets() = default;
    virtual bool address(std::string_view target, bool image, std::string *out) const = 0;
};

/* Writes the allowlisted form of the HTML fragment html to *out (replacing it). relative may be
** null: relative targets then stay as written. Throws only std::bad_alloc. */
void html_allowlist(std::string_view html, const html_relative_targets *relative, std::string *out);

/* Whether the allowlist keeps the tag (lower-case name) and, for it, the attribute. For tests and
** the fuzz target, which check the written HTML against them. */
bool html_allowed_tag(std::string_view tag);
bool html_allowed_attribute(std::string_view tag, std::string_view attribute);

#endif /* WIKI_HTML_ALLOWLIST_H */
