/*
** test_search_server.cpp — the search server (wiki-fulltext --serve) behind wiki.cgi: answers
** byte for byte what the one-shot program answers, follows a replaced archive, survives malformed
** questions, leaves wiki.cgi answering by itself when it is gone, and keeps its socket to itself;
** searches a library as the program does, about the books wiki.cgi chose, following its changes.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/request.h"
#include "app/vault_vouch.h"
#include "base/wk_bytes.h"
#include "notes/vault_map.h"
#include "platform/platform.h"
#include "tests/app/cgi_run.h"
#include "tests/app/library_fixture.h"
#include "tests/support/fulltext_fixture.h"
#include "tests/support/test_support.h"
#include "web/wk_local.h"

namespace {

using appt::Request;
using appt::Response;

/* The first line of /proc/PID/stat of process pid ("pid (name) state ppid ..."); "" when it is
** gone. */
std::string stat_of(const std::string &pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    std::getline(in, line);
    return line;
}

/* The processes whose parent is pid, by pid. */
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    DIR *procs = opendir("/proc");
    if (!procs) return found;
    while (const dirent *entry = readdir(procs)) {
        const pid_t child = static_cast<pid_t>(atoi(entry->d_name));
        if (child <= 0) continue;
        const std::string stat = stat_of(entry->d_name);
        const size_t end = stat.rfind(')');
        if (end != std::string::npos && atoi(stat.c_str() + end + 4) == pid) found.push_back(child);
    }
    closedir(procs);
    std::sort(found.begin(), found.end());
    return found;
}

