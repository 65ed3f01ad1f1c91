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
#include "app/app_http.h"
#include "archive/zim_serving.h"
#include "app/vault_source.h"
#include "notes/markdown.h"
#include "notes/wiki_link.h"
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

bool in_archive_mode(const wiki_context &ctx) { return ctx.source == WIKI_SOURCE_ARCHIVE; }

/* Sound, video and PDF by their extension, for the browser's own players and viewer; any other
** file as an image, by the name's markers. */
const char *notes_file_type(const std::string &path) {
    vault_file_kind kind = vault_kind_of(path);
    if (kind == vault_file_kind::audio || kind == vault_file_kind::video || kind == vault_file_kind::pdf)
        return vault_mime_of(path);
    for (const image_content_type &t : kImageTypes)
        if (strstr(path.c_str(), t.marker)) return t.mime;
    return kDefaultImageType;
}

/* Raw answers carry a validator and honour byte ranges (app_http.h), so media can be sought and
** a browser's copy is revalidated without reading the content again. */
bool serve_archive_image(const wiki_context &ctx, const char *name) {
    zim_entry entry;
    if (zim_find_resource(ctx.zim, name, &entry) != 0) return false;
    return wiki_answer_entry_raw(ctx.zim, &entry) == 0;
}

/* Any file of the vault by its path, or by its file name anywhere (as embeds find them); opened
** through the containment check. */
bool serve_notes_image(const wiki_context &ctx, const char *name) {
    std::string path;
    const char *mime = nullptr;
    if (!vault_source_file(ctx.notes_root, name, &path, &mime)) return false;
    file_owner file(notes_open_contained(ctx.notes_root, path.c_str()));
    if (!file) return false;
    return wiki_answer_file_raw(file.get(), notes_file_type(path)) == 0;
}

int random_note(const wiki_context &ctx, char *name, size_t size) {
    std::string picked;
    if (!vault_source_random(ctx.notes_root, &picked)) return -1;
    wk_strlcpy(name, picked.c_str(), size);
    return 0;
}

} // namespace

int handle_random(const wiki_context *context) {
    const wiki_context &ctx = *context;
    char name[kNameSize] = "";
    char title[kNameSize] = "";
    int rc = in_archive_mode(ctx)
                 ? zim_get_random_article(ctx.zim, name, sizeof name, title, sizeof title)
                 : random_note(ctx, name, sizeof name);

    /* Encoded, so titles with "#", "?" or spaces land on their page and no CR or LF can ever
    ** reach the header. */
    char location[kLocationSize];
    if (rc == 0 && name[0])
        wiki_format_article_link(location, sizeof location, name);
    else
        wk_strlcpy(location, kHomeLocation, sizeof location);
    cgi_header_redirect(location);
    return WIKI_ANSWERED;
}

int handle_image(const wiki_context *context, const char *name) {
    const wiki_context &ctx = *context;
    if (!name || !*name) {
        cgi_error_text(kNotFoundStatus, kNoImageName);
        return WIKI_ANSWERED;
    }
    bool served =
        in_archive_mode(ctx) ? serve_archive_image(ctx, name) : serve_notes_image(ctx, name);
    if (!served) cgi_error_text(kNotFoundStatus, kImageMissing);
    return WIKI_ANSWERED;
}
