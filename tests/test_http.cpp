// GET requests on their worker threads against a Python server on loopback:
// the body with its closing zero byte, status and headers, failures that still
// finish, and the eight-worker limit with the rest waiting their turn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Run/Run_Stages.h"
#include "Files/Support/Support_DSMap.h"
#include "tests/CaptureConsole.h"
#include "tests/DSFixture.h"
#include "tests/LoopbackHttp.h"

namespace {

// What a completion saw of its context.
struct Seen {
    // Copies of the fields, because a finished context does not outlive its request. downloaded
    // counts the closing zero byte, contentLength is what the server stated, and dataSize is the
    // size of the buffer.
    int id = -1;
    int status = 0;
    int downloaded = 0;
    int contentLength = 0;
    int dataSize = 0;
    std::string body;
    std::string contentType;  // from the header map
};
// Global because the callbacks are plain functions; SetUp empties both for each test.
std::vector<Seen> g_seen;
int g_cleanups = 0;

int Record(HTTP_REQ_CONTEXT* c, void*, int32_t*) {
    Seen s;
    s.id = c->id;
    s.status = c->http_status;
    s.downloaded = c->downloaded;
    s.contentLength = c->content_length;
    s.dataSize = c->data_size;
    // A request that got no answer has 0 bytes and leaves the body empty. Assigning by count keeps
    // the closing zero byte in the string.
    if (c->downloaded > 0) s.body.assign(reinterpret_cast<const char*>(c->data), static_cast<size_t>(c->downloaded));
    if (CDS_Map* headers = DSMap_Get(c->headers_map)) {
        ScriptValue key;
        key.reserved = 0;
        ScriptValue_InitString(&key, "Content-type");
        if (DSMapEntry* e = headers->Find(&key)) s.contentType = e->value.str;
        ScriptValue_Free(&key);
    }
    g_seen.push_back(s);
    return 0;
}
void CountCleanup(HTTP_REQ_CONTEXT*) { ++g_cleanups; }

// One folder and one server serve the whole suite, while the console and the records are fresh for
// each test.
class Http : public DSFixture {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the real name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/vimble-http-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before the server starts.
        std::ofstream(dir_ + "/hello.txt") << "hello";
        std::ofstream(dir_ + "/empty.txt");
        std::string big(300000, 'x');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
        std::ofstream(dir_ + "/big.bin", std::ios::binary) << big;
        server_ = new LoopbackHttp();
        ASSERT_TRUE(server_->Start(dir_)) << "python3 -m http.server on 127.0.0.1";
    }
    static void TearDownTestSuite() {
        // The server goes before the folder it serves from.
        delete server_;
        server_ = nullptr;
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void SetUp() override {
        DSFixture::SetUp();
        g_seen.clear();
        g_cleanups = 0;
        trace_ = g_TraceConsole;
        g_TraceConsole = &traceLines_;
    }
    void TearDown() override {
        // The order matters: the workers have to be done before the contexts they fill are freed
        // and before the capturing console is taken away.
        Http_JoinAll();
        Http_FreeContexts();
        g_TraceConsole = trace_;
        DSFixture::TearDown();
    }
    // Runs the asynchronous stage until every request has been completed.
    void Finish() {
        // A failed assertion leaves only this helper, not the test that called it, which is why
        // the tests go on to assert the number of completions.
        ASSERT_TRUE(LoopbackHttp::RunRequests()) << "requests still open";
    }
    static std::string Url(const char* file) { return server_->Url(file); }

    static std::string dir_;
    static LoopbackHttp* server_;
    CaptureConsole traceLines_;
    tagIConsole* trace_ = nullptr;
};
std::string Http::dir_;
LoopbackHttp* Http::server_ = nullptr;

TEST_F(Http, ABodyArrivesWithAClosingZeroByteStatusAndHeaders) {
    // Read before the call, since the request takes the number that is current now.
    const int id = g_HttpId;
    Http_Get(Url("hello.txt").c_str(), 0, Record, CountCleanup, nullptr);
    // The context stays in the list until the asynchronous stage handles it, however fast the
    // worker is, so it can be looked at here.
    ASSERT_NE(g_pHttpHead, nullptr);
    EXPECT_EQ(g_pHttpHead->data_size, HTTP_DATA_SIZE);
    Finish();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].id, id);
    EXPECT_EQ(g_seen[0].status, 200);
    // Five letters and the closing zero byte; the stated length below does not count that byte.
    EXPECT_EQ(g_seen[0].downloaded, 6);
    EXPECT_EQ(g_seen[0].body, std::string("hello\0", 6));
    EXPECT_EQ(g_seen[0].contentLength, 5);
    EXPECT_EQ(g_seen[0].contentType, "text/plain");
    EXPECT_EQ(g_cleanups, 1);
    EXPECT_EQ(traceLines_.text, "");
}

