/*
** handle_media.cpp — the routes "/random" (a redirect to a randomly chosen article or note) and
** "/I/{image}" (the raw bytes of an image from the archive or from the notes directory).
**
** Not for: choosing the article (archive reader, notes library) or containment (notes_path).
** The random generator is seeded by the program's entry, never here.
*/
#include "app/handlers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app_common.h"
#include "notes/markdown.h"
#include "notes/notes_path.h"
#include "web/wk_cgi.h"

namespace {

constexpr size_t kNameSize = 256;
/* "/wiki/" and a name of up to 255 bytes, each byte encoded to at most three. */
constexpr size_t kLocationSize = 1024;
constexpr const char *kHomeLocation = "/";

constexpr int kNotFoundStatus = 404;
constexpr const char *kNoImageName = "Image not found";
constexpr const char *kImageMissing = "Image not specified or not found in archive";
constexpr size_t kCopyChunk = 8192;

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using file_owner = std::unique_ptr<FILE, file_closer>;

struct image_content_type {
    const char *marker;
    const char *mime;
};

/* Checked in this order against the whole name, case-sensitive; the first hit wins. */
constexpr image_content_type kImageTypes[] = {
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
};
constexpr const char *kDefaultImageType = "image/png";

bool in_archive_mode(const wiki_context &ctx) { return ctx.is_archive && ctx.zim; }

const char *notes_image_type(const char *name) {
    for (const image_content_type &t : kImageTypes)
        if (strstr(name, t.marker)) return t.mime;
    return kDefaultImageType;
}

/* The image is looked up as zim_read_image looks it up ('C', then 'I') and sent raw. */
bool serve_archive_image(const wiki_context &ctx, const char *name) {
    zim_entry entry;
    if (zim_find_by_url(ctx.zim, 'C', name, &entry) != 0 &&
        zim_find_by_url(ctx.zim, 'I', name, &entry) != 0)
        return false;
    return wiki_answer_entry_raw(ctx.zim, &entry) == 0;
}

bool serve_notes_image(const wiki_context &ctx, const char *name) {
    file_owner file(notes_open_contained(ctx.notes_root, name));
    if (!file) return false;
    cgi_header_ct(notes_image_type(name));
    cgi_headers_end();
    char buffer[kCopyChunk];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) fwrite(buffer, 1, got, stdout);
    return true;
}

} // namespace

int handle_random(void) {
    wiki_context ctx;
    wiki_init_context(&ctx);
    char name[kNameSize] = "";
    char title[kNameSize] = "";
    int rc = in_archive_mode(ctx)
                 ? zim_get_random_article(ctx.zim, name, sizeof name, title, sizeof title)
                 : notes_get_random(ctx.notes_root, name, sizeof name, title, sizeof title);

    /* Encoded, so titles with "#", "?" or spaces land on their page and no CR or LF can ever
    ** reach the header. */
    char location[kLocationSize];
    if (rc == 0 && name[0])
        wiki_format_article_link(location, sizeof location, name);
    else
        wk_strlcpy(location, kHomeLocation, sizeof location);
    cgi_header_redirect(location);
    wiki_free_context(&ctx);
    return 0;
}

int handle_image(const char *name) {
    if (!name || !*name) cgi_die_text(kNotFoundStatus, kNoImageName);

    wiki_context ctx;
    wiki_init_context(&ctx);
    bool served =
        in_archive_mode(ctx) ? serve_archive_image(ctx, name) : serve_notes_image(ctx, name);
    wiki_free_context(&ctx);
    if (!served) cgi_die_text(kNotFoundStatus, kImageMissing);
    return 0;
}
