// The HTTP built-ins against the tests' own server on loopback: result maps,
// posts and full requests as they arrive, downloads into files and buffers,
// failures that still answer, the eight-worker limit, and the game's own
// Other 62 events through a running game.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Stages.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"
#include "tests/CaptureConsole.h"
#include "tests/FileBuiltinFixture.h"
#include "tests/LoopbackHttp.h"
#include "tests/OneRoomGame.h"

namespace {

using Entries = std::map<std::string, std::string>;

// Turns a map's key or value into text so that tests can compare plain strings. A string with a
// null pointer becomes "". Other kinds go through ScriptValue_AsReal and "%.17g", which prints
// whole numbers without a decimal point: 200 becomes "200" and -1 becomes "-1".
std::string Shown(const ScriptValue& v) {
    if (ScriptValue_Kind(v) == VALUE_STRING) return v.str ? v.str : "";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", ScriptValue_AsReal(v));
    return text;
}
// Walks the node list from FindFirst along next and copies each pair as text. An id that names no
// map gives the same empty result as an empty map, so a test that must tell them apart asks
// DSMap_Get itself.
Entries Dump(int32_t map) {
    Entries out;
    if (CDS_Map* m = DSMap_Get(map))
        for (const DSMapNode* e = static_cast<const DSMapNode*>(m->FindFirst()); e; e = e->next)
            out[Shown(e->key)] = Shown(e->value);
    return out;
}
std::set<std::string> Keys(int32_t map) {
    std::set<std::string> keys;
    if (CDS_Map* m = DSMap_Get(map))
        for (const DSMapNode* e = static_cast<const DSMapNode*>(m->FindFirst()); e; e = e->next)
            keys.insert(Shown(e->key));
    return keys;
}

// What a completion gave: its map, the header map it names, and the context's
// buffer size.
struct Result {
    Entries map;
    std::set<std::string> keys;
    Entries headers;
    // The context's data_size as it stood before the completion ran.
    int32_t dataSize = 0;
    // Kept as a number so that a test can look the id up again after the request has ended.
    int32_t headersMap = -1;
};
// Results are stored by request id, so a second completion of the same request would overwrite the
// first. g_order gets an entry for every captured completion and would show the repeat. SetUp
// empties both.
std::map<int, Result> g_results;
std::vector<int> g_order;

// Wraps a real completion. The wrapped function is a template argument, not stored state, so each
// instance is a plain function that fits the context's completion pointer. The copies are made
// here because the result map and the header map are gone once the request has been dealt with.
template <HttpCompletionCallback Completion>
int Capture(HTTP_REQ_CONTEXT* c, void* user, int32_t* map) {
    // Read first: a text result takes the buffer over.
    const int32_t dataSize = c->data_size;
    // The real completion has to run first: it sets *map, which is dumped just below. Its number
    // is handed back unchanged, so the caller carries on as it would without the wrapper.
    const int number = Completion(c, user, map);
    Result& r = g_results[c->id];
    r.map = Dump(*map);
    r.keys = Keys(*map);
    r.headers = Dump(c->headers_map);
    r.headersMap = c->headers_map;
    r.dataSize = dataSize;
    g_order.push_back(c->id);
    return number;
}

// The server's /big body: letters a to z over and over.
std::string Letters(size_t from, size_t to) {
    std::string text;
    // The letter depends on the position in the whole body, not on the start of the piece:
    // position 25 is 'z' and 26 is 'a' again, so Letters(26, 28) is "ab".
    for (size_t i = from; i < to; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

// A request made with curl itself, to steer the server.
std::string Fetch(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The plus sign turns the lambda into a plain function pointer, which curl_easy_setopt needs
    // because it takes variable arguments. Returning s * n tells curl that the whole piece was
    // taken; a smaller number would abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Blocks the calling thread until the answer is complete. The return code is not looked at, so
    // a failed call shows up as an empty or partial body.
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

// curl reads these variables by itself. With a proxy set, requests to loopback could be sent to
// the proxy and not to the test server.
void ClearProxies() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(name);
}

// One server process serves the whole suite, while results, trace console and limits are set up
// and put back around each test. A test usually calls Start, then Finish, and then reads g_results
// under the id it got.
class HttpBuiltins : public FileBuiltinTest {
protected:
    static void SetUpTestSuite() {
        ClearProxies();
        server_ = new LoopbackHttp();
        ASSERT_TRUE(server_->StartOwn()) << "tests/http_server.py on 127.0.0.1";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        FileBuiltinTest::SetUp();
        MakeFolders();
        g_results.clear();
        g_order.clear();
        trace_ = g_TraceConsole;
        // Points the global at a member of this fixture, so TearDown has to put the old console
        // back before the fixture is destroyed.
        g_TraceConsole = &traceLines_;
        limits_ = Http_GetLimits();
    }
    void TearDown() override {
        // The order matters: workers are joined before the contexts they work on are freed. Only
        // then are the limits and the console put back, so lines written during the shutdown still
        // land in traceLines_.
        Http_JoinAll();
        Http_FreeContexts();
        Http_SetLimits(limits_);
        // Zero takes back a start failure that a test asked for but did not use up, so that it
        // can't hit the next test.
        Http_FailThreadStarts(0);
        g_TraceConsole = trace_;
        FileBuiltinTest::TearDown();
    }
    // Starts a request through a built-in and watches its completion; the id.
    int Start(const char* name, const std::vector<Arg>& args) {
        // A refused request gives -1. No context is then expected under that id, the swap below is
        // skipped and the caller gets the -1 back.
        const double id = Number(name, args);
        if (HTTP_REQ_CONTEXT* c = Http_FindContext(static_cast<int>(id))) {
            // The three checks can't act on one another, because a completion that has been
            // replaced is no longer equal to any of the plain functions. The swap has to come
            // before requests are run, or the result would go by unrecorded.
            if (c->completion == Http_ResultToMap) c->completion = Capture<Http_ResultToMap>;
            if (c->completion == Http_FileResultToMap) c->completion = Capture<Http_FileResultToMap>;
            if (c->completion == Http_BufferResultToMap) c->completion = Capture<Http_BufferResultToMap>;
        }
        return static_cast<int>(id);
    }
    // An ASSERT inside a helper leaves the helper but not the test. After a timeout the test goes
    // on, finds an empty Result, and map.at() on it throws.
    void Finish() { ASSERT_TRUE(LoopbackHttp::RunRequests()) << "requests still open"; }
    // Takes a complete URL, for servers other than the shared one. The count is checked before
    // g_results[id] is read, since operator[] would quietly add an empty Result.
    Result Get_(const std::string& url) {
        const int id = Start("http_get", {url.c_str()});
        Finish();
        EXPECT_EQ(g_results.count(id), 1u) << url;
        return g_results[id];
    }
    Result Get(const std::string& path) { return Get_(Url(path)); }
    static std::string Url(const std::string& path) { return server_->Url(path); }
    // A gated drip (/drip?gate=NAME) sends its next byte only once the game has
    // reported every byte sent so far, so each count is seen on a frame of its
    // own whatever the machine's load.
    static void ReleaseNextByte(const std::string& gate, const std::vector<Entries>& events, int& released) {
        // The largest count reported so far, taken from progress events (status "1") only. Events
        // with another status or without sizeDownloaded are passed over.
        double seen = 0;
        for (const Entries& e : events)
            if (e.count("status") && e.at("status") == "1" && e.count("sizeDownloaded"))
                seen = std::max(seen, std::atof(e.at("sizeDownloaded").c_str()));
        // Callers start with released at 1, so the first byte needs no release from here. For gate
        // "game": once 1 byte has been reported "game1" is released, after 2 "game2", after 3
        // "game3". Released is then 4, the whole body, and nothing more is sent.
        if (released >= 4 || seen < released) return;
        Fetch(Url("release?n=" + gate + std::to_string(released)));
        ++released;
    }
    int HttpErrorLines() const {
        int n = 0;
        // Counts occurrences of the mark, not line ends, so text from other sources in the trace
        // doesn't disturb the number. Each search starts one character after the last hit.
        for (size_t at = traceLines_.text.find("HttpError:"); at != std::string::npos;
             at = traceLines_.text.find("HttpError:", at + 1))
            ++n;
        return n;
    }

    // Static because the suite's set-up and tear-down run without a fixture object.
    static LoopbackHttp* server_;
    CaptureConsole traceLines_;
    tagIConsole* trace_ = nullptr;
    // The limits found at the start of the test. They double as the defaults that the connect test
    // checks.
    HttpLimits limits_;
};
LoopbackHttp* HttpBuiltins::server_ = nullptr;

TEST_F(HttpBuiltins, AGetAnswersWithItsMapAndTheHeaderMapGoesWithIt) {
    const Result r = Get("hi");
    EXPECT_EQ(r.keys, (std::set<std::string>{"id", "url", "result", "http_status", "response_headers", "status"}));
    EXPECT_EQ(r.map.at("url"), Url("hi"));
    EXPECT_EQ(r.map.at("result"), "hi");
    EXPECT_EQ(r.map.at("http_status"), "200");
    EXPECT_EQ(r.map.at("status"), "0");
    // The result map carries the header map's id as a number, which is how a game reaches the
    // headers.
    EXPECT_EQ(r.map.at("response_headers"), std::to_string(r.headersMap));
    EXPECT_EQ(r.headers.at("Content-Length"), "2");
    // The id is set for the length of an event; once the requests are finished it is back at -1.
    EXPECT_EQ(async_load, -1);
    EXPECT_EQ(DSMap_Get(r.headersMap), nullptr) << "the header map lives as long as its request";
    EXPECT_NE(Get("echo").map.at("result").find("User-Agent=Vornel HTTP\n"), std::string::npos);
    // Two successful requests must leave the trace console empty.
    EXPECT_EQ(traceLines_.text, "");
}

TEST_F(HttpBuiltins, IdsFollowEachOtherAndOnlyLowerCaseHttpSchemesStart) {
    const int first = Start("http_get", {Url("hi").c_str()});
    // The second request starts while the first may still be running, so ids are given out at the
    // start and not on completion.
    EXPECT_EQ(Start("http_get", {Url("hi").c_str()}), first + 1);
    for (const char* url : {"HTTP://x", "ftp://127.0.0.1/", "file:///etc/passwd", "127.0.0.1/hi", ""})
        EXPECT_EQ(Number("http_get", {url}), -1) << url;
    // A number in place of the URL is refused like a bad scheme. The next three lines show that
    // the other built-ins check the scheme too; "http//x" fails for want of its colon.
    EXPECT_EQ(Number("http_get", {3.0}), -1);
    EXPECT_EQ(Number("http_post_string", {"Http://x", "a"}), -1);
    EXPECT_EQ(Number("http_get_file", {"HTTPS://x", "f"}), -1);
    EXPECT_EQ(Number("http_request", {"http//x", "GET", -1.0, ""}), -1);
    Finish();
    // Just the two good requests have results. The refused ones returned -1 and completed nothing.
    EXPECT_EQ(g_results.size(), 2u);
}

TEST_F(HttpBuiltins, ResponsesByCase) {
    struct Case {
        const char* path;
        const char* result;
        const char* httpStatus;
        const char* status;
    } cases[] = {
        {"redirect", "hi", "200", "0"},  // followed to /hi
        {"empty", "", "200", "-1"},      // nothing received
        {"nul", "a", "200", "0"},        // text ends at the zero byte
        {"missing", "no", "404", "0"},   // the error page is a body
    };
    // Each case is a request of its own, run to its end. The 404 case has status "0" because an
    // HTTP error that arrives with a body is still a completed transfer; the empty body has "-1"
    // although its HTTP status is 200.
    for (const Case& c : cases) {
        const Result r = Get(c.path);
        EXPECT_EQ(r.map.at("result"), c.result) << c.path;
        EXPECT_EQ(r.map.at("http_status"), c.httpStatus) << c.path;
        EXPECT_EQ(r.map.at("status"), c.status) << c.path;
    }
    EXPECT_EQ(Get("dupes").headers.at("X-A"), "1");  // the first of equal names
    const Result big = Get("big");
    EXPECT_EQ(big.map.at("result").size(), 300000u);
    EXPECT_EQ(big.map.at("result"), Letters(0, 300000));
    // 300000 bytes of body plus one for the zero gives 300001. A buffer grown step by step would
    // end at some other size.
    EXPECT_EQ(big.dataSize, 300001) << "one growth, to the stated length and the closing zero";
}

TEST_F(HttpBuiltins, APostSendsTheFormAsItIs) {
    const Result r = [&] {
        const int id = Start("http_post_string", {Url("echo").c_str(), "a=1&b=%20x"});
        Finish();
        return g_results[id];
    }();
    EXPECT_EQ(r.map.at("result"),
              "POST\n/echo\nUser-Agent=Vornel HTTP\nContent-Type=application/x-www-form-urlencoded\nAccept=*/*\n"
              "X-B=-\nX-C=-\nlength=10\na=1&b=%20x");
    std::string form(300000, 'f');
    // Puts a digit at every seventh place: '0' at 0, '7' at 7, '4' at 14. The pattern repeats
    // every 70 bytes, so a piece that is lost or moved by any other distance changes the text.
    for (size_t i = 0; i < form.size(); i += 7) form[i] = static_cast<char>('0' + i % 10);
    const int id = Start("http_post_string", {Url("echo").c_str(), form.c_str()});
    Finish();
    const std::string& echoed = g_results[id].map.at("result");
    // Stops here if the echo is too short, because the subtraction below would wrap around and
    // make substr throw.
    ASSERT_GE(echoed.size(), form.size());
    EXPECT_NE(echoed.find("length=300000\n"), std::string::npos);
    // The server puts its description first and the body last, so the tail of the echo has to be
    // the form.
    EXPECT_EQ(echoed.substr(echoed.size() - form.size()), form);
}

TEST_F(HttpBuiltins, AFullRequestSendsItsMethodHeadersAndBody) {
    const int headers = DSMap_Create();
    DSMap_AddString(headers, "X-B", "2");
    DSMap_AddString(headers, "X-C", "1\r\nX-Injected: yes");  // cut at the line end
    const int id = Start("http_request", {Url("echo").c_str(), "PUT", static_cast<double>(headers), "abc"});
    Finish();
    // "-" is what the echo shows for a header that was not sent. Unlike http_post_string, a full
    // request adds no Content-Type of its own.
    EXPECT_EQ(g_results[id].map.at("result"),
              "PUT\n/echo\nUser-Agent=Vornel HTTP\nContent-Type=-\nAccept=*/*\nX-B=2\nX-C=1\nlength=3\nabc");
    // A header map id naming no map adds nothing.
    const int none = Start("http_request", {Url("echo").c_str(), "DELETE", 9999.0, ""});
    Finish();
    // The first 32 characters: 7 for the method line, 6 for the path line, 11 for "User-Agent="
    // and 8 for "Vornel H".
    EXPECT_EQ(g_results[none].map.at("result").substr(0, 32), "DELETE\n/echo\nUser-Agent=Vornel H");
    EXPECT_NE(g_results[none].map.at("result").find("X-B=-\nX-C=-\nlength=0\n"), std::string::npos);
    // The header map stays the caller's; the request does not destroy it.
    DSMap_Destroy(headers);
}

TEST_F(HttpBuiltins, ABufferBodyIsFilledByTheResponseOrSentWhenWritten) {
    // Nothing is written to this buffer, so its position is 0 and the request uses it as the place
    // for the response. It starts with one byte and has to grow to take 5000.
    const int b = Buffer_Create(1, eBuffer_Grow, 1);
    const int id = Start("http_request", {Url("big?n=5000").c_str(), "GET", -1.0, static_cast<double>(b)});
    Finish();
    const Result& r = g_results[id];
    // A download into a buffer adds contentLength and sizeDownloaded to the usual keys, and its
    // result is the number of bytes, not the text.
    EXPECT_EQ(r.keys, (std::set<std::string>{"id", "url", "result", "http_status", "response_headers",
                                             "contentLength", "sizeDownloaded", "status"}));
    EXPECT_EQ(r.map.at("result"), "5000");
    EXPECT_EQ(r.map.at("contentLength"), "5000");
    EXPECT_EQ(r.map.at("sizeDownloaded"), "5000");
    EXPECT_EQ(r.map.at("status"), "0");
    IBuffer* buffer = Buffer_Get(b);
    ASSERT_GE(buffer->GetSize(), 5000);
    // The position ends behind the last byte received.
    EXPECT_EQ(buffer->GetPosition(), 5000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->GetData()), 5000), Letters(0, 5000));

    const int w = Buffer_Create(16, eBuffer_Grow, 1);
    // Three bytes are written into a buffer of 16. The echo below reports length=3, so it is the
    // written part that is sent and not the whole buffer.
    Buffer_Get(w)->WriteRaw("xyz", 1, 3);
    const int sent = Start("http_request", {Url("echo").c_str(), "POST", -1.0, static_cast<double>(w)});
    Finish();
    EXPECT_NE(g_results[sent].map.at("result").find("length=3\nxyz"), std::string::npos);
    Buffer_Delete(b);
    Buffer_Delete(w);
}

TEST_F(HttpBuiltins, ABodyThatIsNeitherTextNorABufferStartsNothing) {
    const int before = g_HttpId;
    EXPECT_EQ(Number("http_request", {Url("echo").c_str(), "POST", -1.0, 4321.0}), -1);
    EXPECT_EQ(Number("http_request", {Url("echo").c_str(), "POST", -1.0, Arg(Undefined())}), -1);
    // A refusal leaves no context in the list, and the check below shows that it uses up no id
    // either.
    EXPECT_EQ(g_pHttpHead, nullptr);
    EXPECT_EQ(g_HttpId, before);
}

TEST_F(HttpBuiltins, AFileDownloadReplacesTheFileOnlyWhenItArrives) {
    const int id = Start("http_get_file", {Url("big?n=70000").c_str(), "sub/got.bin"});
    Finish();
    char path[1024];
    // The built-in was given a relative name. The result must be the full path in the save area,
    // which is worked out here in the same way for comparison.
    LoadSave_GetSavePath(path, sizeof path, "sub/got.bin");
    EXPECT_EQ(g_results[id].map.at("result"), path);
    EXPECT_EQ(g_results[id].map.at("status"), "0");
    const std::string body = ReadFile(path);
    EXPECT_EQ(body, Letters(0, 70000));

    // The second download has the same target as the first, so a version that opened or emptied
    // the file too early would lose the 70000 bytes.
    const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackHttp::FreePort()) + "/x";
    const int failed = Start("http_get_file", {closed.c_str(), "sub/got.bin"});
    Finish();
    EXPECT_EQ(g_results[failed].map.at("status"), "-1");
    EXPECT_EQ(ReadFile(path), body) << "a failed download keeps the file";
}