TEST_F(Http, BodiesAndStatusesByCase) {
    // -1 leaves a value unchecked, since the length of the error page is the server's own affair.
    struct Case {
        const char* file;
        int status;
        int downloaded;
        int dataSize;
    } cases[] = {
        {"empty.txt", 200, 1, HTTP_DATA_SIZE},  // only the zero byte
        {"big.bin", 200, 300001, 300001},       // grown once, to the stated length + 1
        {"missing.txt", 404, -1, -1},           // the server's error page
    };
    for (const Case& c : cases) {
        g_seen.clear();
        Http_Get(Url(c.file).c_str(), 0, Record, nullptr, nullptr);
        Finish();
        ASSERT_EQ(g_seen.size(), 1u) << c.file;
        EXPECT_EQ(g_seen[0].status, c.status) << c.file;
        if (c.downloaded >= 0) {
            EXPECT_EQ(g_seen[0].downloaded, c.downloaded) << c.file;
        }
        if (c.dataSize >= 0) {
            EXPECT_EQ(g_seen[0].dataSize, c.dataSize) << c.file;
        }
        EXPECT_EQ(g_seen[0].body.back(), '\0') << c.file;
        if (c.downloaded > 1) {
            // Of 300001 bytes the last, at 300000, is the zero, so the body ends at 299999. 299999
            // % 26 is 11, an 'l'.
            EXPECT_EQ(g_seen[0].body[static_cast<size_t>(c.downloaded) - 2], 'a' + 299999 % 26);
        }
    }
}

TEST_F(Http, AnUnreachableHostFinishesWithNothingAndSaysWhy) {
    // A port on which nothing listens, so the connection is refused at once.
    const std::string url = "http://127.0.0.1:" + std::to_string(LoopbackHttp::FreePort()) + "/x";
    Http_Get(url.c_str(), 0, Record, CountCleanup, nullptr);
    Finish();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].status, 0);  // nothing answered
    // Not even the closing zero byte, unlike an empty file, which gives 1.
    EXPECT_EQ(g_seen[0].downloaded, 0);
    EXPECT_EQ(g_cleanups, 1);
    EXPECT_EQ(traceLines_.text.rfind("HttpError:InternetConnect: ", 0), 0u) << traceLines_.text;
}

TEST_F(Http, EightRunAtOnceAndTheRestWaitTheirTurn) {
    for (int i = 0; i < 11; ++i) Http_Get(Url("hello.txt").c_str(), 0, Record, nullptr, nullptr);
    // Holds even if a worker is already done: its place is not given on before HandleAsync runs.
    EXPECT_EQ(Http_ThreadCount(), HTTP_MAX_THREADS);
    int waiting = 0;
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->next) waiting += c->state == REQUEST_WAITING_GET;
    EXPECT_EQ(waiting, 3);
    // The three newest wait: the oldest are the ones running.
    HTTP_REQ_CONTEXT* c = g_pHttpHead;
    // A new request goes in at the head of the list, so the first three nodes are the last three
    // calls.
    for (int i = 0; i < 3; ++i, c = c->next) EXPECT_EQ(c->state, REQUEST_WAITING_GET);
    // Does the work of Finish by hand to check the limit after every step, as waiting requests
    // take over free places. The bound, some 20 seconds of sleeping, ends a run that hangs.
    for (int spins = 0; g_pHttpHead && spins < 20000; ++spins) {
        HandleAsync();
        ASSERT_LE(Http_ThreadCount(), HTTP_MAX_THREADS);
        if (g_pHttpHead) Thread_Sleep(1);
    }
    ASSERT_EQ(g_seen.size(), 11u);
    for (const Seen& s : g_seen) EXPECT_EQ(s.body, std::string("hello\0", 6));
}

}  // namespace
