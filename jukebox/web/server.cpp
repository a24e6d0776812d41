/*
 * Runs the owner's page on libmicrohttpd. Start checks the address, page files, password file and
 * certificate before it opens the port. For each request Access gathers headers and body into an
 * Exchange, passes the finished Request to WebApp::Handle and queues the Response, or hands a live
 * stream to ReadStream, which pulls events until there are none. State is shared by the connection
 * threads and must outlive the daemon, so the destructor stops the daemon before State goes.
 */
#include "server.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>

#include "handlers.h"
#include "listen.h"
#include "tls.h"

// The daemon holds a raw pointer to this, and options point into its address and certificate, so
// it stays at one heap address from Start to the destructor.
struct WebServer::State {
    WebBridge* bridge = nullptr;
    std::unique_ptr<WebApp> app;
    MHD_Daemon* daemon = nullptr;
    ListenAddress address;
    // Set when the address is not loopback. Its presence turns on TLS, marks requests as https and
    // chooses the scheme in Url.
    std::optional<Certificate> certificate;
};

namespace {

// What one request collects while its body arrives.
struct Exchange {
    Request request;
    bool too_large = false;
};

// A live stream: the events not yet sent.
struct Stream {
    WebApp* app;
    Request request;
    uint64_t seen = 0;
    std::string pending;
    size_t sent = 0;
};

// A flood must not flood the journal: a few lines a minute, then a word that more came.
void LogMessage(void*, const char* format, va_list arguments)
{
    // Connection threads may log at the same time, so the counters are shared under the lock.
    static std::mutex lock;
    static std::chrono::steady_clock::time_point minute;
    static int lines = 0;
    {
        std::lock_guard guard(lock);
        const auto now = std::chrono::steady_clock::now();
        if (now - minute > std::chrono::minutes(1)) {
            minute = now;
            lines = 0;
        }
        // Messages 1 to 5 are printed, the sixth is replaced by the notice, and later ones are
        // dropped until over a minute has passed since the window began.
        if (++lines > 5) {
            if (lines == 6)
                std::fprintf(stderr, "owner's page: more messages this minute left out\n");
            return;
        }
    }
    // Longer messages are cut to fit; the newline is added only where the message lacks one.
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::fprintf(stderr, "owner's page: %s%s", line,
        line[0] && line[std::strlen(line) - 1] == '\n' ? "" : "\n");
}

MHD_Result AddValue(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* fields = static_cast<Fields*>(cls);
    std::string name = key ? key : "";
    // Header names ignore case, so they are lowered here for lookups such as "content-length".
    // emplace keeps the first value when a name comes twice.
    for (char& c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    fields->emplace(name, value ? value : "");
    return MHD_YES;
}

MHD_Result AddArgument(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    // Argument names keep their case; here too the first of a repeated name stays, and an argument
    // without a value becomes empty.
    static_cast<Fields*>(cls)->emplace(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Leaves out the port, so connections from one address share one client name. "?" stands for a
// peer whose address is not known.
std::string ClientOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    if (info->client_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text,
            sizeof text);
    else if (info->client_addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->client_addr)->sin6_addr,
            text, sizeof text);
    return text;
}

ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max)
{
    auto* stream = static_cast<Stream*>(cls);
    // A new event is fetched only once the last is wholly sent. With a `max` of 4096, an event of
    // 5000 bytes goes out as 4096 and then 904.
    if (stream->sent == stream->pending.size()) {
        std::optional<std::string> next = stream->app->NextEvent(stream->request, stream->seen);
        if (!next)
            return MHD_CONTENT_READER_END_OF_STREAM;
        stream->pending = std::move(*next);
        stream->sent = 0;
    }
    const size_t count = std::min(max, stream->pending.size() - stream->sent);
    std::memcpy(buffer, stream->pending.data() + stream->sent, count);
    stream->sent += count;
    return static_cast<ssize_t>(count);
}

void FreeStream(void* cls)
{
    delete static_cast<Stream*>(cls);
}

MHD_Result Queue(MHD_Connection* connection, const Response& response, MHD_Response* body)
{
    for (const auto& [name, value] : response.headers)
        MHD_add_response_header(body, name.c_str(), value.c_str());
    MHD_add_response_header(body, MHD_HTTP_HEADER_CONTENT_TYPE, response.content_type.c_str());
    const MHD_Result queued
        = MHD_queue_response(connection, static_cast<unsigned>(response.status), body);
    // Drops only this reference: a queued response lives on until MHD has sent it. If queueing
    // failed, this frees it, and a stream's FreeStream runs.
    MHD_destroy_response(body);
    return queued;
}

MHD_Result Answer(MHD_Connection* connection, const Response& response)
{
    // MHD sends after this function has returned, when the Response may be gone, so the bytes must
    // be copied.
    MHD_Response* body = MHD_create_response_from_buffer(
        response.body.size(), const_cast<char*>(response.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!body)
        return MHD_NO;
    return Queue(connection, response, body);
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
    const char*, const char* upload, size_t* upload_size, void** context)
{
    // MHD calls this several times for one request: first with an empty context once the headers
    // are in, then with each piece of the body, and last with a size of zero.
    auto* state = static_cast<WebServer::State*>(cls);
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) {
        // The headers are in: the request is taken down before any of its body.
        exchange = new Exchange;
        *context = exchange;
        Request& request = exchange->request;
        request.method = method ? method : "";
        request.path = url ? url : "";
        request.client = ClientOf(connection);
        request.https = state->certificate.has_value();
        MHD_get_connection_values(connection, MHD_HEADER_KIND, AddValue, &request.headers);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, AddArgument, &request.query);
        auto length = request.headers.find("content-length");
        // Refuses before the body is read: 16384 passes, while 16385 or a value that is no number
        // gets 413. A chunked body declares no length and is measured as it arrives.
        if (length != request.headers.end() && !ParseInteger(length->second, 0, MaxBodyBytes)) {
            exchange->too_large = true;
            return Answer(connection, ErrorResponse(413, "the request is too large"));
        }
        return MHD_YES;
    }
    if (*upload_size != 0) {
        // No answer can be queued while the body is still arriving, so the excess is dropped and
        // the flag brings the 413 on the last call. Setting the size to zero tells MHD that the
        // piece was consumed.
        if (exchange->request.body.size() + *upload_size > MaxBodyBytes)
            exchange->too_large = true;
        else
            exchange->request.body.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    if (exchange->too_large)
        return Answer(connection, ErrorResponse(413, "the request is too large"));

    Response response = state->app->Handle(exchange->request);
    if (!response.event_stream)
        return Answer(connection, response);
    // The stream takes its own copy of the request, because the Exchange has a separate lifetime
    // and is deleted by Completed.
    auto* stream = new Stream { state->app.get(), exchange->request, 0, {}, 0 };
    MHD_Response* body
        = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, ReadStream, stream, FreeStream);
    // Without a response nobody would call FreeStream, so the stream is deleted by hand.
    if (!body) {
        delete stream;
        return MHD_NO;
    }
    return Queue(connection, response, body);
}

