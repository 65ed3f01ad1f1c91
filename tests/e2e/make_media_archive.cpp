/*
** make_media_archive.cpp — writes the archive of the media end-to-end test with the archive
** writer: a large video entry in an uncompressed cluster of its own, a page that plays it and a
** small image, each in namespace 'C' under its path. The video is a recognisable head followed by
** zeros up to the size asked for, with a marked tail, so that a test can check any range.
**
** Usage: e2e-media-archive OUT.zim VIDEO_BYTES
*/
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/zim_writer.h"

namespace {

constexpr const char *kVideoHead = "WIKI-E2E-VIDEO-HEAD";
constexpr const char *kVideoTail = "WIKI-E2E-VIDEO-TAIL";
constexpr const char *kPlayer =
    "<!DOCTYPE html><html><head><title>Player</title></head><body>"
    "<video id=\"v\" src=\"video.webm\" preload=\"auto\" muted></video>"
    "<img id=\"i\" src=\"pic.png\" alt=\"pic\"></body></html>";

enum content_id : uint64_t { kVideo, kPlayerPage, kPicture };

/* Appends the video's bytes to out: head, zeros, tail (size is at least the two together). */
void append_video(uint64_t size, std::string *out) {
    const std::string head = kVideoHead, tail = kVideoTail;
    const size_t at = out->size();
    out->append(static_cast<size_t>(size), '\0');
    out->replace(at, head.size(), head);
    out->replace(at + size - tail.size(), tail.size(), tail);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: e2e-media-archive OUT.zim VIDEO_BYTES\n");
        return 2;
    }
    const uint64_t size = std::strtoull(argv[2], nullptr, 10);
    if (size < 64) {
        std::fprintf(stderr, "e2e-media-archive: VIDEO_BYTES must be at least 64\n");
        return 2;
    }
    const std::string picture = zw::solid_png(4, 4, 200, 40, 40);
    zw::EntryList entries;
    entries.add_content('C', "video.webm", "Video", "video/webm", size, kVideo, true);
    entries.add_content('C', "player.html", "Player", "text/html", std::string(kPlayer).size(),
                        kPlayerPage);
    entries.add_content('C', "pic.png", "", "image/png", picture.size(), kPicture, true);
    const zw::ContentSource source = [&](uint64_t id, std::string *out) {
        switch (id) {
        case kVideo: append_video(size, out); return true;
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