TEST_F(HttpBuiltins, FailuresAnswerWithStatusMinusOneAndOneLine) {
    // A closed port.
    const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackHttp::FreePort()) + "/x";
    Result r = [&] {
        const int id = Start("http_get", {closed.c_str()});
        Finish();
        return g_results[id];
    }();
    EXPECT_EQ(r.map.at("status"), "-1");
    EXPECT_EQ(r.map.at("http_status"), "0");
    EXPECT_EQ(r.map.at("result"), "");
    EXPECT_EQ(HttpErrorLines(), 1) << traceLines_.text;
    // rfind with position 0 can match only at the start, so this asks whether the trace begins
    // with that text.
    EXPECT_EQ(traceLines_.text.rfind("HttpError:InternetConnect: ", 0), 0u) << traceLines_.text;

    // A server that states more than it sends, more than a request may hold,
    // or stalls; a worker that cannot start.
    HttpLimits limits = Http_GetLimits();
    limits.idleTimeoutMs = 1000;
    // The second liar states 2000000 bytes, far above this limit, and the big body of 100001 is a
    // single byte over it.
    limits.bodyLimit = 100000;
    Http_SetLimits(limits);
    struct Case {
        const char* path;
        const char* httpStatus;
    } cases[] = {{"liar", "200"}, {"liar?length=2000000", "200"}, {"big?n=100001", "200"}, {"stall?for=20", "200"}};
    for (const Case& c : cases) {
        // The trace is emptied before each request, so that the count of one error line belongs to
        // this case alone.
        traceLines_.text.clear();
        const Result f = Get(c.path);
        EXPECT_EQ(f.map.at("status"), "-1") << c.path;
        EXPECT_EQ(f.map.at("result"), "") << c.path;
        // The failure comes after the headers, so the HTTP status is already known and is still
        // reported beside status "-1".
        EXPECT_EQ(f.map.at("http_status"), c.httpStatus) << c.path;
        EXPECT_EQ(HttpErrorLines(), 1) << c.path << traceLines_.text;
    }
    traceLines_.text.clear();
    Http_FailThreadStarts(1);
    // The built-in still gives a valid id when its worker can't start. The failure arrives later
    // as an ordinary completion, with HTTP status "0" because nothing was sent.
    const Result dropped = Get("hi");
    EXPECT_EQ(dropped.map.at("status"), "-1");
    EXPECT_EQ(dropped.map.at("http_status"), "0");
    EXPECT_NE(traceLines_.text.find("Create Http Thread: "), std::string::npos) << traceLines_.text;
}