void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode)
{
    // The context is still null if Access never ran for the request; deleting null does nothing.
    delete static_cast<Exchange*>(*context);
    *context = nullptr;
}

} // namespace

std::unique_ptr<WebServer> WebServer::Start(
    const WebConfig& config, WebBridge& bridge, std::string& why)
{
    auto state = std::make_unique<State>();
    state->bridge = &bridge;
    const std::string listen = config.listen.empty() ? DefaultListen : config.listen;
    auto address = ParseListenAddress(listen);
    if (!address) {
        why = "web_listen \"" + listen + "\" is not ADDRESS:PORT";
        return nullptr;
    }
    state->address = *address;
    auto files = LoadWebFiles(config.page_folder, why);
    if (!files)
        return nullptr;
    // Only tests that the file can be read and has at most 1024 bytes; its content is not looked
    // at here.
    if (!ReadSmallFile(config.state_folder + "/" + PasswordFileName, 1024)) {
        why = "no password is set (OrvexJukebox --set-web-password)";
        return nullptr;
    }
    if (!address->loopback) {
        state->certificate
            = LoadCertificate(config.certificate_file, config.key_file, config.state_folder, why);
        if (!state->certificate)
            return nullptr;
    }
    // The app gets an empty fingerprint when the page is served over plain HTTP.
    state->app = std::make_unique<WebApp>(bridge, config.state_folder, std::move(*files),
        state->certificate ? state->certificate->fingerprint : "");

    // With a thread for each connection, a stream that waits for its next event does not hold up
    // the others.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL
        | MHD_USE_ERROR_LOG;
    if (address->socket.ss_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    std::vector<MHD_OptionItem> options = {
        { MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(LogMessage), nullptr },
        { MHD_OPTION_SOCK_ADDR, 0, &state->address.socket },
        { MHD_OPTION_CONNECTION_LIMIT, MaxConnections, nullptr },
        { MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConnectionsPerAddress, nullptr },
        { MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds, nullptr },
        { MHD_OPTION_CONNECTION_MEMORY_LIMIT, 64 * 1024, nullptr },
        { MHD_OPTION_THREAD_STACK_SIZE, 512 * 1024, nullptr },
        { MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr },
        { MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(Completed), nullptr },
    };
    if (state->certificate) {
        flags |= MHD_USE_TLS;
        options.push_back({ MHD_OPTION_HTTPS_MEM_KEY, 0, state->certificate->key_pem.data() });
        options.push_back(
            { MHD_OPTION_HTTPS_MEM_CERT, 0, state->certificate->certificate_pem.data() });
    }
    // MHD reads the array up to this entry, so it must stay last, after the TLS options.
    options.push_back({ MHD_OPTION_END, 0, nullptr });
    // The daemon can call Access before this returns, so app and certificate are already in place.
    // Moving `state` below does not move the State it points to.
    state->daemon = MHD_start_daemon(flags, address->port, nullptr, nullptr, Access, state.get(),
        MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!state->daemon) {
        why = "cannot listen on " + listen + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<WebServer>(new WebServer(std::move(state)));
}

WebServer::WebServer(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

WebServer::~WebServer()
{
    // The order matters: closing the bridge ends the waits in the connection threads, and
    // MHD_stop_daemon then waits for those threads. The other way round it could wait on a stream
    // that never ends.
    state_->bridge->Close();
    MHD_stop_daemon(state_->daemon);
}

std::string WebServer::Url() const
{
    const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    // Prefers the port MHD reports as bound and falls back on the configured one.
    const unsigned port = info ? info->port : state_->address.port;
    // The host was stored without brackets, and a URL needs them around IPv6: "::1" becomes
    // "[::1]". "localhost" is shown as written.
    const std::string host = state_->address.socket.ss_family == AF_INET6
        ? "[" + state_->address.host + "]"
        : state_->address.host;
    return std::string(state_->certificate ? "https://" : "http://") + host + ":"
        + std::to_string(port) + "/";
}

std::string WebServer::Fingerprint() const
{
    return state_->certificate ? state_->certificate->fingerprint : std::string();
}
