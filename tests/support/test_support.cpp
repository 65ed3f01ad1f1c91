/*
** test_support.cpp — implementation of the shared test fixtures.
*/
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace wt {

// Gives tests scratch state that undoes itself, plus the file helpers that build, damage and age
// archives and vaults. The scope objects save the old state or create their resource in the
// constructor and undo it in the destructor, so nested ones must end in reverse order, as locals
// do. The working directory and environment belong to the whole process, so these changes reach
// every thread. File helpers throw when a file cannot be opened, while the archive builder records
// a test failure and carries on.
TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/wikitest.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer, from
    // which the final name is then read.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor, which would end
    // the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const { return path_ + "/" + name; }

ScopedCwd::ScopedCwd(const std::string &dir) {
    previous_ = fs::current_path().string();
    fs::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

ScopedEnv::ScopedEnv(const std::string &name, const char *value) : name_(name) {
    const char *old = std::getenv(name.c_str());
    // Tells an unset variable from one set to the empty string, so the destructor knows whether to
    // restore or unset.
    had_ = old != nullptr;
    if (old) old_ = old;
    if (value)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void patch_file(const std::string &path, uint64_t offset, const std::string &bytes) {
    // Opening for both reading and writing keeps the existing bytes; out alone would truncate the
    // file.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) throw std::runtime_error("cannot patch " + path);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    // Shifting puts the lowest byte first on any host: 0x01020304 gives 04 03 02 01.
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string le64(uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; i++) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string build_archive(const std::string &path, const std::vector<zw::Item> &items,
                          const zw::Options &options) {
    std::string error;
    bool ok = zw::write_archive(path, items, options, &error);
    EXPECT_TRUE(ok) << "writing " << path << ": " << error;
    return path;
}

zw::Item article(char ns, const std::string &url, const std::string &title,
                 const std::string &html, const std::string &mime) {
    zw::Item it;
    it.ns = ns;
    it.url = url;
    it.title = title;
    it.mime = mime;
    it.content = html;
    return it;
}

zw::Item redirect(char ns, const std::string &url, const std::string &title, char target_ns,
                  const std::string &target_url) {
    zw::Item it;
    it.ns = ns;
    it.url = url;
    it.title = title;
    it.redirect = true;
    it.target_ns = target_ns;
    it.target_url = target_url;
    return it;
}

std::string build_dir() {
    const char *env = std::getenv("WIKI_BUILD_DIR");
    if (env && *env) return env;
#ifdef WIKI_BUILD_DIR
    return WIKI_BUILD_DIR;
#else
    return ".";
#endif
}

AgedVaultCopy::AgedVaultCopy(const std::string &from) {
    namespace fs = std::filesystem;
    // Links are copied as links, and age() skips them because setting a time through one would
    // change its target.
    fs::copy(from, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    age();
}

void AgedVaultCopy::age() const {
    namespace fs = std::filesystem;
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (auto &e : fs::recursive_directory_iterator(root))
        if (!e.is_symlink()) fs::last_write_time(e.path(), past);
    // The iterator does not yield its starting folder, so the root is set separately.
    fs::last_write_time(root, past);
}

void AgedVaultCopy::write(const std::string &rel, const std::string &text) const {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    write_file(root + "/" + rel, text);
    // Thirty minutes back is later than the hour set by age(), so the note still looks newer than
    // the aged files.
    fs::last_write_time(root + "/" + rel, fs::file_time_type::clock::now() - std::chrono::minutes(30));
}

} // namespace wt