// A loopback port whose listener never accepts and whose queue of waiting
// connections is full, so that a new connection is never made: the system
// drops its attempts and the client waits for its own limit.
class FullListener {
public:
    FullListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero, which lets the system choose a free one; getsockname below
        // reads it back into the same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // If any step fails, the constructor returns with full_ still false, so Port() gives -1
        // and the test can skip.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // Connections until one is not made within a while: the queue is then full.
        for (int i = 0; i < 8; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            // Stored before connect is tried, so that the destructor also closes the socket whose
            // connection was not made.
            fillers_.push_back(s);
            timeval wait{0, 300000};
            // On Linux the send timeout also limits a blocking connect, here to 0.3 seconds.
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                // These two codes mean that the wait ran out, the sign of a full queue. Any other
                // error, or eight connections that all succeed, leaves full_ false.
                full_ = errno == EINPROGRESS || errno == EAGAIN;
                break;
            }
        }
    }
    // The fillers have to stay open as long as the object lives, because it is their waiting
    // connections that hold the queue full.
    ~FullListener() {
        for (int s : fillers_) close(s);
        if (listener_ >= 0) close(listener_);
    }
    // The port, or -1 when the queue could not be filled.
    int Port() const { return full_ ? port_ : -1; }

private:
    int listener_ = -1, port_ = -1;
    bool full_ = false;
    std::vector<int> fillers_;
};

