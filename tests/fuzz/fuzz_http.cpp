// Feeds arbitrary bytes as an HTTP server's answer to the engine's requests:
// status line, headers and body (chunked, compressed, cut short, redirected)
// as the request context receives them, parses its headers and hands the
// result to game code through the asynchronous stage. A server on a loopback
// socket of this process answers every connection with the input and closes
// it. Every request of the process, a redirect to anywhere included, goes
// through that server as its proxy, so nothing leaves the machine. The first
// byte picks the request (0 http_get, 1 http_post_string, 2 http_request into
// a buffer, 3 a HEAD http_request); the rest is the answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_Stages.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Variable/Variable_Value.h"
#include "tests/fuzz/EndInput.h"

namespace {

std::mutex g_lock;
std::string g_answer;
int g_listener = -1;

// Reads the request up to the end of its headers (and a posted body that
// came with them), so that closing does not reset the connection before
// the client has sent everything.
void Serve(int connection) {
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < (1u << 16)) {
        pollfd p{connection, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<size_t>(n));
    }
    std::string answer;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        answer = g_answer;
    }
    for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(connection, SHUT_WR);
    // What the client still sends is read and dropped until it closes.
    for (;;) {
        pollfd p{connection, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0 || recv(connection, chunk, sizeof chunk, 0) <= 0) break;
    }
    close(connection);
}

void Server() {
    for (;;) {
        const int connection = accept(g_listener, nullptr, nullptr);
        if (connection < 0) continue;
        Serve(connection);
    }
}

bool StartServer() {
    g_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g_listener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(g_listener, 16) != 0 ||
        getsockname(g_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(name, proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    std::thread(Server).detach();
    return true;
}

// The result as game code meets it: every entry of the map and of its header map read.
void CheckResult(int32_t map) {
    size_t answerSize;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        answerSize = g_answer.size();
    }
    const CDS_Map* result = DSMap_Get(map);
    if (!result) std::abort();
    auto isKey = [](const ScriptValue& key, const char* name) {
        return ScriptValue_Kind(key) == VALUE_STRING && key.str && std::strcmp(key.str, name) == 0;
    };
    for (auto* e = static_cast<const DSMapNode*>(result->FindFirst()); e; e = e->next) {
        if (isKey(e->key, "result") && ScriptValue_Kind(e->value) == VALUE_STRING && e->value.str &&
            std::strlen(e->value.str) > answerSize)
            std::abort();  // more text than the server sent
        if (isKey(e->key, "response_headers")) {
            if (const CDS_Map* headers = DSMap_Get(static_cast<int32_t>(e->value.real))) {
                volatile size_t sink = 0;
                for (auto* h = static_cast<const DSMapNode*>(headers->FindFirst()); h; h = h->next)
                    if (ScriptValue_Kind(h->value) == VALUE_STRING && h->value.str) sink = sink + std::strlen(h->value.str);
            }
        }
    }
}

int ReadText(HTTP_REQ_CONTEXT* context, void* user, int32_t* map) {
    const int number = Http_ResultToMap(context, user, map);
    CheckResult(*map);
    return number;
}

int ReadIntoBuffer(HTTP_REQ_CONTEXT* context, void* user, int32_t* map) {
    const int number = Http_BufferResultToMap(context, user, map);
    CheckResult(*map);
    return number;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!StartServer()) std::abort();
    // An answer cut short is closed at once; the limits only guard against a hang.
    HttpLimits limits;
    limits.connectTimeoutMs = 5000;
    limits.idleTimeoutMs = 5000;
    limits.bodyLimit = 1 << 20;
    Http_SetLimits(limits);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_answer.assign(reinterpret_cast<const char*>(bytes + 1), size - 1);
    }
    const char* url = "http://fuzz.invalid/path?q=1";
    const int32_t id = g_HttpId;
    int buffer = -1;
    switch (bytes[0] % 4) {
        case 0: Http_Get(url, 0, ReadText, nullptr, nullptr); break;
        case 1: Http_Post(url, "a=1&b=two", ReadText, nullptr, nullptr); break;
        case 2:
            buffer = Buffer_Create(16, eBuffer_Grow, 1);
            Http_Request(url, "GET", "Accept: text/plain\r\n", nullptr, 0, ReadIntoBuffer, nullptr,
                         reinterpret_cast<void*>(static_cast<intptr_t>(buffer)));
            break;
        default: Http_Request(url, "HEAD", nullptr, nullptr, 0, ReadText, nullptr, nullptr); break;
    }
    // Frames of the asynchronous stage until the request has been handed on.
    while (Http_FindContext(id)) {
        HandleAsync();
        usleep(20);
    }
    if (buffer >= 0) Buffer_Delete(buffer);
    fuzz::EndInput();
    return 0;
}
