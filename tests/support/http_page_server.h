// A web server on 127.0.0.1 for pages, playlists, downloads and redirects:
// each path answers with a fixed response; other paths get 404. Every
// connection carries one request and is then closed. Serves on threads of
// its own; stop() (or the destructor) ends every connection.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::test {

class HttpPageServer {
public:
    struct Response {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // more header lines
    };

    HttpPageServer();
    ~HttpPageServer();
    HttpPageServer(const HttpPageServer&) = delete;
    HttpPageServer& operator=(const HttpPageServer&) = delete;

    // path as requested, without the query ("/index.html").
    void setPage(const std::string& path, Response response);
    void setPage(const std::string& path, std::string body, std::string contentType = "text/html; charset=utf-8");
    // A redirect (302) from path to location.
    void setRedirect(const std::string& path, const std::string& location);
    // Answers path only delayMs after its request came (stop() ends the wait).
    void setDelay(const std::string& path, int delayMs);

    int port() const { return port_; }
    // http://127.0.0.1:PORT + path
    std::string url(const std::string& path = "/") const;
    // Paths of the requests received so far (query included), in order.
    std::vector<std::string> requests() const;
    int requestCount(const std::string& path) const;
    void stop();

private:
    void acceptLoop();
    void serve(int client);
    Response responseFor(const std::string& path) const;

    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Response> pages_;  // guarded by mutex_
    std::map<std::string, int> delaysMs_;  // guarded by mutex_
    std::vector<std::string> requests_;  // guarded by mutex_
    std::vector<std::thread> connections_;  // guarded by mutex_
    std::thread acceptor_;
};

}  // namespace orvane::test