TEST_F(HttpBuiltins, ConnectingHasItsOwnLimitAndOnlyConnectingIsHeldToIt) {
    EXPECT_EQ(limits_.connectTimeoutMs, 60000) << "a minute to connect";
    EXPECT_EQ(limits_.idleTimeoutMs, 30000) << "half a minute without data";

    // A server that never lets the connection be made ends the request at the
    // connect limit, even when the idle limit is shorter.
    FullListener listener;
    if (listener.Port() < 0) GTEST_SKIP() << "the listener's queue did not fill";
    HttpLimits limits = Http_GetLimits();
    // The connect limit is far longer than the idle limit on purpose: if the idle limit also
    // governed connecting, the request would end after about 0.3 seconds and not 2.5.
    limits.connectTimeoutMs = 2500;
    limits.idleTimeoutMs = 300;
    Http_SetLimits(limits);
    const auto start = std::chrono::steady_clock::now();
    const int id = Start("http_get", {("http://127.0.0.1:" + std::to_string(listener.Port()) + "/x").c_str()});
    Finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Result& r = g_results[id];
    EXPECT_EQ(r.map.at("status"), "-1");
    EXPECT_EQ(r.map.at("http_status"), "0");
    EXPECT_EQ(r.map.at("result"), "");
    EXPECT_EQ(HttpErrorLines(), 1) << traceLines_.text;
    EXPECT_EQ(traceLines_.text.rfind("HttpError:InternetConnect: ", 0), 0u) << traceLines_.text;
    // Allows 0.2 seconds below the limit of 2.5 for timer differences. The upper bound of 20 is
    // wide so that a busy machine doesn't fail the test.
    EXPECT_GE(seconds, 2.3) << "ended before its connect limit";
    EXPECT_LT(seconds, 20.0);

    // A transfer that outlasts the connect limit once connected goes on.
    traceLines_.text.clear();
    // Now the other way round. Four bytes with gaps of 0.2 seconds take about 0.6 seconds or more,
    // twice the connect limit of 0.3, and must still arrive whole.
    limits.connectTimeoutMs = 300;
    limits.idleTimeoutMs = 30000;
    Http_SetLimits(limits);
    const Result slow = Get("drip?n=4&gap=0.2");
    EXPECT_EQ(slow.map.at("status"), "0");
    EXPECT_EQ(slow.map.at("result"), "xxxx");
    EXPECT_EQ(HttpErrorLines(), 0) << traceLines_.text;
}

