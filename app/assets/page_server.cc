// dorv_page_server: serves the embedded pages over plain HTTP on 127.0.0.1 for the page tests,
// through the same address resolution, media types and content security policy as the shell.
// It also carries the bridge stand-in's messages to the same bridge code, the app's command
// dispatcher and the real guard client.
//
//   dorv_page_server [--port N] [--table app|fixtures]
//
// Prints "port N" on a line of its own once it listens, then serves until it is killed.
//
//   GET <path>             the page answer for <path> (query and fragment ignored)
//   POST /__bridge/message {"label":…,"appPage":…,"message":"<bridge message text>"}
//                          → the reply text the bridge script receives
//   POST /__bridge/log     → the window operations and opened addresses so far, as JSON

#include "app/assets/asset_table.h"
#include "app/pages/bridge.h"
#include "app/pages/commands.h"
#include "app/guard_link/guard_client.h"
#include "app/assets/page_serving.h"
#include "app/pages/worker_pool.h"
#include "platform/socket.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace dorv::app {
// main serves this table when given --table fixtures, in place of ui_assets().
AssetTable const& page_fixtures();
}

namespace {

using namespace dorv;
using namespace dorv::app;

// Records what the pages asked of their windows and of the URL opener.
class RecordingHost final : public BridgeHost {
public:
    // Each entry is built before the lock is taken, so the lock covers only the push.
    void window_op(std::string const& label, WindowOp op) override
    {
        static char const* const names[] = { "minimize", "close", "startDragging", "toggleMaximize" };
        json::Value entry = json::Value::object();
        entry.set("label", label);
        // The names are indexed by the op's integer value, so their order has to follow WindowOp's
        // enumerators.
        entry.set("op", names[static_cast<int>(op)]);
        std::lock_guard lock(m_mutex);
        m_log.push(std::move(entry));
    }
    // The address is only recorded, and the call is answered at once with a default json::Value.
    void open_url(std::string const& url, BridgeAnswer answer) override
    {
        json::Value entry = json::Value::object();
        entry.set("open", url);
        {
            std::lock_guard lock(m_mutex);
            m_log.push(std::move(entry));
        }
        answer(json::Value());
    }
    // The log is never cleared: each read returns every entry since start-up as one compact JSON
    // array.
    std::string log_text()
    {
        std::lock_guard lock(m_mutex);
        return json::write_compact(m_log);
    }

private:
    std::mutex m_mutex;
    json::Value m_log = json::Value::array();
};

// Created once in main and shared by every connection thread. table is set before any connection
// is accepted.
struct Server {
    AssetTable const* table { nullptr };
    WorkerPool pool;
    // Members are built in declaration order, so pool already exists when commands binds to it.
    // Guard calls go to the real guard_exchange.
    Commands commands { pool, [](json::Value const& request) { return guard_exchange(request); } };
    RecordingHost host;
};

// Content-Length always counts the body. With head set, the body is left out as HEAD requires. A
// failed write is ignored.
void respond(platform::Socket& connection, int status, std::string_view reason, std::string_view type, std::string const& body,
    std::string const& policy = {}, bool head = false)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += "Content-Type: " + std::string(type) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!policy.empty())
        out += "Content-Security-Policy: " + policy + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (!head)
        out += body;
    (void)connection.write_all(out);
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads one request: method, target, body. False on a broken connection or a bad request.
bool read_request(int fd, std::string& method, std::string& target, std::string& body)
{
    std::string data;
    char buffer[8192];
    std::size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        // The cap is checked before each read, so the head may reach up to 64 KiB plus one buffer
        // before the request is refused.
        if (data.size() > 64 * 1024)
            return false;
        ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    std::string const head = data.substr(0, header_end);
    std::size_t const line_end = head.find("\r\n");
    std::string const request_line = head.substr(0, line_end);
    // The request line needs two spaces: "GET /a HTTP/1.1" gives the method "GET" and the target
    // "/a". A head with no line break is read whole as the request line.
    std::size_t const sp1 = request_line.find(' ');
    std::size_t const sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    method = request_line.substr(0, sp1);
    target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);

    std::size_t length = 0;
    // The whole head is lowercased, so header names match in any case. The search starts at "\r\n"
    // so that it only matches at the start of a header line. The 17 skips "\r\ncontent-length:",
    // and strtoul skips the spaces after it. Without the header, the length stays 0.
    std::string const headers = lower(head);
    if (auto at = headers.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoul(headers.c_str() + at + 17, nullptr, 10);
    if (length > 64 * 1024 * 1024)
        return false;
    // Bytes already read past the blank line start the body. Anything beyond the declared length
    // is cut off by the resize below.
    body = data.substr(header_end + 4);
    while (body.size() < length) {
        ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        body.append(buffer, static_cast<std::size_t>(got));
    }
    body.resize(length);
    return true;
}

