// A real HTTP server on 127.0.0.1 and an ephemeral port for the sync tests.
//
// Every request is recorded (method, path, headers, body) and answered by
// the handler set with SetHandler (by default 200 with an empty sync
// reply). A handler may stall with Stall(), which returns when Release() is
// called or the server is destroyed, so no test waits on a sleeping server
// thread.
#ifndef TARNWICK_TESTS_SYNC_TEST_SERVER_H_
#define TARNWICK_TESTS_SYNC_TEST_SERVER_H_

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::sync::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);  // httplib compares header names case-insensitively
    return it == headers.end() ? std::string() : it->second;
  }
  size_t HeaderCount(const std::string& name) const { return headers.count(name); }
};

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestServer() {
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mu_);
        requests_.push_back({req.method, req.path, req.headers, req.body});
        handler = handler_;
      }
      cv_.notify_all();
      handler(req, res);
    };
    server_.Post(".*", answer);
    server_.Get(".*", answer);
    server_.Put(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost; wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~TestServer() {
    Release();
    server_.stop();
    thread_.join();
  }

  int Port() const { return port_; }
  // The server setting that reaches this server.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  void SetHandler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

  // Answers every request with this status and body.
  void Reply(int status, std::string body) {
    SetHandler([status, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t RequestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

  // Waits until at least `n` requests have arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }

  // For handlers: blocks until Release() (or the server's end).
  void Stall() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return released_; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  bool released_ = false;
  Handler handler_ = [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(R"({"LastSerial":"","Events":[]})", "application/json");
  };
};

}  // namespace tarnwick::sync::testing

#endif  // TARNWICK_TESTS_SYNC_TEST_SERVER_H_