TEST_F(HttpBuiltins, TlsChecksTheCertificateAndOnlyTheSchemeSelectsIt) {
    const std::string cert = tmp_ + "/cert.pem", key = tmp_ + "/key.pem";
    // Makes a self-signed certificate for the server's address, valid for a day. No authority
    // vouches for it, so a client that checks certificates has to refuse it.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                             "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl";
    LoopbackHttp tls;
    ASSERT_TRUE(tls.StartOwn("127.0.0.1", 0, cert, key));
    std::string url = tls.Url("hi");
    // Replaces the four letters "http" with "https"; address, port and path stay as they are.
    url.replace(0, 4, "https");
    const Result r = Get_(url);
    EXPECT_EQ(r.map.at("status"), "-1");
    // The handshake fails before any HTTP is exchanged, so there is no status to report.
    EXPECT_EQ(r.map.at("http_status"), "0");
    EXPECT_EQ(HttpErrorLines(), 1) << traceLines_.text;

    // Port 443 with the scheme http is plain HTTP (a loopback address of its
    // own, so that nothing else on the machine is in the way).
    LoopbackHttp plain;
    // Ports below 1024 often need special rights, so failing to get this one skips the rest. The
    // TLS checks above have already run by then.
    if (!plain.StartOwn("127.0.0.77", 443)) GTEST_SKIP() << "127.0.0.77:443 is not free";
    EXPECT_EQ(Get_(plain.Url("hi")).map.at("result"), "hi");
}

TEST_F(HttpBuiltins, NeverMoreThanEightRunAndTheWaitingStartOldestFirst) {
    // Ten held requests: the ninth a full request, the tenth a post.
    for (int i = 0; i < 8; ++i) Start("http_get", {Url("block?n=" + std::to_string(i)).c_str()});
    const int headers = DSMap_Create();
    DSMap_AddString(headers, "X-B", "2");
    const int full = Start("http_request", {Url("block?n=8").c_str(), "PUT", static_cast<double>(headers), "abc"});
    // Destroyed while its request is still waiting. The echo at the end shows X-B=2 all the same,
    // so the headers were taken over when the request was made.
    DSMap_Destroy(headers);
    const int post = Start("http_post_string", {Url("block?n=9").c_str(), "p=1"});
    EXPECT_EQ(Http_ThreadCount(), HTTP_MAX_THREADS);
    // A waiting request remembers its kind, since a full request and a post are started
    // differently later.
    EXPECT_EQ(Http_FindContext(full)->state, REQUEST_WAITING_GET);
    EXPECT_EQ(Http_FindContext(post)->state, REQUEST_WAITING_POST);
    // The last space-separated field of /stats lists the names that have reached the server, in
    // order of arrival and with commas between them.
    auto arrivals = [] {
        const std::string stats = Fetch(server_->Url("stats"));
        return stats.substr(stats.rfind(' ') + 1);
    };
    auto runUntil = [&](const std::string& wanted) {
        // Compares lengths only. A wrong order therefore ends the wait as well and is caught by
        // the check on the text afterwards. The 5000 turns of 2 ms give at least ten seconds.
        for (int spins = 0; spins < 5000 && arrivals().size() < wanted.size(); ++spins) {
            // Waiting requests are started from here, once a finished one has given its worker
            // back.
            HandleAsync();
            ASSERT_LE(Http_ThreadCount(), HTTP_MAX_THREADS);
            Thread_Sleep(2);
        }
    };
    // No HandleAsync is needed in this loop, because the first eight already have their workers.
    for (int spins = 0; spins < 5000 && arrivals().size() < 15; ++spins) Thread_Sleep(2);
    EXPECT_EQ(arrivals().size(), 15u);  // "0".."7" and seven commas
    // Frees a single worker, so just one waiting request can start, and it must be number 8, the
    // older of the two.
    Fetch(server_->Url("release?n=3"));
    runUntil("0,1,2,3,4,5,6,7,8");
    Fetch(server_->Url("release?n=5"));
    runUntil("0,1,2,3,4,5,6,7,8,9");
    const std::string order = arrivals();
    // Only the end of the list is checked, because the first eight run side by side and may arrive
    // in any order.
    EXPECT_EQ(order.substr(order.size() - 4), ",8,9") << order;
    // Releases all ten names, including 3 and 5 again, so that nothing is left held when Finish
    // runs.
    for (int i = 0; i < 10; ++i) Fetch(server_->Url("release?n=" + std::to_string(i)));
    Finish();
    const std::string stats = Fetch(server_->Url("stats"));
    EXPECT_EQ(stats.substr(0, 4), "0 8 ") << stats;
    EXPECT_EQ(g_results.size(), 10u);
    EXPECT_NE(g_results[full].map.at("result").find("PUT\n/block?n=8\n"), std::string::npos);
    EXPECT_NE(g_results[full].map.at("result").find("X-B=2\nX-C=-\nlength=3\nabc"), std::string::npos);
    EXPECT_NE(g_results[post].map.at("result").find("POST\n"), std::string::npos);
    EXPECT_NE(g_results[post].map.at("result").find("length=3\np=1"), std::string::npos);
}

