// The HTTP client against a real local HTTPS server: certificates, one kept
// connection, decoding, redirects, time-outs and answers it must refuse.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_marketplace.h"
#include "transport/http.h"

namespace zvtest {
namespace {

using nlohmann::json;
using zv::EHttpError;
using zv::THttpClient;
using zv::THttpMethod;
using zv::THttpRequest;

// One fake server with fixed rules serves the suite; each test has its own client, pointed at the
// server and its CA file in SetUp.
class HttpClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Each rule ties a method and path to an answer: a 5000-byte JSON value, a 302 redirect to it,
    // a delayed answer, a 50 MiB body (50 << 20), a truncated body, a 201 for POST and a 404 with
    // its own reason.
    json rules = {{"rules",
                   {FakeMarketplace::Rule("GET", "/a/?x=1", {FakeMarketplace::Json({{"v", std::string(5000, 'a')}})}),
                    FakeMarketplace::Rule("GET", "/moved/", {{{"status", 302}, {"headers", {{"Location", "/a/?x=1"}}}}}),
                    FakeMarketplace::Rule("GET", "/slow/", {{{"delay", 3}, {"json", json::object()}}}),
                    FakeMarketplace::Rule("GET", "/big/", {{{"big", 50 << 20}}}),
                    FakeMarketplace::Rule("GET", "/cut/", {{{"truncate", true}, {"json", {{"v", std::string(4000, 'c')}}}}}),
                    FakeMarketplace::Rule("POST", "/echo/", {FakeMarketplace::Json({{"ok", 1}}, 201)}),
                    FakeMarketplace::Rule("GET", "/gone/", {{{"status", 404}, {"reason", "Not Here"}, {"body", "<html/>"}}})}}};
    server = new FakeMarketplace(rules);
  }
  static void TearDownTestSuite() { delete server; }
  // The trailing blank in AcceptEncoding is allowed for, since the header is checked only for its
  // start; clearing the log makes request counts per test.
  void SetUp() override {
    client.Settings().BaseUrl = server->BaseUrl() + "/";
    client.Settings().TlsCaFile = server->CaFile();
    client.Settings().AcceptEncoding = "gzip,deflate ";
    client.Settings().UserAgent = "Taviron";
    server->ClearRequests();
  }
  // Only the path is set, so the request uses the default method, which the GET rules must match.
  static zv::THttpResponse Get(THttpClient& c, const std::string& path) {
    THttpRequest r;
    r.Path = path;
    return c.Execute(r);
  }

  static FakeMarketplace* server;
  THttpClient client;
};
FakeMarketplace* HttpClientTest::server = nullptr;

TEST_F(HttpClientTest, AnswersComeDecodedOverOneConnection) {
  for (int i = 0; i < 3; ++i) {
    zv::THttpResponse r = Get(client, "/a/?x=1");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(json::parse(r.Body)["v"], std::string(5000, 'a'));
  }
  // Three answers over one opened connection show the connection is kept between requests.
  EXPECT_EQ(client.ConnectionsOpened(), 1);
  auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0]["headers"]["User-Agent"], "Taviron");
  // rfind with position 0 gives 0 only when the header starts with "gzip,deflate".
  EXPECT_EQ(reqs[0]["headers"]["Accept-Encoding"].get<std::string>().rfind("gzip,deflate", 0), 0u);
}

// The body, with its UTF-8 letter, reaches the server unchanged and the 201 comes back as the
// status.
TEST_F(HttpClientTest, PostSendsBodyAndHeadersAsGiven) {
  THttpRequest r;
  r.Method = THttpMethod::Post;
  r.Path = "/echo/";
  r.Headers = {"Authorization: Bearer ", "Content-Type: application/json"};
  r.Body = R"({"a":"б"})";
  zv::THttpResponse resp = client.Execute(r);
  EXPECT_EQ(resp.Status, 201);
  auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["body"], R"({"a":"б"})");
  EXPECT_EQ(reqs[0]["headers"]["Content-Type"], "application/json");
  // An empty token still sends the scheme and its blank.
  EXPECT_EQ(reqs[0]["headers"]["Authorization"].get<std::string>().substr(0, 6), "Bearer");
}

// The 302 is followed to /a/?x=1, while a 404 is returned with its reason instead of thrown.
TEST_F(HttpClientTest, RedirectsAreFollowedAndStatusesReturned) {
  EXPECT_EQ(json::parse(Get(client, "/moved/").Body)["v"], std::string(5000, 'a'));
  zv::THttpResponse gone = Get(client, "/gone/");
  EXPECT_EQ(gone.Status, 404);
  EXPECT_EQ(gone.StatusText, "Not Here");
}

// Each case fails after the request went out: a 700 ms time-out against the delayed answer, a size
// limit against 50 MiB, a cut body as a network error; the message names the path.
TEST_F(HttpClientTest, FailuresWithoutAnAnswerNameThePath) {
  struct Case {
    const char* Path;
    long TimeoutMs;
    EHttpError::Kind Kind;
  };
  const Case cases[] = {
      {"/slow/", 700, EHttpError::Timeout},
      {"/big/", 600000, EHttpError::TooLarge},
      {"/cut/", 600000, EHttpError::Network},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    client.Settings().TimeoutMs = c.TimeoutMs;
    try {
      Get(client, c.Path);
      ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
      EXPECT_EQ(e.ErrorKind(), c.Kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Path), std::string::npos) << e.what();
      EXPECT_TRUE(e.MayHaveReachedServer());
    }
  }
}

// Without the CA file the server certificate fails verification, so nothing reaches the server
// until verification is switched off.
TEST_F(HttpClientTest, CertificateIsVerified) {
  THttpClient plain;
  plain.Settings().BaseUrl = server->BaseUrl();
  EXPECT_THROW(Get(plain, "/a/?x=1"), EHttpError);
  EXPECT_TRUE(server->Requests().empty());
  // Verification may be switched off explicitly.
  plain.Settings().TlsVerify = false;
  EXPECT_EQ(Get(plain, "/a/?x=1").Status, 200);
}

TEST(HttpAddressTest, PlainHttpOnlyToThisMachine) {
  struct Case {
    const char* Url;
    bool Accepted;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", true},  {"http://127.0.0.1:8080", true}, {"http://localhost/x", true},
      {"http://[::1]:99/", true},            {"http://127.1.2.3", true},     {"http://api.example.com/v1", false},
      {"http://127.0.0.1.example.com/", false}, {"http://user@10.0.0.1/", false}, {"ftp://127.0.0.1/", false},
      {"", false},                           {"https://", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    THttpClient client;
    client.Settings().BaseUrl = c.Url;
    if (c.Accepted) {
      EXPECT_NO_THROW(client.CheckBaseUrl());
    } else {
      try {
        client.CheckBaseUrl();
        ADD_FAILURE() << "accepted";
      } catch (const EHttpError& e) {
        EXPECT_EQ(e.ErrorKind(), EHttpError::BadAddress);
        EXPECT_FALSE(e.MayHaveReachedServer());
      }
    }
  }
}

// Nothing listens on port 1, so the connection is refused and the error says the request never
// reached a server.
TEST(HttpAddressTest, ConnectionRefusedIsANetworkErrorBeforeSending) {
  THttpClient client;
  client.Settings().BaseUrl = "http://127.0.0.1:1";
  try {
    client.Execute(THttpRequest{});
    ADD_FAILURE() << "no error";
  } catch (const EHttpError& e) {
    EXPECT_EQ(e.ErrorKind(), EHttpError::Network);
    EXPECT_FALSE(e.MayHaveReachedServer());
  }
}

}  // namespace
}  // namespace zvtest