/* A search server started for a test, stopped (SIGTERM) and reaped when it ends. */
class Server {
public:
    /* own_archive: a WIKI_ARCHIVE_PATH of the server's own environment, when not empty;
    ** answerers: its --answerers, when not 0 (else the server's own choice). */
    explicit Server(const std::string &socket_path, const std::string &own_archive = "",
                    int answerers = 0)
        : socket_(socket_path) {
        pid_ = fork();
        if (pid_ == 0) {
            if (!own_archive.empty()) setenv("WIKI_ARCHIVE_PATH", own_archive.c_str(), 1);
            const std::string program = wt::build_dir() + "/wiki-fulltext";
            const std::string count = std::to_string(answerers);
            if (answerers > 0)
                execl(program.c_str(), program.c_str(), "--serve", socket_path.c_str(),
                      "--answerers", count.c_str(), static_cast<char *>(nullptr));
            else
                execl(program.c_str(), program.c_str(), "--serve", socket_path.c_str(),
                      static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    /* Its answerer processes once there are n (a few seconds at most); fewer when they do not
    ** come. */
    std::vector<pid_t> answerers(size_t n) const {
        std::vector<pid_t> found;
        for (int i = 0; i < 500 && (found = children_of(pid_)).size() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return found;
    }
    ~Server() { stop(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    /* True once something answers on the socket (a few seconds at most). */
    bool ready() const {
        for (int i = 0; i < 500; ++i) {
            if (connects()) return true;
            if (exited_already()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool connects() const {
        const int fd = connect_raw();
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    /* A connection of our own, for talking to the server byte by byte; -1 when refused. */
    int connect_raw() const {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    /* Exit status after SIGTERM (-1 when it died of a signal). */
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int wstatus = 0;
        waitpid(pid_, &wstatus, 0);
        pid_ = -1;
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        return status_;
    }
    /* 1 when the process has ended on its own (status() then holds its exit status), else 0. */
    int exited_already() const {
        int wstatus = 0;
        if (pid_ <= 0 || waitpid(pid_, &wstatus, WNOHANG) != pid_) return 0;
        pid_ = -1;
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        return 1;
    }
    int status() const { return status_; }
    pid_t pid() const { return pid_; }
    /* Kills without letting it clean up, as a crash would: the socket file stays behind. */
    void crash() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string socket_;
    mutable pid_t pid_ = -1;
    mutable int status_ = -2;
};

class SearchServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new wt::TempDir;
        archive = dir->file("indexed.zim");
        wt::write_fulltext_archive(archive, dir->path());
        /* wiki.cgi alone in a folder, without the search program beside it: what it answers from
        ** the index can only come from the server. */
        ASSERT_EQ(0, mkdir(dir->file("alone").c_str(), 0755));
        lonely = dir->file("alone/wiki.cgi");
        wt::write_file(lonely, wt::read_file(appt::cgi_path()));
        ASSERT_EQ(0, chmod(lonely.c_str(), 0755));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static wt::TempDir *dir;
    static std::string archive;
    static std::string lonely;

    /* The request as the web server gives it: WIKI_PATH relative to the working directory, so
    ** the server (elsewhere) must be told the archive's real place. */
    static Response ask(const std::string &query, const std::string &socket_path,
                        const std::string &archive_name = "indexed.zim",
                        const std::string &program = "") {
        Request req;
        req.program = program;
        req.path_info = "/search";
        req.query = query;
        req.cwd = dir->path();
        req.env["WIKI_PATH"] = archive_name;
        if (!socket_path.empty()) req.env["WIKI_SEARCH_SOCKET"] = socket_path;
        Response r = appt::run_cgi(req);
        EXPECT_EQ(0, r.exit_status);
        return r;
    }
    /* The same through the lonely wiki.cgi: only the server can answer from the index. */
    static Response served(const std::string &query, const std::string &socket_path,
                           const std::string &archive_name = "indexed.zim") {
        return ask(query, socket_path, archive_name, lonely);
    }
};
wt::TempDir *SearchServerTest::dir = nullptr;
std::string SearchServerTest::archive;
std::string SearchServerTest::lonely;

TEST_F(SearchServerTest, AnswersExactlyWhatTheProgramAnswers) {
    const std::string socket_path = dir->file("search.sock");
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    const char *queries[] = {"q=filler&start=20", "q=python+tutorial&format=json",
                             "q=vocab*",          "q=tutorail",
                             "q=%D0%B3%D0%BB%D0%B0%D0%B2%D0%B0", "q=zzzznothing"};
    for (const char *query : queries) {
        const Response alone = ask(query, "");
        const Response answer = served(query, socket_path);
        EXPECT_EQ(alone.raw, answer.raw) << query;
        EXPECT_EQ(200, answer.status) << query;
    }
    /* The same answer twice from the kept archive; without the server, the title search's. */
    EXPECT_EQ(ask("q=filler", "").raw, served("q=filler", socket_path).raw);
    EXPECT_TRUE(served("q=bundle&format=json", "").has("\"count\": 0")) << "the lonely program";
    EXPECT_FALSE(served("q=bundle&format=json", socket_path).has("\"count\": 0"));
    /* Only the search route is asked of the server; the rest is wiki.cgi's own. */
    Request page;
    page.path_info = "/";
    page.cwd = dir->path();
    page.env["WIKI_PATH"] = "indexed.zim";
    page.env["WIKI_SEARCH_SOCKET"] = socket_path;
    EXPECT_EQ(200, appt::run_cgi(page).status);

    EXPECT_EQ(0, server.stop());
    struct stat st;
    EXPECT_NE(0, lstat(socket_path.c_str(), &st)) << "the socket file is removed on SIGTERM";
}

TEST_F(SearchServerTest, FollowsAnArchiveReplacedAtItsPath) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    const std::string path = dir->file("replaced.zim");
    wt::write_fulltext_archive(path, own.path());
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    EXPECT_TRUE(served("q=filler&format=json", socket_path, "replaced.zim").has("\"total\": 45"));

    /* The same name now holds an archive without an index: the title search answers it, from
    ** the server too, and never a hit of the old file. */
    wt::build_archive(path + ".new", wt::fulltext_items(""));
    ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
    const Response answer = served("q=Marathon&format=json", socket_path, "replaced.zim");
    EXPECT_EQ(ask("q=Marathon&format=json", "", "replaced.zim").raw, answer.raw);
    EXPECT_TRUE(answer.has("Wikipedia article for Marathon")) << answer.body;
    EXPECT_FALSE(served("q=filler&format=json", socket_path, "replaced.zim").has("\"total\": 45"));
}

/* wiki.cgi's answer to a search of the notes at notes (a query string), asked of the server at
** via, or answered by itself when via is "". */
std::string search_notes(const std::string &notes, const std::string &query, const std::string &via) {
    Request req;
    req.path_info = "/search";
    req.query = query;
    req.env["WIKI_PATH"] = notes;
    if (!via.empty()) req.env["WIKI_SEARCH_SOCKET"] = via;
    return appt::run_cgi(req).raw;
}

/* The files process pid holds open that have been removed (or replaced by a rename), one a
** line; "" for none. */
std::string removed_files_open(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::string removed;
    DIR *fds = opendir(folder.c_str());
    if (!fds) return "cannot list " + folder;
    while (const dirent *entry = readdir(fds)) {
        char target[4096];
        const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string name(target, static_cast<size_t>(n));
        if (name.find(" (deleted)") != std::string::npos) removed += name + "\n";
    }
    closedir(fds);
    return removed;
}

/* Writes at to an archive whose index holds the first `fillers` filler pages and every other
** page (scratch: a folder for the index). */
void write_with_fillers(const std::string &to, const std::string &scratch, int fillers) {
    std::vector<wt::FixturePage> pages;
    for (const wt::FixturePage &page : wt::fulltext_pages()) {
        const bool filler = page.path.rfind("filler/", 0) == 0;
        if (!filler || std::stoi(page.path.substr(strlen("filler/page"))) < fillers)
            pages.push_back(page);
    }
    wt::build_archive(to, wt::fulltext_items(wt::build_index(scratch, pages)));
}

/* What a JSON answer of a search with n hits in all says. */
std::string total(int n) { return "\"total\": " + std::to_string(n) + ","; }

/* The server keeps each archive's index open, and its answers, between questions: the same
** question asked again after the archive changed at its path is answered from the new file,
** whether it was replaced by a rename or rewritten in place. The archives differ only in how
** many filler pages their index holds. */
TEST_F(SearchServerTest, AsksTheSameQuestionOfAReplacedArchive) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    const std::string path = dir->file("again.zim");
    const auto write_with = [&](const std::string &to, int fillers) {
        write_with_fillers(to, own.path(), fillers);
    };
    const std::string question = "q=filler&format=json";
    write_with(path, 30);
    /* One answerer, in the server's own process: every question reaches what it kept (each
    ** answerer of several keeps its own: EveryAnswererFollowsAReplacedArchive). */
    Server server(socket_path, "", 1);
    ASSERT_TRUE(server.ready());
    for (int i = 0; i < 2; ++i) /* the second is answered from what the server kept */
        EXPECT_TRUE(served(question, socket_path, "again.zim").has(total(30)));

    struct change {
        const char *how;
        bool in_place;
        int fillers;
    };
    const change changes[] = {{"renamed over", false, 12}, {"rewritten in place", true, 7},
                              {"renamed over again", false, 30}};
    for (const change &c : changes) {
        if (c.in_place) {
            write_with(path + ".new", c.fillers);
            wt::write_file(path, wt::read_file(path + ".new")); /* same file, new bytes */
            ASSERT_EQ(0, unlink((path + ".new").c_str()));
        } else {
            write_with(path + ".new", c.fillers);
            ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
        }
        const Response answer = served(question, socket_path, "again.zim");
        EXPECT_TRUE(answer.has(total(c.fillers))) << c.how << ": " << answer.body;
        /* Nothing of a file replaced is held open after the question: its space is given back. */
        EXPECT_EQ("", removed_files_open(server.pid())) << c.how;
        EXPECT_EQ(ask(question, "", "again.zim").raw, answer.raw) << c.how;
        EXPECT_EQ(answer.raw, served(question, socket_path, "again.zim").raw) << c.how;
    }
}

/* The server keeps the title and abstract of the pages it showed, by index and document: after
** the archive is replaced by one whose same document (the only one) has another title and
** abstract, another question (so no kept answer) shows the new page's, in every way the file may
** change. */
TEST_F(SearchServerTest, ShowsAReplacedArchivesOwnTitlesAndAbstracts) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    const std::string path = dir->file("shown.zim");
    const auto write_page = [&](const std::string &to, const std::string &colour) {
        const std::vector<wt::FixturePage> pages = {
            {"lantern.html", colour + " lantern", "The harbour lantern is " + colour + "."}};
        wt::build_archive(to, wt::fulltext_items(wt::build_index(own.path(), pages)));
    };
    write_page(path, "amber");
    Server server(socket_path, "", 1);
    ASSERT_TRUE(server.ready());
    int asked = 0;
    const auto shown = [&]() {
        /* A variable no answer reads makes each question another one. */
        return served("q=lantern&format=json&n=" + std::to_string(++asked), socket_path,
                      "shown.zim");
    };
    for (int i = 0; i < 2; ++i) { /* the second shows the page the server kept */
        const Response answer = shown();
        EXPECT_TRUE(answer.has("\"title\": \"amber lantern\"")) << answer.body;
        EXPECT_TRUE(answer.has("is amber")) << answer.body;
    }
    struct change {
        const char *how;
        bool in_place;
        const char *colour;
    };
    const change changes[] = {{"renamed over", false, "cobalt"},
                              {"rewritten in place", true, "copper"},
                              {"renamed over again", false, "amber"}};
    const char *before = "amber";
    for (const change &c : changes) {
        write_page(path + ".new", c.colour);
        if (c.in_place) {
            wt::write_file(path, wt::read_file(path + ".new")); /* same file, new bytes */
            ASSERT_EQ(0, unlink((path + ".new").c_str()));
        } else {
            ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
        }
        const Response answer = shown();
        EXPECT_TRUE(answer.has(std::string("\"title\": \"") + c.colour + " lantern\""))
            << c.how << ": " << answer.body;
        EXPECT_TRUE(answer.has(std::string("is ") + c.colour)) << c.how << ": " << answer.body;
        if (std::string(before) != c.colour) {
            EXPECT_FALSE(answer.has(std::string("is ") + before)) << c.how << ": " << answer.body;
        }
        before = c.colour;
    }
}

/* A kept answer is given again only for the same question: a variable the answer depends on (the
** mount its links are made from, the format) makes it another question; the peer's port, which
** changes with every connection, does not change the answer. */
TEST_F(SearchServerTest, KeptAnswersAreOnlyForTheSameQuestion) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    struct question {
        const char *query;
        std::map<std::string, std::string> env;
        const char *expect; /* in the answer */
    };
    const question questions[] = {
        {"q=filler", {{"SCRIPT_NAME", ""}}, "href=\"/wiki/filler/page"},
        {"q=filler", {{"SCRIPT_NAME", "/mounted"}}, "href=\"/mounted/wiki/filler/page"},
        {"q=filler&format=json", {{"SCRIPT_NAME", "/mounted"}}, "\"url\": \"/mounted/wiki/filler/"},
        {"q=filler", {{"SCRIPT_NAME", "/mounted"}, {"REMOTE_PORT", "40001"}},
         "href=\"/mounted/wiki/filler/page"},
    };
    for (int round = 0; round < 2; ++round) /* the second round from what the server kept */
        for (const question &q : questions) {
            Request req;
            req.program = lonely;
            req.path_info = "/search";
            req.query = q.query;
            req.cwd = dir->path();
            req.env = q.env;
            req.env["WIKI_PATH"] = "indexed.zim";
            Request alone = req;
            alone.program = "";
            req.env["WIKI_SEARCH_SOCKET"] = socket_path;
            const Response answer = appt::run_cgi(req);
            EXPECT_TRUE(answer.has(q.expect)) << q.query << " round " << round << answer.body;
            EXPECT_EQ(appt::run_cgi(alone).raw, answer.raw) << q.query << " round " << round;
        }
}

/* A notes folder's search asked of the server, whose kept words must follow every edit at once. */
TEST_F(SearchServerTest, SearchesNotesAndFollowsEditsAtOnce) {
    wt::TempDir own;
    const std::string notes = own.file("notes");
    ASSERT_EQ(0, mkdir(notes.c_str(), 0755));
    wt::write_file(notes + "/harbor.md", "# Harbor\n\nBoats rest in the quiet harbor.\n");
    wt::write_file(notes + "/garden.md", "# Garden\n\nA quiet garden of herbs.\n");
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    auto search = [&](const std::string &query, const std::string &via) {
        return search_notes(notes, query, via);
    };
    EXPECT_EQ(search("q=quiet", ""), search("q=quiet", socket_path));
    EXPECT_EQ(search("q=quiet&format=json", ""), search("q=quiet&format=json", socket_path));

    /* Changed in place, added, removed: each shows at the next search. */
    wt::write_file(notes + "/garden.md", "# Garden\n\nA loud garden of herbs.\n");
    EXPECT_EQ(std::string::npos, search("q=quiet", socket_path).find("garden")) << "edited";
    wt::write_file(notes + "/cellar.md", "A quiet cellar.\n");
    EXPECT_NE(std::string::npos, search("q=quiet", socket_path).find("/wiki/cellar")) << "added";
    ASSERT_EQ(0, unlink((notes + "/harbor.md").c_str()));
    const std::string after = search("q=quiet", socket_path);
    EXPECT_EQ(std::string::npos, after.find("/wiki/harbor")) << "removed";
    EXPECT_EQ(search("q=quiet", ""), after);
    EXPECT_EQ(0, server.stop());
}

TEST_F(SearchServerTest, DropsMalformedQuestionsAndGoesOn) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    const std::string questions[] = {
        "GET / HTTP/1.0\r\n\r\n",                               /* not this protocol */
        std::string("WKQ2") + wt::le32(0xFFFFFFFFu),            /* a length past the limit */
        std::string("WKQ2") + wt::le32(9) + std::string("\0noequal", 9), /* not NAME=value */
        std::string("WKQ2") + wt::le32(5) + std::string("\0=bad", 5), /* an empty name */
        std::string("WKQ2") + wt::le32(100) + std::string("\0A=b", 4), /* ends early */
        std::string("WKQ1") + wt::le32(4) + "A=b",              /* the former protocol */
    };
    for (const std::string &question : questions) {
        const int fd = server.connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(question.size()),
                  send(fd, question.data(), question.size(), MSG_NOSIGNAL));
        shutdown(fd, SHUT_WR);
        char byte = 0;
        /* Closed without an answer: an end, or a reset when bytes were left unread. */
        EXPECT_GE(0, recv(fd, &byte, 1, 0)) << "no answer to a malformed question";
        close(fd);
    }
    /* A peer that connects and says nothing holds the server only for its time-out. */
    const int silent = server.connect_raw();
    ASSERT_GE(silent, 0);
    const Response after = served("q=filler&format=json", socket_path);
    close(silent);
    EXPECT_TRUE(after.has("\"total\": 45")) << after.body;
    EXPECT_EQ(0, server.stop());
}

/* Pointers to the strings of vars, null-terminated, as an environment (vars outlives them). */
std::vector<char *> envp_of(std::vector<std::string> &vars) {
    std::vector<char *> envp;
    for (std::string &v : vars) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    return envp;
}

/* The variables of a search request for query (a query string), as "NAME=value" strings. */
std::vector<std::string> search_variables(const std::string &query) {
    return {"REQUEST_METHOD=GET", "PATH_INFO=/search", "QUERY_STRING=" + query,
            "GATEWAY_INTERFACE=CGI/1.1"};
}

/* The raw answer to the search query (a query string) asked straight over the socket about
** content, with extra variables ahead of the request's, on a connection of its own (or as ask
** asks); "" when there is none. */
std::string ask_directly(const std::string &socket_path, const std::string &content,
                         std::vector<std::string> vars,
                         const std::string &query = "q=filler&format=json",
                         const char *chosen = nullptr,
                         decltype(&wk_local_ask_chosen) ask = wk_local_ask_chosen) {
    for (const std::string &v : search_variables(query)) vars.push_back(v);
    std::vector<char *> envp = envp_of(vars);
    char *out = nullptr;
    size_t length = 0;
    if (ask(socket_path.c_str(), content.c_str(), chosen, envp.data(), 20000, &out, &length) != 0)
        return "";
    const std::string raw(out, length);
    free(out);
    return raw;
}

/* The server answers about the content wiki.cgi resolved, whatever its own environment or the
** request's variables name. */
TEST_F(SearchServerTest, AnswersAboutTheContentTheRequestResolved) {
    wt::TempDir own;
    const std::string other = own.file("other.zim");
    wt::build_archive(other, wt::fulltext_items("")); /* no index: a title search */
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path, other);
    ASSERT_TRUE(server.ready());
    const Response answer = served("q=filler&format=json", socket_path);
    EXPECT_TRUE(answer.has("\"total\": 45")) << answer.body;
    EXPECT_EQ(ask("q=filler&format=json", "").raw, answer.raw);

    /* A question naming the content directly, with variables that name another. */
    const std::string raw = ask_directly(socket_path, archive,
                                         {"WIKI_ARCHIVE_PATH=" + other, "WIKI_PATH=" + other,
                                          "WIKI_ROOT=" + other});
    EXPECT_NE(std::string::npos, raw.find("\"total\": 45")) << raw;
}

/* A question naming a FIFO as its content is answered (as no content) without waiting for a
** writer, and the next question is answered too. */
TEST_F(SearchServerTest, NeverWaitsOnAFifo) {
    wt::TempDir own;
    const std::string fifo = own.file("pipe.zim");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    EXPECT_NE("", ask_directly(socket_path, fifo, {})) << "an answer, without waiting";
    const Response after = served("q=filler&format=json", socket_path);
    EXPECT_TRUE(after.has("\"total\": 45")) << after.body;
}

/* Searches of a vault with folders: names, aliases, text, tags, the listing, pages of hits, in
** HTML and JSON; the server answers each byte for byte as wiki.cgi answers it by itself. */
TEST_F(SearchServerTest, AnswersAVaultsSearchesAsWikiDoes) {
    const std::string vault = std::string(WIKI_SOURCE_DIR) + "/tests/data/vault";
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    const struct {
        const char *query;
        const char *hit; /* a piece of the answer that shows the search found what it should */
    } cases[] = {
        {"q=alpha", "/wiki/Archive/Old/Alpha"},                      /* a name, in two folders */
        {"q=front+door&format=json", "\"url\": \"/wiki/Home\""},       /* an alias */
        {"q=costs+high", "Folder: Projects"},                         /* words of the text */
        {"q=Cr%C3%A8me", "Folder: Caf"},                              /* a non-ASCII name */
        {"q=%23project", "/wiki/Home"},                               /* a tag and its nested tags */
        {"q=%23work&format=json", "\"url\": \"/wiki/Projects/Alpha\""},
        {"q=", "/wiki/Projects/Plan"},                                /* the listing */
        {"q=&start=3&format=json", "\"start\": 3"},
        {"q=zzz+nothing", "No articles found"},
    };
    for (const auto &c : cases) {
        const std::string alone = search_notes(vault, c.query, "");
        EXPECT_NE(std::string::npos, alone.find(c.hit)) << c.query << "\n" << alone;
        EXPECT_EQ(alone, ask_directly(socket_path, vault, {}, c.query)) << c.query;
        EXPECT_EQ(alone, search_notes(vault, c.query, socket_path)) << c.query;
    }
    EXPECT_EQ(0, server.stop());
}

/* The server's kept index of a vault follows every change in any folder at the next search: a
** note edited, added (in a new folder, then edited there), renamed into another folder, removed. */
TEST_F(SearchServerTest, FollowsAVaultsChangesInEveryFolder) {
    wt::TempDir own;
    const std::string vault = own.file("vault");
    std::filesystem::copy(std::string(WIKI_SOURCE_DIR) + "/tests/data/vault", vault,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::skip_symlinks);
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    auto served = [&](const char *query) { return ask_directly(socket_path, vault, {}, query); };
    const std::string before = served("q=sugar&format=json");
    ASSERT_NE(std::string::npos, before.find("\"count\": 1")) << before;

    const struct {
        const char *what;
        void (*change)(const std::string &vault);
        const char *query;
        const char *present; /* in the answer after the change */
        const char *absent; /* not in it; null: nothing to look for */
    } steps[] = {
        {"edited in a subfolder",
         [](const std::string &v) { wt::write_file(v + "/Café Notes/Crème brûlée.md", "Salt, then [[Home]].\n"); },
         "q=sugar&format=json", "\"count\": 0", "Crème"},
        {"added in a new folder",
         [](const std::string &v) {
             std::filesystem::create_directories(v + "/Later/Deep");
             wt::write_file(v + "/Later/Deep/Tide.md", "Sugar and tide.\n");
         },
         "q=sugar&format=json", "Later/Deep/Tide", nullptr},
        {"edited in the new folder",
         [](const std::string &v) { wt::write_file(v + "/Later/Deep/Tide.md", "Only the moon and the tide.\n"); },
         "q=moon&format=json", "Later/Deep/Tide", nullptr},
        {"renamed into another folder",
         [](const std::string &v) {
             std::filesystem::rename(v + "/Later/Deep/Tide.md", v + "/Projects/Ebb.md");
         },
         "q=moon&format=json", "Projects/Ebb", "Tide"},
        {"removed",
         [](const std::string &v) { std::filesystem::remove(v + "/Projects/Ebb.md"); },
         "q=moon&format=json", "\"count\": 0", "Ebb"},
    };
    for (const auto &s : steps) {
        s.change(vault);
        const std::string answer = served(s.query);
        EXPECT_NE(std::string::npos, answer.find(s.present)) << s.what << "\n" << answer;
        if (s.absent) {
            EXPECT_EQ(std::string::npos, answer.find(s.absent)) << s.what << "\n" << answer;
        }
        EXPECT_EQ(search_notes(vault, s.query, ""), answer) << s.what;
    }
    EXPECT_EQ(0, server.stop());
}

/* A copy of the test vault whose files and folders all carry a time an hour back (as a vault's
** do when nobody writes), wiki.cgi and the server each with a cache folder of its own. With
** a thousand small attachments besides, so that a page checks only the notes it shows, as a
** large vault's do (a vault of up to 1,000 files has every file checked for every page). */
struct AgedVault {
    wt::TempDir own;
    std::string root = own.file("vault");
    /* The server's (started after) cache folder, not wiki.cgi's: what wiki.cgi reads is its own. */
    std::string server_tmp = own.file("server");
    wt::ScopedEnv tmp{"TMPDIR", server_tmp.c_str()};
    AgedVault() {
        std::filesystem::create_directories(server_tmp);
        std::filesystem::copy(std::string(WIKI_SOURCE_DIR) + "/tests/data/vault", root,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::skip_symlinks);
        std::filesystem::create_directories(root + "/assets/many");
        for (int i = 0; i < 1000; ++i) wt::write_file(root + "/assets/many/" + std::to_string(i) + ".png", "png");
        age();
    }
    void age() const {
        const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        for (auto &e : std::filesystem::recursive_directory_iterator(root))
            std::filesystem::last_write_time(e.path(), past);
        std::filesystem::last_write_time(root, past);
    }
    std::string full_root() const {
        char full[4096];
        const size_t n = plat_full_path(root.c_str(), full, sizeof full);
        return std::string(full, n);
    }
    /* The fingerprint the index file records; 0 when there is none. */
    uint64_t file_fingerprint() const {
        const std::string dir = own.file("pagewell-cache-" + std::to_string(getuid()));
        if (!std::filesystem::exists(dir)) return 0;
        for (auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("vault-", 0) == 0) {
                auto m = vault_map_open(e.path().c_str(), full_root());
                return m ? vault_map_fingerprint(*m) : 0;
            }
        return 0;
    }
    /* The notes a note's page lists as linking to it, through wiki.cgi (with the server named
    ** when socket_path is not empty). */
    std::string backlinks(const std::string &address, const std::string &socket_path) const {
        Request req;
        req.path_info = "/wiki/" + address;
        req.env["WIKI_PATH"] = root;
        req.env["TMPDIR"] = own.path();
        if (!socket_path.empty()) req.env["WIKI_SEARCH_SOCKET"] = socket_path;
        const Response r = appt::run_cgi(req);
        EXPECT_EQ(200, r.status) << address;
        const size_t from = r.body.find("<div class=\"backlinks\">");
        std::string links;
        for (size_t at = from; from != std::string::npos &&
                               (at = r.body.find("<a href=\"", at)) != std::string::npos &&
                               at < r.body.find("</ul>", from);) {
            at += 9;
            links += r.body.substr(at, r.body.find('"', at) - at) + " ";
        }
        return links;
    }
};

/* Pages of a vault through wiki.cgi with the search server named: the server's word stands for
** the look at every folder only while its watch holds. It is given only once the server has
** watched every folder from before a look, for the tree the index file records; a change of any
** kind withdraws it at once (no wait: the watch has the event before the change's call returns),
** and every change shows at the next request, as without the server; a server gone gives none. */
TEST_F(SearchServerTest, VaultPagesTakeTheServersWordOnlyWhileItsWatchHolds) {
    AgedVault v;
    const std::string socket_path = v.own.file("s.sock");
    Server server(socket_path, "", 1);
    ASSERT_TRUE(server.ready());
    const std::string full = v.full_root();
    /* The vault settled again and read through a page, then asked until the server, looking
    ** again after each question it cannot vouch for, vouches for the file (a few questions). */
    /* The server's word once its answerer is free to give one: while it looks at the vault
    ** again (after a question it could not answer for) a question gets none in time. */
    auto word_of = [&](uint64_t fingerprint) {
        vault_word word = vault_word::none;
        for (int i = 0; i < 300 && word == vault_word::none; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            word = vault_vouch_ask(socket_path.c_str(), full, fingerprint);
        }
        return word;
    };
    auto settle = [&] {
        v.age();
        v.backlinks("Home", socket_path);
        v.backlinks("Home", socket_path);
        return word_of(v.file_fingerprint()) == vault_word::fresh;
    };
    const std::string alone = v.backlinks("Home", "");
    ASSERT_NE(std::string::npos, alone.find("/wiki/Projects/Plan")) << alone;
    ASSERT_TRUE(settle()) << "the server vouches once it has caught up";
    EXPECT_EQ(alone, v.backlinks("Home", socket_path));
    EXPECT_EQ(vault_word::changed, word_of(v.file_fingerprint() ^ 1))
        << "another tree";

    const struct {
        const char *what;
        void (*change)(const std::string &vault);
        const char *present; /* among Home's backlinks after the change; null: nothing */
        const char *absent;  /* not among them; null: nothing */
    } steps[] = {
        {"a linking note edited in place",
         [](const std::string &r) { wt::write_file(r + "/Projects/Plan.md", "No links any more.\n"); },
         nullptr, "/wiki/Projects/Plan"},
        {"added in a new folder",
         [](const std::string &r) {
             std::filesystem::create_directories(r + "/Later/Deep");
             wt::write_file(r + "/Later/Deep/Tide.md", "The tide, then [[Home]].\n");
         },
         "/wiki/Later/Deep/Tide", nullptr},
        {"renamed into another folder",
         [](const std::string &r) { std::filesystem::rename(r + "/Later/Deep/Tide.md", r + "/Projects/Ebb.md"); },
         "/wiki/Projects/Ebb", "Tide"},
        {"a folder removed with its note",
         [](const std::string &r) {
             std::filesystem::remove(r + "/Projects/Ebb.md");
             std::filesystem::remove_all(r + "/Later");
         },
         nullptr, "Ebb"},
    };
    for (const auto &s : steps) {
        const uint64_t before = v.file_fingerprint();
        ASSERT_EQ(vault_word::fresh, word_of(before)) << s.what;
        s.change(v.root);
        EXPECT_EQ(vault_word::none, vault_vouch_ask(socket_path.c_str(), full, before))
            << s.what << ": withdrawn at once";
        const std::string served = v.backlinks("Home", socket_path);
        if (s.present) {
            EXPECT_NE(std::string::npos, served.find(s.present)) << s.what << ": " << served;
        }
        if (s.absent) {
            EXPECT_EQ(std::string::npos, served.find(s.absent)) << s.what << ": " << served;
        }
        EXPECT_EQ(v.backlinks("Home", ""), served) << s.what;
        ASSERT_TRUE(settle()) << s.what << ": vouched again once caught up";
    }

    /* A note edited in place so that it now links to Home: no folder's time shows it, and Home's
    ** page checks only the notes that linked to it. The answerer (one here) that has caught up
    ** says the tree changed, and the page reads the vault anew: shown by the second request at
    ** the latest (without the server, only once a request has read that note). */
    ASSERT_TRUE(settle());
    wt::write_file(v.root + "/Archive/Self.md", "Now links [[Home]] too.\n");
    v.backlinks("Home", socket_path);
    ASSERT_EQ(vault_word::changed, word_of(v.file_fingerprint())) << "caught up: another tree";
    EXPECT_NE(std::string::npos, v.backlinks("Home", socket_path).find("/wiki/Archive/Self"));

    /* Only for the vault it keeps (each answerer keeps one: a question about another vault
    ** makes it keep that one instead). */
    const uint64_t last = v.file_fingerprint();
    EXPECT_EQ(vault_word::none, vault_vouch_ask(socket_path.c_str(), full + "/Projects", last)) << "another vault";
    /* The server gone: no word, and the request looks at the folders itself. */
    EXPECT_EQ(0, server.stop());
    EXPECT_EQ(vault_word::none, vault_vouch_ask(socket_path.c_str(), full, last));
    wt::write_file(v.root + "/Archive/Late.md", "Late, and [[Home]].\n");
    EXPECT_NE(std::string::npos, v.backlinks("Home", socket_path).find("/wiki/Archive/Late"));
}

/* The word outlasts a pause: a question that comes long after the server last looked at the vault
** is answered from the watch at once (the look the clock asks for is made after the answer), and a
** change made during the pause withdraws it at once all the same. */
TEST_F(SearchServerTest, TheServersWordOutlastsAPause) {
    AgedVault v;
    const std::string socket_path = v.own.file("s.sock");
    Server server(socket_path, "", 1);
    ASSERT_TRUE(server.ready());
    const std::string full = v.full_root();
    auto caught_up = [&] {
        v.age();
        v.backlinks("Home", socket_path);
        for (int i = 0; i < 300; ++i) {
            if (vault_vouch_ask(socket_path.c_str(), full, v.file_fingerprint()) == vault_word::fresh) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(caught_up());
    constexpr auto kPastTheClock = std::chrono::milliseconds(2300); /* the server looks every 2 s */
    std::this_thread::sleep_for(kPastTheClock);
    EXPECT_EQ(vault_word::fresh, vault_vouch_ask(socket_path.c_str(), full, v.file_fingerprint()))
        << "the first question after the pause";
    ASSERT_TRUE(caught_up());
    std::this_thread::sleep_for(kPastTheClock);
    const uint64_t before = v.file_fingerprint();
    wt::write_file(v.root + "/Projects/Plan.md", "Edited during the pause.\n");
    EXPECT_EQ(vault_word::none, vault_vouch_ask(socket_path.c_str(), full, before))
        << "an edit during the pause";
    EXPECT_EQ(std::string::npos, v.backlinks("Home", socket_path).find("/wiki/Projects/Plan"));
}

/* A peer that sends its question a byte at a time delays no other: another client's question is
** answered while it still dribbles. The dribbler stops once that answer is in (or after a minute,
** long past the 30 s after which wiki.cgi gives up on the server and answers by itself). */
TEST_F(SearchServerTest, ASlowPeerStallsNoOne) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    const int slow = server.connect_raw();
    ASSERT_GE(slow, 0);
    std::atomic<bool> answered{false};
    std::thread dribbler([&] {
        /* A head that announces a long question, then one byte now and then. */
        const std::string head = std::string("WKQ2") + wt::le32(60000);
        for (int i = 0; i < 600 && !answered; ++i) {
            const char byte = i < static_cast<int>(head.size()) ? head[i] : 'x';
            if (send(slow, &byte, 1, MSG_NOSIGNAL) != 1) break; /* dropped by the server */
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); /* the dribble has begun */
    const Response after = served("q=filler&format=json", socket_path);
    answered = true;
    dribbler.join();
    close(slow);
    EXPECT_TRUE(after.has("\"total\": 45")) << "answered by the server: " << after.body;
}

/* The asking side sends nothing to a socket another user listens on. */
TEST(SearchServerOwner, RefusesAServerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to run as root to listen as another user";
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    int report[2];
    ASSERT_EQ(0, pipe(report));
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) _exit(2);
        chmod(socket_path.c_str(), 0777);
        if (setgid(65534) != 0 || setuid(65534) != 0 || listen(fd, 4) != 0) _exit(3);
        char ready = 'r';
        if (write(report[1], &ready, 1) != 1) _exit(4);
        const int peer = accept(fd, nullptr, nullptr);
        char buf[256];
        long total = 0;
        for (long n; peer >= 0 && (n = read(peer, buf, sizeof buf)) > 0;) total += n;
        char got = total > 0 ? 'y' : 'n';
        if (write(report[1], &got, 1) != 1) _exit(5);
        _exit(0);
    }
    close(report[1]);
    char ready = 0;
    ASSERT_EQ(1, read(report[0], &ready, 1));
    std::string var = "QUERY_STRING=q=secret";
    char *envp[] = {&var[0], nullptr};
    char *out = nullptr;
    size_t length = 0;
    EXPECT_EQ(-1, wk_local_ask(socket_path.c_str(), "/x", envp, 5000, &out, &length));
    EXPECT_EQ(nullptr, out);
    char got = 0;
    EXPECT_EQ(1, read(report[0], &got, 1));
    EXPECT_EQ('n', got) << "the question reached a server of another user";
    close(report[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(SearchServerTest, WikiAnswersAloneWhenTheServerIsGone) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    const Response expected = ask("q=filler", "");
    {
        Server server(socket_path);
        ASSERT_TRUE(server.ready());
        server.crash();
    }
    struct stat st;
    ASSERT_EQ(0, lstat(socket_path.c_str(), &st)) << "a crash leaves the socket file";
    EXPECT_EQ(expected.raw, ask("q=filler", socket_path).raw);
    EXPECT_EQ(expected.raw, ask("q=filler", own.file("never-started.sock")).raw);

    /* A new server takes the abandoned socket's place. */
    Server again(socket_path);
    ASSERT_TRUE(again.ready());
    EXPECT_EQ(expected.raw, ask("q=filler", socket_path).raw);
}

TEST_F(SearchServerTest, KeepsItsSocketToItself) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    Server first(socket_path);
    ASSERT_TRUE(first.ready());
    struct stat st;
    ASSERT_EQ(0, lstat(socket_path.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 077) << "only the owner may connect";

    /* A second server does not displace a live one, nor replace a file that is not a socket. */
    Server second(socket_path);
    for (int i = 0; i < 500 && !second.exited_already(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, second.status());
    EXPECT_TRUE(first.connects());

    const std::string plain_file = own.file("plain");
    wt::write_file(plain_file, "keep me");
    Server third(plain_file);
    for (int i = 0; i < 500 && !third.exited_already(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, third.status());
    EXPECT_EQ("keep me", wt::read_file(plain_file));
}

/* The books of a library search's hits, sorted, from a JSON answer (its raw CGI bytes). */
std::string books_of(const std::string &raw) {
    return appt::json_eval(raw.substr(raw.find('{')),
                           "','.join(sorted(set(h['book'] for h in d['results'])))");
}

/* The search across a library through the server answers what the program answers, about the
** books wiki.cgi chose (in the question's own field, whatever the variables say), and sees a book
** added, removed or replaced at the next query. */
TEST_F(SearchServerTest, SearchesALibraryAsTheProgramDoesAndFollowsItsChanges) {
    wt::TempDir own;
    const std::string lib = dir->file("library");
    ASSERT_EQ(0, mkdir(lib.c_str(), 0755));
    libt::write_library(lib, own.path());
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path);
    ASSERT_TRUE(server.ready());
    for (const char *query : {"q=vector&format=json", "q=filler&start=20", "q=vector&book=notebook",
                              "q=vector&book=physics&book=ref&format=json", "q=", "q=zzzznothing"}) {
        const Response alone = ask(query, "", "library");
        EXPECT_EQ(alone.raw, served(query, socket_path, "library").raw) << query;
    }
    EXPECT_EQ("notebook,physics,ref", books_of(served("q=vector&format=json", socket_path, "library").raw));

    /* The question's choice, not a variable of the question, says which books. */
    const std::string chosen = ask_directly(socket_path, lib, {}, "q=vector&format=json&book=ref",
                                            "physics");
    EXPECT_EQ("physics", books_of(chosen)) << chosen;
    /* A question about a library without the choice (from a wiki.cgi before libraries) gets no
    ** answer: its asker answers by itself. The next question is answered. */
    EXPECT_EQ("", ask_directly(socket_path, lib, {}));
    EXPECT_EQ("notebook,physics,ref", books_of(served("q=vector&format=json", socket_path, "library").raw));

    libt::write_book(lib + "/extra.zim", own.path(), "extra", "Extra", {{"calc.html", "Vector calculus", "Div and curl."}}, true);
    EXPECT_EQ("extra,notebook,physics,ref", books_of(served("q=vector&format=json", socket_path, "library").raw));
    ASSERT_EQ(0, std::remove((lib + "/extra.zim").c_str()));
    EXPECT_EQ("notebook,physics,ref", books_of(served("q=vector&format=json", socket_path, "library").raw));
    libt::write_book(lib + "/physics.zim.new", own.path(), "physics", "Physics notes",
                     {{"tensors.html", "Tensors", "A vector is a tensor of rank one."}}, true);
    ASSERT_EQ(0, std::rename((lib + "/physics.zim.new").c_str(), (lib + "/physics.zim").c_str()));
    const Response replaced = served("q=vector&book=physics&format=json", socket_path, "library");
    EXPECT_TRUE(replaced.has("\"url\": \"/physics/wiki/tensors.html\"")) << replaced.body;
    EXPECT_FALSE(replaced.has("vectors.html")) << replaced.body;
}

/* A search server that drops the question it cannot read (one that knows no libraries): wiki.cgi
** answers as if there were none, through the program beside it, else by the title matches. */
TEST_F(SearchServerTest, ALibraryQuestionAnOlderServerDropsIsAnsweredAnyway) {
    wt::TempDir own;
    const std::string lib = dir->file("library-old");
    ASSERT_EQ(0, mkdir(lib.c_str(), 0755));
    libt::write_library(lib, own.path());
    const std::string socket_path = own.file("old.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 8));
    std::atomic<bool> stop{false};
    std::thread dropper([&] {
        while (!stop) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) break;
            char head[4]; /* "WKQ3": not a question it knows, dropped unanswered */
            EXPECT_EQ(4, read(fd, head, sizeof head));
            close(fd);
        }
    });
    const char *query = "q=vector&format=json";
    EXPECT_EQ(ask(query, "", "library-old").raw, ask(query, socket_path, "library-old").raw);
    EXPECT_EQ("notebook,physics", books_of(served(query, socket_path, "library-old").raw));
    stop = true;
    shutdown(listener, SHUT_RDWR);
    close(listener);
    dropper.join();
}

/* The state of process pid as /proc shows it ('R', 'S', 'T' stopped, 'Z' ended, not yet
** reaped), or 0 when it is gone. */
char state_of(pid_t pid) {
    const std::string stat = stat_of(std::to_string(pid));
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

/* True once process pid is in one of the states (a few seconds at most). */
bool comes_to(pid_t pid, const char *states) {
    for (int i = 0; i < 500; ++i) {
        if (strchr(states, state_of(pid))) return true; /* 0 (gone) matches the ending zero */
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/* Holds (SIGSTOP) every answerer but the one at keep and lets that one go on: a held process
** takes no connection, so the next question is answered by that one, or by nobody. */
void only(const std::vector<pid_t> &answerers, size_t keep) {
    for (size_t i = 0; i < answerers.size(); ++i) kill(answerers[i], i == keep ? SIGCONT : SIGSTOP);
    for (size_t i = 0; i < answerers.size(); ++i) {
        if (i == keep) continue;
        EXPECT_TRUE(comes_to(answerers[i], "T")) << "answerer " << i << " held";
    }
}

void resume_all(const std::vector<pid_t> &answerers) {
    for (pid_t pid : answerers) kill(pid, SIGCONT);
}

/* Each answerer keeps its own index, answers and archive, and each sees the archive replaced at
** its own next question (never an answer or a hit of the old file), and then holds nothing of
** the old file; one asked nothing lets go of it after a while. While the others are held (as a
** long answer would hold them), the one left answers. Every answer is the program's own, byte
** for byte. */
TEST_F(SearchServerTest, EveryAnswererFollowsAReplacedArchive) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    const std::string path = dir->file("pooled.zim");
    write_with_fillers(path, own.path(), 30);
    Server server(socket_path, "", 2);
    ASSERT_TRUE(server.ready());
    const std::vector<pid_t> answerers = server.answerers(2);
    ASSERT_EQ(2u, answerers.size());
    const std::string question = "q=filler&format=json";
    for (int fillers : {30, 12}) {
        if (fillers != 30) {
            write_with_fillers(path + ".new", own.path(), fillers);
            ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
        }
        const std::string expected = ask(question, "", "pooled.zim").raw;
        for (size_t i = 0; i < answerers.size(); ++i) {
            only(answerers, i);
            for (int again = 0; again < 2; ++again) { /* the second from what it kept */
                const Response answer = served(question, socket_path, "pooled.zim");
                EXPECT_TRUE(answer.has(total(fillers))) << "answerer " << i << answer.body;
                EXPECT_EQ(expected, answer.raw) << "answerer " << i << ", " << fillers;
            }
            EXPECT_EQ("", removed_files_open(answerers[i])) << "answerer " << i;
        }
    }
    /* Replaced again and asked of one: the other, asked nothing, lets go of the old file too,
    ** once it has waited a while without a question. */
    write_with_fillers(path + ".new", own.path(), 7);
    ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
    only(answerers, 0);
    EXPECT_TRUE(served(question, socket_path, "pooled.zim").has(total(7)));
    EXPECT_EQ("", removed_files_open(answerers[0]));
    resume_all(answerers);
    std::string held = removed_files_open(answerers[1]);
    for (int i = 0; i < 300 && !held.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held = removed_files_open(answerers[1]);
    }
    EXPECT_EQ("", held) << "the answerer asked nothing still holds the replaced file";
    EXPECT_EQ(0, server.stop());
}

/* Questions asked while every answerer is held wait (none is lost); let go, every one is
** answered, each in full. */
TEST_F(SearchServerTest, QuestionsInFlightTogetherAreAllAnswered) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path, "", 2);
    ASSERT_TRUE(server.ready());
    const std::vector<pid_t> answerers = server.answerers(2);
    ASSERT_EQ(2u, answerers.size());
    for (pid_t pid : answerers) kill(pid, SIGSTOP);
    for (pid_t pid : answerers) ASSERT_TRUE(comes_to(pid, "T"));
    const char *queries[] = {"q=filler&format=json", "q=python+tutorial&format=json",
                             "q=filler&start=20&format=json"};
    std::string answers[3];
    std::vector<std::thread> askers;
    for (size_t i = 0; i < 3; ++i)
        askers.emplace_back([&, i] { answers[i] = ask_directly(socket_path, archive, {}, queries[i]); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); /* all asked, none answered */
    resume_all(answerers);
    for (std::thread &asker : askers) asker.join();
    for (size_t i = 0; i < 3; ++i) {
        const std::string alone = ask(queries[i], "").raw;
        EXPECT_EQ(alone.substr(alone.find('{')), answers[i].substr(answers[i].find('{')))
            << queries[i];
        EXPECT_NE(std::string::npos, answers[i].find("\"count\"")) << queries[i] << answers[i];
    }
}

/* An answerer that dies is replaced, and the new one answers; SIGTERM ends the server with every
** answerer and removes the socket; a supervisor killed outright (the socket file stays behind, as
** for a crash) leaves no answerer running either. */
TEST_F(SearchServerTest, ReplacesADeadAnswererAndEndsWithAllOfThem) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    Server server(socket_path, "", 2);
    ASSERT_TRUE(server.ready());
    const std::vector<pid_t> first = server.answerers(2);
    ASSERT_EQ(2u, first.size());
    kill(first[0], SIGKILL);
    std::vector<pid_t> now;
    for (int i = 0; i < 500; ++i) { /* restarted after a second: it had lived less than that */
        now = children_of(server.pid());
        if (now.size() == 2 && std::find(now.begin(), now.end(), first[0]) == now.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(2u, now.size());
    ASSERT_EQ(now.end(), std::find(now.begin(), now.end(), first[0])) << "the dead one replaced";
    const size_t fresh = now[0] == first[1] ? 1 : 0;
    only(now, fresh);
    EXPECT_TRUE(served("q=filler&format=json", socket_path).has("\"total\": 45"));
    resume_all(now);

    kill(now[1 - fresh], SIGSTOP); /* a held answerer is woken to end too */
    EXPECT_EQ(0, server.stop());
    struct stat st;
    EXPECT_NE(0, lstat(socket_path.c_str(), &st)) << "the socket file is removed on SIGTERM";
    for (pid_t pid : now) EXPECT_TRUE(comes_to(pid, "Z")) << "answerer " << pid << " ended";

    Server crashed(socket_path, "", 2);
    ASSERT_TRUE(crashed.ready());
    const std::vector<pid_t> orphans = crashed.answerers(2);
    ASSERT_EQ(2u, orphans.size());
    crashed.crash();
    for (pid_t pid : orphans) EXPECT_TRUE(comes_to(pid, "Z")) << "answerer " << pid << " ended";
    EXPECT_EQ(0, lstat(socket_path.c_str(), &st)) << "a crash leaves the socket file";
}

/* ---- Connections kept between questions -------------------------------------------------- */

/* The answer to query about content asked over the connection this process keeps
** (wk_local_ask_kept, as a FastCGI worker asks); "" when there is none. */
std::string ask_kept(const std::string &socket_path, const std::string &content,
                     const std::string &query) {
    return ask_directly(socket_path, content, {}, query, nullptr, wk_local_ask_kept);
}

/* The sockets this process holds open, by their names in /proc ("socket:[inode]"). */
std::vector<std::string> sockets_held() {
    std::vector<std::string> found;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) return found;
    while (const dirent *entry = readdir(fds)) {
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0)
            found.emplace_back(target, static_cast<size_t>(n));
    }
    closedir(fds);
    std::sort(found.begin(), found.end());
    return found;
}

/* What this process holds now and did not hold before. */
std::vector<std::string> held_since(const std::vector<std::string> &before) {
    std::vector<std::string> now = sockets_held(), added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    return added;
}

/* A worker's connection carries question after question, and sees the archive replaced at its
** path on it; when the server is restarted the next question is asked once more on a new
** connection and answered; with no server left, nothing is answered and nothing is kept. Every
** answer is the one a connection of its own gets, byte for byte. */
TEST_F(SearchServerTest, AKeptConnectionCarriesQuestionsAndOutlivesARestart) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    const std::string path = dir->file("kept.zim");
    write_with_fillers(path, own.path(), 30);
    const std::vector<std::string> before = sockets_held();
    const std::string question = "q=filler&format=json";
    {
        Server server(socket_path, "", 2);
        ASSERT_TRUE(server.ready());
        EXPECT_EQ(ask_directly(socket_path, path, {}), ask_kept(socket_path, path, question));
        const std::vector<std::string> kept = held_since(before);
        ASSERT_EQ(1u, kept.size()) << "one connection kept";
        for (const char *query : {"q=python+tutorial&format=json", "q=vocab*", "q=filler"}) {
            const std::string answer = ask_kept(socket_path, path, query);
            EXPECT_EQ(ask_directly(socket_path, path, {}, query), answer) << query;
            EXPECT_FALSE(answer.empty()) << query;
            EXPECT_EQ(kept, held_since(before)) << query << ": asked on the same connection";
        }
        write_with_fillers(path + ".new", own.path(), 12);
        ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
        EXPECT_NE(std::string::npos, ask_kept(socket_path, path, question).find(total(12)));
        EXPECT_EQ(kept, held_since(before)) << "the replaced archive seen on the same connection";
        EXPECT_EQ(0, server.stop());

        Server restarted(socket_path, "", 2);
        ASSERT_TRUE(restarted.ready());
        const std::string answer = ask_kept(socket_path, path, question);
        EXPECT_NE(std::string::npos, answer.find(total(12))) << answer;
        EXPECT_EQ(ask_directly(socket_path, path, {}), answer);
        const std::vector<std::string> anew = held_since(before);
        EXPECT_EQ(1u, anew.size());
        EXPECT_NE(kept, anew) << "a new connection, kept in its turn";
        EXPECT_EQ(0, restarted.stop());
    }
    EXPECT_EQ("", ask_kept(socket_path, path, question)) << "nobody listens";
    EXPECT_TRUE(held_since(before).empty()) << "nothing kept of a server gone";
    wk_local_forget_kept();
}

/* A server from before connections were kept: it answers "WKQ2" (one question a connection, then
** closes it) and drops the question that asks to keep the connection. The question is asked again
** as before, and so are the next 256; then keeping is tried again. A question it drops however it
** is asked is not asked a third time. */
TEST(SearchServerKept, AnOlderServerIsAskedAsBefore) {
    wt::TempDir own;
    const std::string socket_path = own.file("old.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 8));
    std::atomic<int> connections{0}, keep_asked{0}, answered{0};
    std::atomic<bool> answering{true};
    std::thread older([&] {
        for (;;) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) break;
            ++connections;
            char head[8];
            const bool read = recv(fd, head, sizeof head, MSG_WAITALL) == 8;
            if (read && memcmp(head, "WKQ4", 4) == 0) ++keep_asked;
            if (read && memcmp(head, "WKQ2", 4) == 0 && answering) {
                std::string rest(wk_load_le32(reinterpret_cast<unsigned char *>(head) + 4), '\0');
                recv(fd, &rest[0], rest.size(), MSG_WAITALL);
                const std::string body = "answer " + std::to_string(++answered);
                const std::string answer = "WKA1" + wt::le64(body.size()) + body;
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            close(fd);
        }
    });
    const std::vector<std::string> before = sockets_held();
    EXPECT_EQ("answer 1", ask_kept(socket_path, "/x", "q=a")) << "asked again as before";
    EXPECT_EQ(2, connections.load());
    EXPECT_EQ("answer 2", ask_kept(socket_path, "/x", "q=b"));
    EXPECT_EQ(3, connections.load()) << "asked as before at once";
    for (int i = 0; i < 255; ++i) ask_kept(socket_path, "/x", "q=c");
    EXPECT_EQ(1, keep_asked.load()) << "256 questions asked as before";
    EXPECT_EQ("answer 258", ask_kept(socket_path, "/x", "q=d"));
    EXPECT_EQ(2, keep_asked.load()) << "then keeping tried again";
    EXPECT_TRUE(held_since(before).empty()) << "no connection kept";
    wk_local_forget_kept();
    answering = false;
    const int so_far = connections.load();
    EXPECT_EQ("", ask_kept(socket_path, "/x", "q=e")) << "dropped however asked";
    EXPECT_EQ(so_far + 2, connections.load()) << "asked twice, no more";
    shutdown(listener, SHUT_RDWR);
    close(listener);
    older.join();
    wk_local_forget_kept();
}

/* Sends a search question for query about content on fd, as a program that keeps its
** connection would (or of the kind magic names); then the answer's bytes, or "" when the
** connection was closed first. */
std::string question_on(int fd, const std::string &content, const std::string &query,
                        const std::string &magic = "WKQ4") {
    std::string fields = content + '\0';
    for (const std::string &v : search_variables(query)) fields += v + '\0';
    const std::string question = magic + wt::le32(static_cast<uint32_t>(fields.size())) + fields;
    if (send(fd, question.data(), question.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(question.size()))
        return "";
    unsigned char head[12];
    if (recv(fd, head, sizeof head, MSG_WAITALL) != static_cast<ssize_t>(sizeof head)) return "";
    std::string answer(wk_load_le64(head + 4), '\0');
    if (recv(fd, &answer[0], answer.size(), MSG_WAITALL) != static_cast<ssize_t>(answer.size()))
        return "";
    return answer;
}

/* Connections kept by every answerer never keep a new one waiting: each of more connections than
** answerers has its question answered. An answerer of several keeps one connection at most
** between questions (so that two programs are not tied to one answerer while another is free);
** one answering alone keeps them all; none keeps a connection whose question did not ask it. */
TEST_F(SearchServerTest, KeptConnectionsNeverKeepANewOneWaiting) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    struct pool {
        int answerers;
        size_t kept_at_most;
    };
    for (const pool &p : {pool{1, 3}, pool{2, 2}}) {
        Server server(socket_path, "", p.answerers);
        ASSERT_TRUE(server.ready());
        ASSERT_EQ(p.answerers > 1 ? static_cast<size_t>(p.answerers) : 0u,
                  server.answerers(p.answerers > 1 ? p.answerers : 0).size());
        const std::string expected = ask_directly(socket_path, archive, {});
        ASSERT_FALSE(expected.empty());
        std::vector<int> fds;
        for (int i = 0; i < 3; ++i) {
            fds.push_back(server.connect_raw());
            ASSERT_GE(fds.back(), 0);
            const timeval limit = {20, 0};
            setsockopt(fds.back(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            EXPECT_EQ(expected, question_on(fds.back(), archive, "q=filler&format=json"))
                << p.answerers << " answerers, connection " << i;
        }
        size_t answered_again = 0;
        for (int fd : fds) {
            const std::string again = question_on(fd, archive, "q=filler&format=json");
            if (!again.empty()) ++answered_again;
            EXPECT_TRUE(again.empty() || again == expected);
            close(fd);
        }
        EXPECT_LE(answered_again, p.kept_at_most) << p.answerers << " answerers";
        EXPECT_GE(answered_again, 1u) << p.answerers << " answerers";
        if (p.answerers == 1) {
            EXPECT_EQ(3u, answered_again) << "one answerer keeps them all";
        }
        /* A question that does not ask to keep its connection has it closed after the answer. */
        const int once = server.connect_raw();
        ASSERT_GE(once, 0);
        EXPECT_EQ(expected, question_on(once, archive, "q=filler&format=json", "WKQ2"));
        EXPECT_EQ("", question_on(once, archive, "q=filler&format=json", "WKQ2"));
        close(once);
        EXPECT_EQ(0, server.stop());
    }
}

/* A search request answered as a FastCGI worker answers it, in this process (the full-text
** program is not beside this test: only the server answers from the index). */
std::string worker_search(wiki_kept_archive *kept, const std::string &archive_path,
                          const std::string &socket_path, const std::string &query) {
    std::vector<std::string> vars = search_variables(query);
    vars.push_back("WIKI_PATH=" + archive_path);
    vars.push_back("WIKI_SEARCH_SOCKET=" + socket_path);
    std::vector<char *> envp = envp_of(vars);
    char *data = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&data, &length);
    const wiki_front worker = {kept, WIKI_HANDOVER_PIPE};
    const cgi_request req = {envp.data(), out};
    EXPECT_EQ(WIKI_ANSWERED, wiki_answer_request(&worker, &req));
    fclose(out);
    const std::string raw(data, length);
    free(data);
    return raw;
}

/* A worker asks request after request on the one connection it keeps, and on a new one once the
** server is restarted; with the server gone it answers alone (the title search), keeping
** nothing. */
TEST_F(SearchServerTest, AWorkerAsksOnTheConnectionItKeeps) {
    wt::TempDir own;
    const std::string socket_path = own.file("s.sock");
    const std::string query = "q=bundle&format=json";
    wiki_kept_archive kept = {};
    const std::vector<std::string> before = sockets_held();
    {
        Server server(socket_path, "", 2);
        ASSERT_TRUE(server.ready());
        const std::string first = worker_search(&kept, archive, socket_path, query);
        EXPECT_EQ(std::string::npos, first.find("\"count\": 0")) << "from the index: " << first;
        EXPECT_EQ(ask_directly(socket_path, archive, {}, query), first);
        const std::vector<std::string> connection = held_since(before);
        EXPECT_EQ(1u, connection.size());
        EXPECT_EQ(first, worker_search(&kept, archive, socket_path, query));
        EXPECT_EQ(connection, held_since(before)) << "the same connection";
        EXPECT_EQ(0, server.stop());

        Server restarted(socket_path, "", 2);
        ASSERT_TRUE(restarted.ready());
        EXPECT_EQ(first, worker_search(&kept, archive, socket_path, query)) << "asked anew";
        EXPECT_EQ(1u, held_since(before).size());
        EXPECT_NE(connection, held_since(before));
        EXPECT_EQ(0, restarted.stop());
    }
    const std::string alone = worker_search(&kept, archive, socket_path, query);
    EXPECT_NE(std::string::npos, alone.find("\"count\": 0")) << "the title search: " << alone;
    EXPECT_TRUE(held_since(before).empty());
    wiki_kept_archive_release(&kept);
    wk_local_forget_kept();
}

} // namespace