TEST_F(HttpBuiltins, ARequestDeletedWhileItWaitsIsPassedOver) {
    std::vector<int> ids;
    // The names start with "q" because the server is shared by the suite and the plain numbers are
    // used by another test.
    for (int i = 0; i < 10; ++i) ids.push_back(Start("http_get", {Url("block?n=q" + std::to_string(i)).c_str()}));
    EXPECT_EQ(Http_ThreadCount(), HTTP_MAX_THREADS);
    // With eight workers busy, ids[8] and ids[9] are the two that wait. Removing the first must
    // not block the second.
    Http_RemoveContext(Http_FindContext(ids[8]));  // the oldest waiting
    auto arrived = [](const char* name) {
        const std::string stats = Fetch(server_->Url("stats"));
        // Commas are put around both the list and the name so that only whole names match: "q1"
        // would not be found in "q10".
        return ("," + stats.substr(stats.rfind(' ') + 1) + ",").find(std::string(",") + name + ",") != std::string::npos;
    };
    Fetch(server_->Url("release?n=q0"));
    for (int spins = 0; spins < 5000 && !arrived("q9"); ++spins) {
        HandleAsync();
        Thread_Sleep(2);
    }
    EXPECT_TRUE(arrived("q9")) << "the next waiting request takes the freed worker";
    EXPECT_FALSE(arrived("q8"));
    for (int i = 0; i < 10; ++i) Fetch(server_->Url("release?n=q" + std::to_string(i)));
    Finish();
    // Ten were started and one removed. The removed request gets no completion at all, not even a
    // failed one.
    EXPECT_EQ(g_results.size(), 9u);
    EXPECT_EQ(g_results.count(ids[8]), 0u);
}

TEST_F(HttpBuiltins, AHundredAtOnceEachCompleteOnce) {
    std::set<int> ids;
    for (int i = 0; i < 100; ++i) ids.insert(Start("http_get", {Url("hi").c_str()}));
    EXPECT_EQ(ids.size(), 100u);
    Finish();
    // The three checks work together: 100 different ids, 100 completions, and the same set of ids.
    // A request that completed twice or not at all would break one of them.
    EXPECT_EQ(g_order.size(), 100u);
    EXPECT_EQ(std::set<int>(g_order.begin(), g_order.end()), ids);
    for (const auto& entry : g_results) EXPECT_EQ(entry.second.map.at("result"), "hi");
    EXPECT_EQ(Http_ThreadCount(), 0);
}

// The whole way through a running game: requests made in the Create event
// reach the Other 62 event with their maps as async_load, progress frame by
// frame while a body dribbles in; the maps are gone after their events.
struct GameSeen {
    // The ids that the Create event got back; -1 means that the event has not run yet.
    int hi = -1, drip = -1;
    std::vector<Entries> events;
    // The map ids, in step with events, kept so that the test can check later that each map is
    // gone.
    std::vector<int32_t> maps;
};
// Held in globals because event functions have a fixed signature with no place for the test's own
// data.
GameSeen g_game;
std::string g_gameServer;

void GameCreate(CObjectInstance*, CObjectInstance*) {
    BuiltinResult r;
    // Called directly and not through Start, so the real completions stay in place and the results
    // travel the same way as in a game.
    CallBuiltinArgs(&r, "http_get", {(g_gameServer + "hi").c_str()});
    g_game.hi = static_cast<int>(r.v.real);
    BuiltinResult d;
    CallBuiltinArgs(&d, "http_get", {(g_gameServer + "drip?n=4&gate=game").c_str()});
    g_game.drip = static_cast<int>(d.v.real);
}
void GameAsync(CObjectInstance*, CObjectInstance*) {
    // The copy has to be taken inside the event, since the map does not outlive it.
    g_game.events.push_back(Dump(async_load));
    g_game.maps.push_back(async_load);
}
// The names must be the same as those in the object's event list, which is how an event finds its
// function.
const CompiledCodeEntry GameCode[] = {
    {"vns_Object_obj_Create_0", GameCreate, nullptr},
    {"vns_Object_obj_Other_62", GameAsync, nullptr},
};

TEST_F(HttpBuiltins, TheGameSeesEachResultAndItsProgressInOther62) {
    GameData::ObjectDef object;
    object.name = "obj";
    // Each entry gives event type, event number and function name: 0, 0 is Create and 7, 62 is
    // Other 62.
    object.events = {{0, 0, "vns_Object_obj_Create_0"}, {7, 62, "vns_Object_obj_Other_62"}};
    OneRoomGame game(GameName, GameCode, 2, {object});
    g_game = GameSeen();
    // Has to be set before the game is opened and stepped, because the Create event builds its
    // URLs from it.
    g_gameServer = Url("");
    ASSERT_TRUE(Runner_OpenGame(game.Code(), ""));
    int released = 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Before Create has run there are no requests and the list is empty, so the test on hi keeps
    // the loop from ending at once. The time limit of 60 seconds stops a game that hangs.
    while ((g_game.hi < 0 || g_pHttpHead) && std::chrono::steady_clock::now() < end) {
        Runner_StepFrames(1);
        ReleaseNextByte("game", g_game.events, released);
        Thread_Sleep(5);
    }
    EXPECT_EQ(async_load, -1);
    Runner_CloseGame();
    EXPECT_EQ(g_game.drip, g_game.hi + 1);
    int progress = 0, done = 0;
    for (size_t i = 0; i < g_game.events.size(); ++i) {
        const Entries& e = g_game.events[i];
        EXPECT_EQ(DSMap_Get(g_game.maps[i]), nullptr);
        if (e.at("status") == "1") {
            ++progress;
            EXPECT_EQ(e.at("id"), std::to_string(g_game.drip));
            EXPECT_EQ(e.at("url"), Url("drip?n=4&gate=game"));
            EXPECT_EQ(e.at("contentLength"), "4");
            // The five are id, url, status, contentLength and sizeDownloaded. A progress map
            // carries no result and no HTTP status.
            EXPECT_EQ(e.size(), 5u);
            continue;
        }
        ++done;
        EXPECT_EQ(e.at("status"), "0");
        EXPECT_EQ(e.at("result"), e.at("id") == std::to_string(g_game.hi) ? "hi" : "xxxx");
    }
    // One final event for each of the two requests.
    EXPECT_EQ(done, 2);
    EXPECT_GE(progress, 2) << "a body that takes several frames reports each of them";
}

