/*
** raw_entry.cpp — the raw answer of an archive entry: its bytes exactly as stored, under the
** entry's own MIME type. Serves a site's stylesheets, scripts, images, fonts and modern-layout
** pages on "/wiki/{path}" and images on "/I/{image}".
**
** Not for: finding the entry (the routes do) or HTML pages of the older layout, which go through
** the link rewriter and the page skin (handle_wiki.cpp).
*/
#include "app/app_common.h"

#include <cstdio>
#include <cstdlib>

#include "web/wk_cgi.h"

int wiki_answer_entry_raw(zim_archive *zim, const zim_entry *entry) {
    if (!zim || !entry) return -1;
    unsigned char *data = nullptr;
    size_t length = 0;
    if (zim_read_entry_content(zim, entry, &data, &length) != 0 || !data) {
        free(data);
        return -1;
    }
    cgi_header_ct(zim_get_mimetype(zim, entry->mimetype));
    cgi_headers_end();
    fwrite(data, 1, length, stdout);
    free(data);
    return 0;
}