// Unlike the shell, the test client supplies the label and appPage itself. The connection thread
// then waits on the future until the bridge answers, perhaps from a worker thread.
void bridge_message(Server& server, platform::Socket& connection, std::string const& body)
{
    auto request = json::parse(body);
    json::Value const* label = request ? request->find("label") : nullptr;
    json::Value const* app_page = request ? request->find("appPage") : nullptr;
    json::Value const* message = request ? request->find("message") : nullptr;
    if (!label || !label->is_string() || !app_page || !app_page->is_bool() || !message || !message->is_string()) {
        respond(connection, 400, "Bad Request", "text/plain", "want {label, appPage, message}");
        return;
    }
    BridgeCaller caller;
    caller.label = label->as_string();
    caller.app_page = app_page->as_bool();
    // The promise is held by a shared pointer because std::function needs a copyable callable and
    // a promise can only be moved.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    handle_bridge_message(caller, message->as_string(), server.commands, server.host,
        [promise](Result<json::Value> result) { promise->set_value(bridge_reply_text(result)); });
    respond(connection, 200, "OK", "application/json", future.get());
}

void serve(Server& server, platform::Socket connection)
{
    std::string method, target, body;
    if (read_request(connection.fd(), method, target, body)) {
        // "/a.html?x#y" becomes "/a.html". Without '?' or '#', the whole target is kept.
        std::string path = target.substr(0, target.find_first_of("?#"));
        if (method == "POST" && path == "/__bridge/message") {
            bridge_message(server, connection, body);
        } else if (method == "POST" && path == "/__bridge/log") {
            respond(connection, 200, "OK", "application/json", server.host.log_text());
        } else if (method == "GET" || method == "HEAD") {
            // answer_page falls back to "/index.html", so a 404 only comes from a table without
            // it.
            if (auto answer = answer_page(*server.table, path))
                respond(connection, 200, "OK", answer->content_type, answer->body, answer->content_security_policy, method == "HEAD");
            else
                respond(connection, 404, "Not Found", "text/plain", "no page");
        } else {
            // Any other method or path, such as a POST elsewhere, gets a 405 with an empty body.
            respond(connection, 405, "Method Not Allowed", "text/plain", "");
        }
    }
}

}

int main(int argc, char** argv)
{
    int port = 0;
    std::string table_name = "app";
    // Options are read in pairs, so a trailing option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const flag = argv[i];
        if (flag == "--port") {
            port = std::atoi(argv[i + 1]);
        } else if (flag == "--table") {
            table_name = argv[i + 1];
        } else {
            std::fprintf(stderr, "dorv_page_server: unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (table_name != "app" && table_name != "fixtures") {
        std::fprintf(stderr, "dorv_page_server: --table is app or fixtures\n");
        return 2;
    }

    // The server is never freed, because the detached connection threads use it for as long as the
    // process runs.
    auto* server = new Server;
    server->table = table_name == "app" ? &ui_assets() : &page_fixtures();

    auto listener = platform::listen_loopback(static_cast<std::uint16_t>(port), 64);
    if (!listener) {
        std::fprintf(stderr, "dorv_page_server: cannot listen: %s\n", listener.error().c_str());
        return 1;
    }
    // The port is printed from the listener, not from --port, so the line gives the port actually
    // bound.
    std::printf("port %u\n", static_cast<unsigned>(listener->port()));
    // The flush makes the line reach a reader on a pipe at once, where stdout would otherwise be
    // fully buffered.
    std::fflush(stdout);

    for (;;) {
        auto connection = listener->accept();
        // A failed accept is skipped, and the loop waits for the next connection.
        if (!connection)
            continue;
        // Each connection gets its own detached thread. The socket is moved into the lambda, which
        // is mutable so that it can move the socket out again into serve.
        std::thread([server, connection = std::move(*connection)]() mutable { serve(*server, std::move(connection)); }).detach();
    }
}