// Progress maps an event changes: whatever the game did to one frame's map,
// the next frame's is as new (the five entries, the counts of now), and a map
// the game made under the same id in the event is the game's.
enum class ProgressChange { None, AddKey, ReplaceValue, DeleteKey, DestroyAndMakeOwn };
struct ProgressSeen {
    ProgressChange change = ProgressChange::None;
    int drip = -1;
    std::string gate;                 // the name the drip's bytes are released under
    std::vector<Entries> reports;     // as the event found them
    std::vector<int32_t> ownMaps;     // maps the game made in place of the stage's
    std::vector<bool> ownMapsAlive;   // each still there at the next event
};
ProgressSeen g_progress;

void ProgressCreate(CObjectInstance*, CObjectInstance*) {
    BuiltinResult d;
    CallBuiltinArgs(&d, "http_get", {(g_gameServer + "drip?n=4&gate=" + g_progress.gate).c_str()});
    g_progress.drip = static_cast<int>(d.v.real);
}
void ProgressAsync(CObjectInstance*, CObjectInstance*) {
    // A map made in one event is checked in the next. ownMapsAlive is one shorter than ownMaps
    // just then, so its size is the index of the unchecked map; once the answer is added the sizes
    // are equal. This comes before the status test so that the final event also checks the last
    // map.
    for (size_t i = 0; i < g_progress.ownMaps.size(); ++i)
        if (g_progress.ownMapsAlive.size() == i) {
            g_progress.ownMapsAlive.push_back(DSMap_Get(g_progress.ownMaps[i]) != nullptr);
            DSMap_DestroyIfExists(g_progress.ownMaps[i]);
        }
    // Taken before the change below, so a report shows what the stage delivered and not what this
    // event did to it.
    const Entries seen = Dump(async_load);
    if (seen.count("status") == 0 || seen.at("status") != "1") return;
    g_progress.reports.push_back(seen);
    CDS_Map* map = DSMap_Get(async_load);
    ScriptValue key{}, value{};
    switch (g_progress.change) {
        case ProgressChange::None: break;
        case ProgressChange::AddKey: DSMap_AddReal(async_load, "mine", 1.0); break;
        case ProgressChange::ReplaceValue:
            // Overwrites status 1 with 5. If the stage reused the map as it stands, the next event
            // would see "5", and the comparison of the reports would fail or lack that entry.
            ScriptValue_InitString(&key, "status");
            ScriptValue_InitReal(&value, 5.0);
            map->Replace(&key, &value);
            ScriptValue_Free(&key);
            break;
        case ProgressChange::DeleteKey:
            ScriptValue_InitString(&key, "url");
            map->Delete(&key);
            ScriptValue_Free(&key);
            break;
        case ProgressChange::DestroyAndMakeOwn: {
            // Destroying the map and creating another at once lets the new one take over the freed
            // id. A stage that cleaned up by id alone would then destroy the game's map.
            DSMap_DestroyIfExists(async_load);
            const int32_t own = DSMap_Create();
            DSMap_AddReal(own, "own", 1.0);
            g_progress.ownMaps.push_back(own);
            break;
        }
    }
}
const CompiledCodeEntry ProgressCode[] = {
    {"vns_Object_obj_Create_0", ProgressCreate, nullptr},
    {"vns_Object_obj_Other_62", ProgressAsync, nullptr},
};

TEST_F(HttpBuiltins, EachProgressMapIsAsNewWhateverTheEventDidToTheLastOne) {
    const ProgressChange changes[] = {ProgressChange::None, ProgressChange::AddKey, ProgressChange::ReplaceValue,
                                      ProgressChange::DeleteKey, ProgressChange::DestroyAndMakeOwn};
    for (const ProgressChange change : changes) {
        // Adds the number of the change to failure messages: 0 for None up to 4 for
        // DestroyAndMakeOwn.
        SCOPED_TRACE(static_cast<int>(change));
        GameData::ObjectDef object;
        object.name = "obj";
        object.events = {{0, 0, "vns_Object_obj_Create_0"}, {7, 62, "vns_Object_obj_Other_62"}};
        OneRoomGame game(GameName, ProgressCode, 2, {object});
        // The globals outlive a round, so they are reset before each game; a drip id left from the
        // last round would also spoil the loop condition below.
        g_progress = ProgressSeen();
        g_progress.change = change;
        // Each round has a gate of its own, such as "progress2-", whose bytes are released as
        // "progress2-1" and so on. With a shared name, the releases of an earlier round could open
        // the gate of a later one.
        g_progress.gate = "progress" + std::to_string(static_cast<int>(change)) + "-";
        g_gameServer = Url("");
        ASSERT_TRUE(Runner_OpenGame(game.Code(), ""));
        int released = 1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((g_progress.drip < 0 || g_pHttpHead) && std::chrono::steady_clock::now() < end) {
            Runner_StepFrames(1);
            ReleaseNextByte(g_progress.gate, g_progress.reports, released);
            Thread_Sleep(5);
        }
        Runner_CloseGame();
        ASSERT_GE(g_progress.reports.size(), 2u) << "a body that takes several frames reports each of them";
        std::set<std::string> sizes;
        double last = 0;
        for (const Entries& e : g_progress.reports) {
            // The expected map borrows sizeDownloaded from the report itself, because the count
            // differs from frame to frame. Its range and order are checked separately below. The
            // other four entries must match exactly, with none added or missing.
            EXPECT_EQ(e, (Entries{{"id", std::to_string(g_progress.drip)},
                                  {"status", "1"},
                                  {"url", Url("drip?n=4&gate=" + g_progress.gate)},
                                  {"contentLength", "4"},
                                  {"sizeDownloaded", e.at("sizeDownloaded")}}));
            const double size = std::atof(e.at("sizeDownloaded").c_str());
            EXPECT_GE(size, last);
            EXPECT_GE(size, 1.0);
            EXPECT_LE(size, 4.0);
            last = size;
            sizes.insert(e.at("sizeDownloaded"));
        }
        // A map that was kept and not refreshed would repeat the same count, so at least two
        // different ones are required.
        EXPECT_GE(sizes.size(), 2u) << "the counts are those of each frame";
        for (size_t i = 0; i < g_progress.ownMapsAlive.size(); ++i)
            EXPECT_TRUE(g_progress.ownMapsAlive[i]) << "the game's own map under the result's id";
        // Without this, an empty list would let the loop above pass without having checked
        // anything.
        if (change == ProgressChange::DestroyAndMakeOwn) { EXPECT_FALSE(g_progress.ownMapsAlive.empty()); }
    }
}

