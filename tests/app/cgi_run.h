/*
** cgi_run.h — runs the built wiki.cgi as a web server would (a fresh process per request, the
** request in a clean environment, a chosen working directory) and splits its answer into status,
** headers and body. Also a JSON check through python3, so JSON bodies are parsed by a real parser.
*/
#ifndef WIKI_TESTS_APP_CGI_RUN_H
#define WIKI_TESTS_APP_CGI_RUN_H

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace appt {

struct Request {
    std::string path_info;
    std::string query;
    std::string method = "GET";
    std::map<std::string, std::string> env; /* extra variables, e.g. WIKI_PATH */
    std::string cwd;                        /* empty: the test's own */
    std::string body;                       /* sent on standard input with CONTENT_LENGTH */
    std::string program;                    /* empty: the built wiki.cgi */
};

struct Response {
    int exit_status = -1;
    std::string raw;
    std::string head; /* header block without the blank line */
    std::string body;
    int status = 200; /* from "Status: " or the CGI default */
    size_t body_taken = 0; /* bytes of the request body the program accepted */

    /* Value of the first header line named name ("" when absent). */
    std::string header(const std::string &name) const {
        std::string key = name + ": ";
        size_t at = 0;
        while (at < head.size()) {
            size_t end = head.find("\r\n", at);
            if (end == std::string::npos) end = head.size();
            if (head.compare(at, key.size(), key) == 0)
                return head.substr(at + key.size(), end - at - key.size());
            at = end + 2;
        }
        return "";
    }
    bool has(const std::string &text) const { return body.find(text) != std::string::npos; }
};

inline std::string cgi_path() { return wt::build_dir() + "/wiki.cgi"; }

inline Response run_cgi(const Request &req) {
    std::vector<std::string> env_strings = {
        "REQUEST_METHOD=" + req.method, "PATH_INFO=" + req.path_info, "QUERY_STRING=" + req.query,
        "GATEWAY_INTERFACE=CGI/1.1"};
    for (const auto &kv : req.env) env_strings.push_back(kv.first + "=" + kv.second);
    if (!req.body.empty()) env_strings.push_back("CONTENT_LENGTH=" + std::to_string(req.body.size()));
    std::vector<char *> envp;
    for (auto &s : env_strings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string program = req.program.empty() ? cgi_path() : req.program;
    char *argv[] = {&program[0], nullptr};

    Response r;
    int fds[2], in[2];
    if (pipe(fds) != 0 || pipe(in) != 0) {
        ADD_FAILURE() << "pipe failed";
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(in[0], 0);
        close(fds[0]);
        close(fds[1]);
        close(in[0]);
        close(in[1]);
        if (!req.cwd.empty() && chdir(req.cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(fds[1]);
    close(in[0]);
    /* The body goes in before the answer is read, as a gateway does: a program that exits
    ** without taking it makes the write fail (EPIPE; SIGPIPE is ignored for the write). */
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    while (r.body_taken < req.body.size()) {
        ssize_t put = write(in[1], req.body.data() + r.body_taken, req.body.size() - r.body_taken);
        if (put <= 0) break;
        r.body_taken += static_cast<size_t>(put);
    }
    signal(SIGPIPE, old_pipe);
    close(in[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.raw.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;

    size_t split = r.raw.find("\r\n\r\n");
    if (split == std::string::npos) {
        r.head = r.raw;
    } else {
        r.head = r.raw.substr(0, split);
        r.body = r.raw.substr(split + 4);
    }
    std::string status = r.header("Status");
    if (!status.empty()) r.status = std::stoi(status);
    return r;
}

inline std::string run_capture(const std::string &cmd, int *rc) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *rc = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *rc = pclose(p);
    return out;
}

/* The interpreter behind "python3", found once: version-manager shims cost seconds per start. */
inline const std::string &python() {
    static const std::string exe = [] {
        int rc = 0;
        std::string path =
            run_capture("python3 -c 'import sys; sys.stdout.write(sys.executable)'", &rc);
        return rc == 0 && !path.empty() ? path : std::string("python3");
    }();
    return exe;
}

/* Evaluates a python expression over the parsed JSON document d and returns what it prints;
** "PARSE ERROR" when the text is not JSON. */
inline std::string json_eval(const std::string &json, const std::string &expr) {
    wt::TempDir dir;
    wt::write_file(dir.file("doc.json"), json);
    wt::write_file(dir.file("expr.txt"), expr);
    std::string cmd = python() +
                      " -c 'import json,sys\n"
                      "try:\n d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
                      "except Exception:\n print(\"PARSE ERROR\",end=\"\"); sys.exit(0)\n"
                      "r=eval(open(sys.argv[2]).read())\n"
                      "sys.stdout.write(r if isinstance(r,str) else json.dumps(r))' " +
                      dir.file("doc.json") + " " + dir.file("expr.txt");
    int rc = 0;
    std::string out = run_capture(cmd, &rc);
    return rc == 0 ? out : "PYTHON FAILED";
}

} // namespace appt

#endif
