/*
** make_media_archive.cpp — writes the archive of the media end-to-end test with the archive
** writer: a video entry (the file given, which may be hundreds of MiB and mostly a hole) in an
** uncompressed cluster of its own, a page that plays it and a small image, each in namespace 'C'
** under its path.
**
** Usage: e2e-media-archive OUT.zim VIDEO.webm
*/
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/zim_writer.h"

namespace {

constexpr const char *kPlayer =
    "<!DOCTYPE html><html><head><title>Player</title></head><body>"
    "<video id=\"v\" src=\"video.webm\" preload=\"auto\" muted></video>"
    "<img id=\"i\" src=\"pic.png\" alt=\"pic\"></body></html>";

enum content_id : uint64_t { kVideo, kPlayerPage, kPicture };

/* The whole file at path into out; false when it cannot be read. */
bool read_file(const char *path, std::string *out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    out->resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    return static_cast<bool>(in.read(&(*out)[0], static_cast<std::streamsize>(out->size())));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: e2e-media-archive OUT.zim VIDEO.webm\n");
        return 2;
    }
    std::string video;
    if (!read_file(argv[2], &video)) {
        std::fprintf(stderr, "e2e-media-archive: cannot read '%s'\n", argv[2]);
        return 1;
    }
    const std::string picture = zw::solid_png(4, 4, 200, 40, 40);
    zw::EntryList entries;
    entries.add_content('C', "video.webm", "Video", "video/webm", video.size(), kVideo, true);
    entries.add_content('C', "player.html", "Player", "text/html", std::string(kPlayer).size(),
                        kPlayerPage);
    entries.add_content('C', "pic.png", "", "image/png", picture.size(), kPicture, true);
    const zw::ContentSource source = [&](uint64_t id, std::string_view, std::string *out) {
        switch (id) {
        case kVideo: out->append(video); return true;
        case kPlayerPage: out->append(kPlayer); return true;
        case kPicture: out->append(picture); return true;
        }
        return false;
    };
    zw::Options options;
    options.extended = true; /* blob offsets past 4 GiB need no other change */
    options.main_ns = 'C';
    options.main_url = "player.html";
    std::string error;
    if (!zw::write_entries(argv[1], entries, source, options, &error)) {
        std::fprintf(stderr, "e2e-media-archive: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