// Random header blocks: every entry a name before the first ": " and a value,
// neither holding a line end; equal names keep their first value.
TEST(HttpHeaderFuzz, RandomBlocksParseIntoCleanEntries) {
    // A fixed seed gives the same blocks on each run, so a failing round number can be reproduced.
    std::mt19937 random(55);
    // Colons and line ends appear more than once to make them likelier. The modulus below uses the
    // size less one, which leaves out the closing zero.
    const char alphabet[] = "ab:: \r\n\r\nX-\t\x01\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % (sizeof alphabet - 1)]);
        HTTP_REQ_CONTEXT_WIN32* c = new HTTP_REQ_CONTEXT_WIN32(nullptr, nullptr, 0, nullptr, nullptr, nullptr);
        c->ParseHeaders(text.c_str());
        std::map<std::string, std::string> first;
        std::string line;
        // The added line end closes the last line, which may have none. CR and LF each end a line
        // here, so a CRLF pair yields an extra empty line, which has no ": " and is ignored.
        for (char ch : text + "\n") {
            if (ch != '\r' && ch != '\n') {
                line.push_back(ch);
                continue;
            }
            const size_t colon = line.find(": ");
            // Splits at the first ": " only. "a: b: c" gives the name "a" and the value "b: c",
            // and "a:: b" gives the name "a:". emplace leaves an existing name alone, so the first
            // value stays.
            if (colon != std::string::npos) first.emplace(line.substr(0, colon), line.substr(colon + 2));
            line.clear();
        }
        EXPECT_EQ(Dump(c->headers_map), first) << round;
        Http_RemoveContext(c);
    }
}

// A finished body becomes its result text without a copy when the text fills
// its buffer; a text cut short by an early zero byte is copied, and the buffer
// stays with its context.
TEST(HttpResultText, ALongTextTakesOverTheBufferAShortOneIsCopied) {
    struct Case {
        std::string body;
        bool takesBuffer;
    };
    // The first body and its closing zero fill HTTP_DATA_SIZE exactly. The second is just as long
    // (2 + 1 + HTTP_DATA_SIZE - 4), but its text ends after "ab".
    const Case cases[] = {{std::string(HTTP_DATA_SIZE - 1, 'a'), true},
                          {"ab" + std::string(1, '\0') + std::string(HTTP_DATA_SIZE - 4, 'c'), false},
                          {"", false}};
    for (const Case& k : cases) {
        // Counted before the context is made. Everything allocated in the round must be freed by
        // its end, so a leaked buffer shows as a higher number.
        const int64_t blocks = MemoryManager::TotalBlocks();
        auto* c = new HTTP_REQ_CONTEXT_WIN32(nullptr, k.body.data(), static_cast<int32_t>(k.body.size()), nullptr,
                                             nullptr, nullptr);
        // Sets the context up as a finished download would leave it: a zero behind the body, a
        // byte count that includes that zero, and a text length that stops at the first zero byte.
        c->data[k.body.size()] = 0;
        c->downloaded.store(static_cast<int32_t>(k.body.size()) + 1);
        c->text_length = static_cast<int32_t>(strnlen(k.body.c_str(), k.body.size()));
        // Remembered now, because the context gives up its pointer when the text takes the buffer
        // over.
        uint8_t* buffer = c->data;
        char* text = Http_TakeText(c);
        // Building the string from c_str() cuts it at the first zero byte, so the second case
        // expects "ab".
        const std::string expected = k.body.c_str();
        if (expected.empty()) {
            EXPECT_EQ(text, nullptr);  // no body: no text
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), expected);
            EXPECT_EQ(reinterpret_cast<uint8_t*>(text) == buffer, k.takesBuffer);
            // Exactly one side may own the buffer. When the text has taken it, the context's
            // pointer must be null, or removing the context would free the same memory again.
            EXPECT_EQ(c->data == nullptr, k.takesBuffer);
        }
        MemMgr_Free(text);
        Http_RemoveContext(c);
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << expected.size();
    }
}

TEST(HttpHeaderFuzz, AMapNeverAddsLinesOfItsOwn) {
    std::mt19937 random(7);
    const char alphabet[] = "k:v \r\n";
    for (int round = 0; round < 500; ++round) {
        const int map = DSMap_Create();
        int entries = 0;
        for (int i = 0; i < 4; ++i) {
            std::string key, value;
            for (int j = 0; j < 6; ++j) key.push_back(alphabet[random() % 6]);
            for (int j = 0; j < 6; ++j) value.push_back(alphabet[random() % 6]);
            // Counts the lines to expect. A key already in the map is not added again, and a key
            // that begins with a line end has nothing left once it is cut there. "k\nvvvv" still
            // counts, as the name "k".
            entries += DSMap_AddString(map, key.c_str(), value.c_str()) && key.find_first_of("\r\n") != 0;
        }
        char* text = Http_HeadersFromMap(map);
        const std::string headers = text;
        // The caller owns the returned text, so it is copied into a string first and then freed.
        MemMgr_Free(text);
        int lines = 0;
        // Moves on by two characters, the length of a CRLF, so that each pair is counted once.
        for (size_t at = headers.find("\r\n"); at != std::string::npos; at = headers.find("\r\n", at + 2)) ++lines;
        // A line end that got through from a key or value would make more lines than entries.
        EXPECT_EQ(lines, entries) << headers;
        // The first CR or LF found must also be the start of the first CRLF. The loop below then
        // checks that no CR or LF stands alone.
        EXPECT_EQ(headers.find_first_of("\r\n"), headers.empty() ? std::string::npos : headers.find("\r\n"));
        for (size_t at = 0; at < headers.size(); ++at)
            if (headers[at] == '\r') { EXPECT_EQ(headers[at + 1], '\n'); }
            else if (headers[at] == '\n') { EXPECT_EQ(headers[at - 1], '\r'); }
        DSMap_Destroy(map);
    }
}

}  // namespace
